// The heatmap card: month names over 53 week columns, the weekday column, the grid of
// days coloured by level, and the legend.
import { useLayoutEffect, useMemo, useRef } from 'react';
import { heatmapDays, heatmapLevel, heatmapThresholds, type CreationHeatmap as Heatmap, type HeatmapLevel } from './heatmap';

const WEEKDAY_ROWS = ['', '一', '', '三', '', '五', ''];
const LEGEND_LEVELS: HeatmapLevel[] = [0, 1, 2, 3, 4];

export function CreationHeatmap({ heatmap }: { heatmap: Heatmap }) {
  const thresholds = useMemo(() => heatmapThresholds(heatmapDays(heatmap)), [heatmap]);
  const scrollRef = useRef<HTMLDivElement | null>(null);

  // Where the year does not fit, the recent weeks are what the user looks for first.
  useLayoutEffect(() => {
    const scroller = scrollRef.current;
    if (scroller) scroller.scrollLeft = scroller.scrollWidth;
  }, []);

  return (
    <div className="heatmap-card">
      <div className="heatmap-card__header">
        <p className="heatmap-card__total">过去一年里有 {heatmap.total} 次创作</p>
        <p className="heatmap-card__caption">从零散尝试到高频创作，你的节奏都会被自然记录下来。</p>
      </div>

      <div className="heatmap">
        <div className="heatmap__weekdays" aria-hidden="true">
          {WEEKDAY_ROWS.map((name, row) => (
            <span key={row} className="heatmap__weekday">
              {name}
            </span>
          ))}
        </div>
        {/* Where the year is wider than the card, keyboard users scroll it with the arrow keys. */}
        <div className="heatmap__scroll" ref={scrollRef} tabIndex={0} role="group" aria-label="最近一年创作记录，可左右滚动">
          <div className="heatmap__months" aria-hidden="true">
            {heatmap.weeks.map((week, index) => (
              <span key={index} className="heatmap__month">
                {week.monthLabel}
              </span>
            ))}
          </div>
          <div className="heatmap__grid" role="img" aria-label="用户最近一年的每日创作活跃图">
            {heatmap.weeks.map((week, index) => (
              <div key={index} className="heatmap__week">
                {week.days.map((day) =>
                  day.isEmpty ? (
                    <span key={day.key} className="heatmap__cell heatmap__cell--empty" aria-hidden="true" />
                  ) : (
                    <span
                      key={day.key}
                      role="img"
                      className={`heatmap__cell heatmap__cell--level-${heatmapLevel(day.count, thresholds)}`}
                      title={`${day.key} 发起 ${day.count} 次创作`}
                      aria-label={`${day.key} 发起 ${day.count} 次创作`}
                    />
                  ),
                )}
              </div>
            ))}
          </div>
        </div>
      </div>

      <div className="heatmap-card__footer">
        <span className="heatmap-card__range">最近一年</span>
        <span className="heatmap-legend">
          <span>少</span>
          {LEGEND_LEVELS.map((level) => (
            <span key={level} className={`heatmap__cell heatmap__cell--level-${level}`} aria-hidden="true" />
          ))}
          <span>多</span>
        </span>
      </div>
    </div>
  );
}
