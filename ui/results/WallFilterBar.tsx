// Above the wall: the kind chips (a radio group: arrows move and choose, Tab leaves) with
// their counts, and the search box. Text typed through an input method is searched for only
// once its composition ends: the letters of a pinyin syllable are not what the user looks for.
import { useEffect, useRef, useState, type ChangeEvent, type KeyboardEvent } from 'react';
import { WORK_KIND_FILTERS, type WorkCounts, type WorkKindFilter, type WorkQuery } from './workFilter';
import './wallFilter.css';

export interface WallFilterBarProps {
  query: WorkQuery;
  counts: WorkCounts;
  onChange: (query: WorkQuery) => void;
}

const STEP_KEYS: Readonly<Record<string, number>> = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 };

export function WallFilterBar({ query, counts, onChange }: WallFilterBarProps) {
  const [draft, setDraft] = useState(query.text);
  const composing = useRef(false);
  const chips = useRef<(HTMLButtonElement | null)[]>([]);
  const latest = useRef(query);
  latest.current = query;

  // A search cleared from outside (清除筛选) empties the box too.
  useEffect(() => {
    if (!composing.current) setDraft(query.text);
  }, [query.text]);

  const search = (text: string) => {
    if (text !== latest.current.text) onChange({ ...latest.current, text });
  };
  const onInput = (event: ChangeEvent<HTMLInputElement>) => {
    const text = event.target.value;
    setDraft(text);
    const native = event.nativeEvent as InputEvent;
    if (!composing.current && !native.isComposing) search(text);
  };

  const choose = (kind: WorkKindFilter) => {
    if (kind !== latest.current.kind) onChange({ ...latest.current, kind });
  };
  const onChipKey = (event: KeyboardEvent<HTMLButtonElement>, index: number) => {
    let target: number | null = null;
    if (Object.hasOwn(STEP_KEYS, event.key)) {
      target = (index + STEP_KEYS[event.key] + WORK_KIND_FILTERS.length) % WORK_KIND_FILTERS.length;
    } else if (event.key === 'Home') {
      target = 0;
    } else if (event.key === 'End') {
      target = WORK_KIND_FILTERS.length - 1;
    }
    if (target === null) return;
    event.preventDefault();
    choose(WORK_KIND_FILTERS[target].key);
    chips.current[target]?.focus();
  };

  return (
    <div className="wall-filter">
      <div className="wall-filter__kinds" role="radiogroup" aria-label="按类型筛选">
        {WORK_KIND_FILTERS.map(({ key, label }, index) => {
          const checked = query.kind === key;
          return (
            <button
              key={key}
              ref={(element) => {
                chips.current[index] = element;
              }}
              type="button"
              role="radio"
              aria-checked={checked}
              aria-label={`${label} ${counts[key]}`}
              tabIndex={checked ? 0 : -1}
              className={`wall-filter__chip${checked ? ' wall-filter__chip--on' : ''}`}
              data-kind={key}
              onClick={() => choose(key)}
              onKeyDown={(event) => onChipKey(event, index)}
            >
              <span className="wall-filter__label">{label}</span>
              <span className="wall-filter__count">{counts[key]}</span>
            </button>
          );
        })}
      </div>
      <input
        type="search"
        className="wall-filter__search"
        aria-label="搜索作品"
        placeholder="搜索提示词或工具"
        value={draft}
        onChange={onInput}
        onCompositionStart={() => {
          composing.current = true;
        }}
        onCompositionEnd={(event) => {
          composing.current = false;
          const text = event.currentTarget.value;
          setDraft(text);
          search(text);
        }}
        onKeyDown={(event) => {
          // Escape empties the box first; a second Escape has nothing left to do here.
          if (event.key === 'Escape' && !composing.current && draft !== '') {
            event.preventDefault();
            setDraft('');
            search('');
          }
        }}
      />
    </div>
  );
}

export function NoMatchingWorks({ onClear }: { onClear: () => void }) {
  return (
    <div className="gallery__empty gallery__empty--filtered" role="status">
      <h2 className="gallery__empty-title">没有符合条件的作品</h2>
      <p className="gallery__empty-text">换一个类型或搜索词试试。</p>
      <button type="button" className="button button--secondary" onClick={onClear}>
        清除筛选
      </button>
    </div>
  );
}
