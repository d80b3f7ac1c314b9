// The tool page: a header band and the three-step form that turns into a task.
import { useQueryClient } from '@tanstack/react-query';
import { useCallback, useEffect, useId, useMemo, useRef, useState } from 'react';
import { Navigate, useLocation, useNavigate, useParams } from 'react-router-dom';
import { FailureText } from '../common/FailureText';
import { explainFileFailure } from '../common/fileFailure';
import type { ExplainedFailure } from '../common/hostFailure';
import { markTasksStale } from '../common/queries';
import type { WorkflowSummary } from '../common/tools/catalogue';
import {
  complexityText,
  creditText,
  durationText,
  workflowEyebrow,
  workflowPromise,
  workflowSummaryText,
} from '../common/tools/presentation';
import { applyPrefill, readToolPrefill, type ToolPrefill } from '../common/tools/toolPrefill';
import { userFacingMessage } from '../gateway/errors';
import type { UploadedAsset } from '../gateway/tasks';
import { FieldControl } from './FieldControl';
import { useNativeFileDrops } from './nativeFileDrops';
import { SlotCard } from './SlotCard';
import { useStudioOperations } from './studioOperations';
import { useStillShown } from './useStillShown';
import {
  DROP_PATH_UNAVAILABLE_MESSAGE,
  buildSubmission,
  durationFigure,
  fileUriToPath,
  firstUriListEntry,
  formShape,
  initialValues,
  liveCostText,
  nextStepBlocker,
  resolveToolRecord,
  slotFileError,
  stepOneFields,
  stepTwoFields,
  visibleSlots,
  type FormStep,
} from './toolForm';
import './studio.css';

export interface ToolPageProps {
  /** The gateway's workflow list of the signed-in user's data. */
  workflows: readonly WorkflowSummary[];
  /** Reloads the signed-in user's data; resolves once that load has finished. */
  onRefreshOverview: () => Promise<void>;
}

export function ToolPage({ workflows, onRefreshOverview }: ToolPageProps) {
  const { workflowSlug } = useParams();
  const location = useLocation();
  const prefill = useMemo(() => readToolPrefill(location.state), [location.state]);
  const record = useMemo(() => resolveToolRecord(workflowSlug, workflows), [workflowSlug, workflows]);
  if (!record) return <Navigate to="/workbench" replace />;
  const gatewayList = workflows;
  return (
    <div className="tool-page">
      <header className="tool-hero">
        <span className="tool-hero__caption">{workflowEyebrow(record)}</span>
        <h1 className="tool-hero__title">{record.entry_title}</h1>
        <p className="tool-hero__summary">{workflowSummaryText(record)}</p>
        <div className="chip-row">
          <span className="chip chip--on-dark">{complexityText(record, gatewayList)}</span>
          <span className="chip chip--on-dark chip--price">{creditText(record, gatewayList)}</span>
          <span className="chip chip--on-dark">{durationText(record)}</span>
        </div>
      </header>
      {/* A fresh form for every workflow opened, and for every start from an earlier work. */}
      <ToolForm
        key={`${record.workflow_key}:${prefill ? location.key : ''}`}
        record={record}
        prefill={prefill}
        gatewayList={gatewayList}
        onRefreshOverview={onRefreshOverview}
      />
    </div>
  );
}

interface ToolFormProps {
  record: WorkflowSummary;
  /** Text to start the prompt field with (starting again from an earlier work). */
  prefill: ToolPrefill | null;
  gatewayList: readonly WorkflowSummary[];
  onRefreshOverview: () => Promise<void>;
}

type Counts = Record<string, number>;

/** What each step is for, as the stepper names it and the step's heading reads. */
const STEP_NAMES: Readonly<Record<FormStep, string>> = {
  1: '素材与模式',
  2: '参数设置',
  3: '确认并开始',
};

