// Finished works written straight into the gateway simulator's database, for the benchmarks
// that need thousands of them (the API would take an hour).
import { execFileSync } from 'node:child_process';
import { linkSync, readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';

/**
 * Adds `count` finished works of the user straight through SQLite (the API would take an hour):
 * ids `${prefix}` and a number, created `spacingMs` apart from `firstAt` on, each finished
 * `runMs` after its start. Every result file is
 * a hard link to the one the simulator made for the real task `sample`, so each card downloads a
 * full-size result. The simulator may be running: the write waits out its own.
 */
export function seedWorks(sim, { userId, sample, count, prefix, digits, extension, workflowKey, kind, mime, credits, promptSql, params, firstAt, spacingMs, runMs }) {
  const resultsDir = path.join(sim.dataDir, 'results');
  const size = readFileSync(path.join(resultsDir, `${sample}${extension}`)).length;
  const id = `printf('${prefix}%0${digits}d', i)`;
  const paramsSql = Object.entries(params).map(([name, value]) => `, '${name}', '${value}'`).join('');
  const at = (offset) => `${firstAt} + i * ${spacingMs} + ${offset}`;
  // A dot command starts its own line.
  const sql = `.timeout 10000
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${count})
    INSERT INTO tasks (id, user_id, workflow_key, status, params_json, asset_bindings_json, credit_cost,
                       result_kind, result_mime, result_file_name, result_size, created_at, updated_at,
                       started_at, finished_at)
    SELECT ${id}, '${userId}', '${workflowKey}', 'succeeded', json_object('prompt', ${promptSql}${paramsSql}),
           '{}', ${credits}, '${kind}', '${mime}', ${id} || '${extension}', ${size},
           ${at(0)}, ${at(runMs)}, ${at(0)}, ${at(runMs)}
    FROM n;`;
  execFileSync('sqlite3', [path.join(sim.dataDir, findDatabase(sim.dataDir))], { input: sql });
  for (let i = 1; i <= count; i += 1) {
    linkSync(path.join(resultsDir, `${sample}${extension}`), path.join(resultsDir, `${prefix}${String(i).padStart(digits, '0')}${extension}`));
  }
  return size;
}

/** `count` finished image tasks, each a minute apart, ending now. */
export const seedTasks = (sim, userId, sample, count) =>
  seedWorks(sim, {
    userId, sample, count, prefix: 'bench_', digits: 5, extension: '.png', workflowKey: 'text_to_image', kind: 'image',
    mime: 'image/png', credits: 2,
    promptSql: "'画廊压力测试第 ' || i || ' 张：夜色中的未来都市，电影级打光，雨后的街道倒映着霓虹灯牌。'",
    params: { width: '1024', height: '1024' }, firstAt: Date.now() - count * 60_000, spacingMs: 60_000, runMs: 8000,
  });

/** `count` finished video works after every other task, a second apart. */
export const seedVideos = (sim, userId, sample, count) =>
  seedWorks(sim, {
    userId, sample, count, prefix: 'benchvideo_', digits: 4, extension: '.webm', workflowKey: 'image_to_video', kind: 'video',
    mime: 'video/webm', credits: 6, promptSql: "'视频压力测试第 ' || i || ' 段：镜头缓慢推进，人物回头微笑。'",
    params: { width: '480', height: '832', length: '81' }, firstAt: Date.now(), spacingMs: 1000, runMs: 500,
  });

export function findDatabase(dataDir) {
  const name = readdirSync(dataDir).find((file) => /\.(db|sqlite3?)$/.test(file));
  if (!name) throw new Error(`no database in ${dataDir}`);
  return name;
}

