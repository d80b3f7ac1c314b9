// Finished works written straight into the gateway simulator's database, for tests and
// benchmarks that need many of them (the API would run each task). Every result file is a
// hard link to the result of a real task of the same user (`sample`), so each download is a
// real one. The simulator may be running: the write waits out its own. The simulator lists
// tasks in the order they were written, the last first.
import { execFileSync } from 'node:child_process';
import { linkSync, readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { simApi, waitFor } from './harness.mjs';

function databaseOf(dataDir) {
  const name = readdirSync(dataDir).find((file) => /\.(db|sqlite3?)$/.test(file));
  if (!name) throw new Error(`no database in ${dataDir}`);
  return path.join(dataDir, name);
}

const quoted = (text) => `'${String(text).replaceAll("'", "''")}'`;

/** Runs one text-to-image task through the API and waits for it; answers its id. */
export async function finishedSample(sim, token, prompt = '样张') {
  const { id } = await simApi(
    sim,
    'POST',
    '/api/v1/tasks',
    { workflow_key: 'text_to_image', params: { prompt, width: '1024', height: '1024' }, asset_bindings: {} },
    token,
  );
  await waitFor(async () => (await simApi(sim, 'GET', `/api/v1/tasks/${id}`, undefined, token)).status === 'succeeded', {
    what: 'the sample task to finish',
    timeoutMs: 60000,
  });
  return id;
}

/**
 * Adds one finished image work per entry of `names` (the result's file name), ids
 * `${prefix}1`, `${prefix}2`…, the first the newest; answers the ids and the result's bytes.
 */
export function seedImageWorks(sim, { userId, sample, prefix, names }) {
  const resultsDir = path.join(sim.dataDir, 'results');
  const bytes = readFileSync(path.join(resultsDir, `${sample}.png`));
  const now = Date.now();
  const ids = names.map((_, index) => `${prefix}${index + 1}`);
  const rows = names.map((name, index) => {
    const at = now - (index + 1) * 1000;
    return `(${quoted(ids[index])}, ${quoted(userId)}, 'text_to_image', 'succeeded',
      json_object('prompt', ${quoted(`批量保存 ${index + 1}`)}, 'width', '1024', 'height', '1024'), '{}', 2,
      'image', 'image/png', ${quoted(name)}, ${bytes.length}, ${at - 500}, ${at}, ${at - 500}, ${at})`;
  });
  const sql = `.timeout 10000
    INSERT INTO tasks (id, user_id, workflow_key, status, params_json, asset_bindings_json, credit_cost,
                       result_kind, result_mime, result_file_name, result_size, created_at, updated_at,
                       started_at, finished_at)
    VALUES ${rows.reverse().join(',\n')};`;
  execFileSync('sqlite3', [databaseOf(sim.dataDir)], { input: sql });
  for (const id of ids) linkSync(path.join(resultsDir, `${sample}.png`), path.join(resultsDir, `${id}.png`));
  return { ids, bytes };
}