const stepText = (step: FormStep) => `第 ${step} 步 · ${STEP_NAMES[step]}`;
const stepAnnouncement = (step: FormStep) => `已进入第 ${step} 步，共 3 步：${STEP_NAMES[step]}`;
/** A check's or a pick's own sentence, which needs no explaining. */
const told = (detail: string): ExplainedFailure => ({ detail });

function ToolForm({ record, prefill, gatewayList, onRefreshOverview }: ToolFormProps) {
  const operations = useStudioOperations();
  const navigate = useNavigate();
  const queryClient = useQueryClient();
  const idPrefix = useId();

  const [step, setStep] = useState<FormStep>(1);
  const [values, setValues] = useState<Record<string, string>>(() => applyPrefill(record, initialValues(record), prefill));
  // What the boxes hold, keystroke by keystroke; the checks and the submission read it. The
  // text boxes keep their own text, so `values` follows it only when a change alters what the
  // form shows (its slots, fields or cost), when a drop-down changes, and on each move between
  // steps (the boxes of a step appear again with their text). A keystroke in the prompt then
  // costs the browser's own work, not a render of the whole form.
  const latestValues = useRef(values);
  const [chosenPaths, setChosenPaths] = useState<Record<string, string>>({});
  const [uploaded, setUploaded] = useState<Record<string, UploadedAsset>>({});
  const [uploading, setUploading] = useState<Counts>({});
  const [dropTarget, setDropTarget] = useState<string | null>(null);
  const [taskCreated, setTaskCreated] = useState(false);
  const [formMessage, setFormMessage] = useState<ExplainedFailure | null>(null);
  const [uploadError, setUploadError] = useState<ExplainedFailure | null>(null);
  const [creating, setCreating] = useState(false);
  const [createError, setCreateError] = useState<string | null>(null);
  const latestUpload = useRef(0);
  const creatingRef = useRef(false);
  const stillShown = useStillShown();
  // A step the user moved to takes the focus on its heading and is announced; the first
  // step shown when the page opens is neither.
  const stepHeading = useRef<HTMLHeadingElement>(null);
  const [stepNews, setStepNews] = useState('');
  const stepMoved = useRef(false);
  useEffect(() => {
    if (!stepMoved.current) return;
    stepMoved.current = false;
    stepHeading.current?.focus();
    setStepNews(stepAnnouncement(step));
  }, [step]);
  const moveTo = (target: FormStep) => {
    if (target === step) return;
    stepMoved.current = true;
    setValues(latestValues.current);
    setStep(target);
  };

  const slots = useMemo(() => visibleSlots(record, values), [record, values]);
  const firstFields = useMemo(() => stepOneFields(record, values), [record, values]);
  const secondFields = useMemo(() => stepTwoFields(record, values), [record, values]);
  const liveCost = useMemo(() => liveCostText(record, values, gatewayList), [record, values, gatewayList]);

  const textKeys = useMemo(
    () => new Set((record.param_schema ?? []).filter((field) => field.control !== 'select').map((field) => field.key)),
    [record],
  );
  // The shape of `latestValues`, and what it was worked out with.
  const latestShape = useRef<{ record: WorkflowSummary; gatewayList: readonly WorkflowSummary[]; shape: string } | null>(null);
  const setValue = useCallback(
    (key: string, value: string) => {
      const changed = { ...latestValues.current, [key]: value };
      latestValues.current = changed;
      const known = latestShape.current;
      const shape = formShape(record, changed, gatewayList);
      latestShape.current = { record, gatewayList, shape };
      // Skipped only against a shape worked out with the same record and list: after either
      // changes, the next keystroke renders once so the screen catches up.
      const same = known !== null && known.record === record && known.gatewayList === gatewayList && known.shape === shape;
      if (textKeys.has(key) && same) return;
      setValues(changed);
    },
    [record, gatewayList, textKeys],
  );

  const countUpload = (slotName: string, delta: number) =>
    setUploading((current) => {
      const next = { ...current, [slotName]: Math.max(0, (current[slotName] ?? 0) + delta) };
      if (next[slotName] === 0) delete next[slotName];
      return next;
    });

  /** Adds a local file to a slot and uploads it; failures are passed on. */
  const addFile = async (slotName: string, path: string): Promise<void> => {
    const refusal = slotFileError(record, slotName, path);
    if (refusal) throw new Error(refusal);
    const slot = record.asset_slots[slotName];
    setChosenPaths((current) => ({ ...current, [slotName]: path }));
    countUpload(slotName, 1);
    setFormMessage(null);
    setUploadError(null);
    latestUpload.current += 1;
    const attempt = latestUpload.current;
    try {
      const asset = await operations.uploadAsset(path, slot.kind);
      setUploaded((current) => ({ ...current, [slotName]: asset }));
    } catch (failure) {
      // Only the most recent upload speaks for the upload line.
      if (attempt === latestUpload.current) setUploadError(explainFileFailure(failure, 'upload'));
      throw failure;
    } finally {
      countUpload(slotName, -1);
    }
  };

  const pick = async (slotName: string) => {
    const slot = record.asset_slots[slotName];
    try {
      const path = await operations.pickFile(slot.label, slot.accept ?? []);
      if (!path) return;
      await addFile(slotName, path);
    } catch (failure) {
      setFormMessage(explainFileFailure(failure, 'upload'));
    }
  };

  const dropPath = (slotName: string, path: string) => {
    if (path === '') {
      setFormMessage(told(DROP_PATH_UNAVAILABLE_MESSAGE));
      return;
    }
    addFile(slotName, path).catch((failure: unknown) => setFormMessage(explainFileFailure(failure, 'upload')));
  };

  // What reaches the page as its own drop (text, links): a file the host did not take.
  const drop = (slotName: string, data: DataTransfer | null) =>
    dropPath(slotName, fileUriToPath(firstUriListEntry(data?.getData('text/uri-list') ?? '')));

  useNativeFileDrops({
    onTarget: setDropTarget,
    onDrop: (slotName, path) => dropPath(slotName, path ?? ''),
  });

  const next = () => {
    const blocker = nextStepBlocker(step, record, latestValues.current, uploaded);
    if (blocker) {
      setFormMessage(told(blocker));
      return;
    }
    setFormMessage(null);
    if (step < 3) moveTo((step + 1) as FormStep);
  };

  const back = () => {
    if (step === 1) {
      navigate('/workbench');
      return;
    }
    moveTo((step - 1) as FormStep);
  };

  const start = async () => {
    if (creatingRef.current) return;
    creatingRef.current = true;
    setCreating(true);
    setCreateError(null);
    const submission = buildSubmission(record, latestValues.current, uploaded);
    try {
      await operations.createTask(submission.workflowKey, submission.params, submission.assetBindings);
    } catch (failure) {
      setCreateError(userFacingMessage(failure));
      setCreating(false);
      creatingRef.current = false;
      return;
    }
    setTaskCreated(true);
    setCreating(false);
    setFormMessage(null);
    void markTasksStale(queryClient);
    await onRefreshOverview();
    if (stillShown()) navigate('/results');
  };

  const uploadedCount = Object.keys(uploaded).length;
  const inputCount = firstFields.length + secondFields.length;

  return (
    <section className="form-card" aria-labelledby={`${idPrefix}-title`}>
      <div className="form-card__head">
        <div className="form-card__intro">
          <span className="eyebrow">{workflowEyebrow(record)}</span>
          <h2 id={`${idPrefix}-title`} className="form-card__title">
            {record.entry_title}
          </h2>
          <p className="form-card__summary">{workflowSummaryText(record)}</p>
        </div>
        <div className="chip-row">
          <span className="chip">{complexityText(record, gatewayList)}</span>
          <span className="chip chip--price" data-testid="live-cost">
            {liveCost}
          </span>
        </div>
      </div>

      <ol className="stepper" aria-label="创作步骤">
        {([1, 2, 3] as const).map((number) => (
          <li
            key={number}
            className={`stepper__step${number === step ? ' stepper__step--current' : ''}${number < step ? ' stepper__step--done' : ''}`}
            aria-current={number === step ? 'step' : undefined}
            aria-label={`第 ${number} 步：${STEP_NAMES[number]}`}
          >
            <span className="stepper__dot" aria-hidden="true">
              {number}
            </span>
          </li>
        ))}
      </ol>
      <p className="visually-hidden" role="status" aria-live="polite">
        {stepNews}
      </p>

      <div className="form-card__body">
        <h3 ref={stepHeading} className="form-card__step-heading" tabIndex={-1}>
          {stepText(step)}
        </h3>
        {step === 1 ? (
          <>
            {firstFields.length > 0 ? (
              <div className="field-list">
                {firstFields.map((field) => (
                  <FieldControl key={field.key} field={field} value={values[field.key] ?? ''} idPrefix={idPrefix} onChange={setValue} />
                ))}
              </div>
            ) : null}
            <div className="slot-grid">
              {slots.length > 0 ? (
                slots.map(([name, slot]) => (
                  <SlotCard
                    key={name}
                    name={name}
                    slot={slot}
                    chosenPath={chosenPaths[name]}
                    asset={uploaded[name]}
                    uploading={(uploading[name] ?? 0) > 0}
                    isDropTarget={dropTarget === name}
                    onPick={(slotName) => void pick(slotName)}
                    onDragTarget={setDropTarget}
                    onDropFiles={drop}
                  />
                ))
              ) : (
                <div className="slot-card slot-card--empty">
                  <strong className="slot-card__label">无需参考素材</strong>
                  <p className="slot-card__help">直接进入下一步。</p>
                </div>
              )}
            </div>
          </>
        ) : null}

        {step === 2 ? (
          <div className="field-list">
            {secondFields.map((field) => (
              <FieldControl key={field.key} field={field} value={values[field.key] ?? ''} idPrefix={idPrefix} onChange={setValue} />
            ))}
          </div>
        ) : null}

        {step === 3 ? (
          <div className="confirm-card">
            <span className="eyebrow">READY</span>
            <h3 className="confirm-card__title">{workflowPromise(record)}</h3>
            <p className="confirm-card__summary">{workflowSummaryText(record)}</p>
            <dl className="confirm-card__figures">
              <div>
                <dt>素材</dt>
                <dd>{uploadedCount}</dd>
              </div>
              <div>
                <dt>输入</dt>
                <dd>{inputCount}</dd>
              </div>
              <div>
                <dt>积分</dt>
                <dd>{liveCost}</dd>
              </div>
              <div>
                <dt>时长</dt>
                <dd>{durationFigure(record)}</dd>
              </div>
            </dl>
            <button
              type="button"
              className="button button--primary button--large"
              disabled={creating || taskCreated}
              onClick={() => void start()}
            >
              {creating ? '正在开始...' : '开始生成'}
            </button>
            {taskCreated ? <p className="confirm-card__note">任务已创建，正在跳转作品页。</p> : null}
          </div>
        ) : null}
      </div>

      {formMessage || uploadError || createError ? (
        <div className="form-errors">
          {formMessage ? (
            <p className="error-line" role="alert">
              <FailureText failure={formMessage} />
            </p>
          ) : null}
          {uploadError ? (
            <p className="error-line" role="alert">
              <FailureText failure={uploadError} />
            </p>
          ) : null}
          {createError ? <p className="error-line" role="alert">{createError}</p> : null}
        </div>
      ) : null}

      <footer className="form-card__footer">
        <button type="button" className="button button--secondary" onClick={back}>
          上一步
        </button>
        {step < 3 ? (
          <button type="button" className="button button--primary" onClick={next}>
            下一步
          </button>
        ) : null}
      </footer>
    </section>
  );
}
