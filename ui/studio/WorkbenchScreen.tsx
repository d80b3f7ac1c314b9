// The signed-in home screen: every offered workflow in its category, one card each.
import { useEffect, useMemo } from 'react';
import { useLocation, useNavigate } from 'react-router-dom';
import { prefersReducedMotion } from '../common/motion';
import type { WorkflowSummary } from '../common/tools/catalogue';
import {
  complexityText,
  creditText,
  durationText,
  workflowEyebrow,
  workflowPath,
  workflowSummaryText,
} from '../common/tools/presentation';
import {
  inputsFact,
  isCategoryKey,
  sectionAnchorId,
  settingsFact,
  workbenchSections,
  type WorkbenchSection,
} from './workbenchSections';
import './studio.css';

export interface WorkbenchScreenProps {
  /** The gateway's workflow list of the signed-in user's data. */
  workflows: readonly WorkflowSummary[];
}

export function WorkbenchScreen({ workflows }: WorkbenchScreenProps) {
  const sections = useMemo(() => workbenchSections(workflows), [workflows]);
  const { search } = useLocation();

  // Jump to the section the query names, when the page opens and whenever the query
  // changes; an unknown or absent section leaves the scroll position alone.
  useEffect(() => {
    const section = new URLSearchParams(search).get('section');
    if (!isCategoryKey(section)) return;
    const element = document.getElementById(sectionAnchorId(section));
    element?.scrollIntoView({ behavior: prefersReducedMotion() ? 'auto' : 'smooth', block: 'start' });
  }, [search]);

  return (
    <div className="workbench">
      <h1 className="visually-hidden">创作台</h1>
      {sections.map((section) => (
        <WorkbenchSectionView key={section.category.key} section={section} gatewayList={workflows} />
      ))}
    </div>
  );
}

function WorkbenchSectionView({ section, gatewayList }: { section: WorkbenchSection; gatewayList: readonly WorkflowSummary[] }) {
  const { category, workflows } = section;
  const titleId = `${sectionAnchorId(category.key)}-title`;
  return (
    <section
      id={sectionAnchorId(category.key)}
      data-workbench-section={category.key}
      className="workbench-section"
      aria-labelledby={titleId}
    >
      <header className="workbench-section__head">
        <div className="workbench-section__intro">
          <span className="eyebrow">{category.eyebrow}</span>
          <h2 id={titleId} className="workbench-section__title">
            {category.title}
          </h2>
          <p className="workbench-section__description">{category.description}</p>
        </div>
        <span className="workbench-section__count">{`${workflows.length} 个工具`}</span>
      </header>
      <div className="workflow-grid">
        {workflows.map((workflow) => (
          <WorkflowCard key={workflow.workflow_key} workflow={workflow} gatewayList={gatewayList} />
        ))}
      </div>
    </section>
  );
}

function WorkflowCard({ workflow, gatewayList }: { workflow: WorkflowSummary; gatewayList: readonly WorkflowSummary[] }) {
  const navigate = useNavigate();
  const subtitle = workflow.entry_subtitle ?? '';
  return (
    <article className="workflow-card" aria-label={workflow.entry_title}>
      <div className="workflow-card__top">
        <div className="workflow-card__captions">
          <span className="workflow-card__caption">{workflowEyebrow(workflow)}</span>
          {subtitle !== '' ? <span className="workflow-card__subtitle">{subtitle}</span> : null}
        </div>
        <div className="chip-row">
          <span className="chip">{complexityText(workflow, gatewayList)}</span>
          <span className="chip chip--price">{creditText(workflow, gatewayList)}</span>
        </div>
      </div>
      <h3 className="workflow-card__title">{workflow.entry_title}</h3>
      <p className="workflow-card__summary">{workflowSummaryText(workflow)}</p>
      <ul className="workflow-card__facts">
        <li>{inputsFact(workflow)}</li>
        <li>{settingsFact(workflow)}</li>
        <li>{durationText(workflow)}</li>
      </ul>
      <button
        type="button"
        className="button button--primary workflow-card__start"
        onClick={() => navigate(workflowPath(workflow.workflow_key))}
      >
        开始创作
      </button>
    </article>
  );
}
