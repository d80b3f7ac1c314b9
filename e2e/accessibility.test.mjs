// The standard rule engine (axe-core) run inside the real app on each main screen: the
// sign-in form, the workbench, two tool pages, the gallery, the progress log and the
// account page. Any violation fails, except the two the product's design fixes on purpose:
//   - color-contrast of the muted text colour #75758a: 4.49:1 on white, just under 4.5:1, so
//     it falls short on every background (4.23:1 on the light card surface #f7f8f9);
//   - label-content-name-mismatch of the sidebar's account card, whose accessible name is
//     "打开权益页面" while it shows the user's name, mail and credits.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { after, before, describe, test } from 'node:test';
import { openApp, registerInApp, waitFor } from './harness.mjs';

const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

const MUTED_INK = '#75758a';
const ACCOUNT_CARD_NAME = '打开权益页面';

/** Violations the design fixes, by rule: whether one failing node is such a case. */
const FIXED_BY_DESIGN = {
  'color-contrast': (node) => node.checks.some((data) => data?.fgColor?.toLowerCase() === MUTED_INK),
  'label-content-name-mismatch': (node) => node.html.includes(`aria-label="${ACCOUNT_CARD_NAME}"`),
};

/** Runs axe on the whole document; answers the violations left once the fixed ones are set aside. */
async function audit(driver) {
  const loaded = await driver.executeScript('return typeof window.axe === "object"');
  if (!loaded) await driver.executeScript(`${axeSource}\n;window.axe = axe;`);
  const violations = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    window.axe
      .run(document, { resultTypes: ['violations'] })
      .then(
        (results) =>
          done(results.violations.map((rule) => ({
            id: rule.id,
            help: rule.help,
            nodes: rule.nodes.map((node) => ({
              target: node.target.join(' '),
              html: node.html.slice(0, 300),
              checks: [...node.any, ...node.all, ...node.none].map((check) => check.data ?? null),
            })),
          }))),
        (error) => done([{ id: 'axe-failed', help: String(error), nodes: [] }]),
      );`);
  return violations
    .map((rule) => ({ ...rule, nodes: rule.nodes.filter((node) => !FIXED_BY_DESIGN[rule.id]?.(node)) }))
    .filter((rule) => rule.nodes.length > 0 || rule.id === 'axe-failed');
}

function describeViolations(violations) {
  return violations
    .map((rule) => `${rule.id} (${rule.help}): ${rule.nodes.map((node) => `${node.target} ${node.html}`).join('\n    ')}`)
    .join('\n');
}

async function assertAccessible(driver, screen) {
  const violations = await audit(driver);
  assert.deepEqual(
    violations.map((rule) => rule.id),
    [],
    `${screen}:\n${describeViolations(violations)}`,
  );
}

describe('accessibility of the main screens', () => {
  let opened;
  let sim;
  let app;
  let page;
  const account = { username: `a11y_${process.pid}`, email: `a11y${process.pid}@example.com`, password: 'brush-well-7' };

  const go = async (route, text) => {
    await app.driver.executeScript('location.hash = arguments[0]', `#${route}`);
    await page.waitForRoute(route);
    await page.waitForText(text);
  };

  before(async () => {
    opened = await openApp();
    ({ sim, app, page } = opened);
  });

  after(async () => {
    await opened?.close();
  });

  test('the sign-in screen', async () => {
    await page.waitForText('注册账号');
    await assertAccessible(app.driver, 'sign-in');
  });

  test('the workbench', async () => {
    await registerInApp(page, sim, account);
    await assertAccessible(app.driver, 'workbench');
  });

  test('a tool page with slots and drop-downs', async () => {
    await go('/workflows/all-in-one-video-edit', '选择素材');
    await assertAccessible(app.driver, 'video edit tool');
  });

  test('a tool page through its three steps, then the gallery with the new work', async () => {
    await go('/workflows/all-in-one-text-to-image', '无需参考素材');
    await assertAccessible(app.driver, 'text-to-image tool, step 1');
    await page.click('下一步');
    await page.fill('提示词', '晨雾里的山谷');
    await assertAccessible(app.driver, 'text-to-image tool, step 2');
    await page.click('下一步');
    await page.waitForText('READY');
    await assertAccessible(app.driver, 'text-to-image tool, step 3');
    await page.click('开始生成');
    await page.waitForRoute('/results');
    // Audited once the work is finished, so the wall does not change under the engine.
    await waitFor(() => app.driver.executeScript("return !!document.querySelector('[data-task-id] .result-card__picture[data-shown]')"), {
      what: 'the finished image card',
      timeoutMs: 60000,
    });
    await assertAccessible(app.driver, 'gallery');
  });

  test('the progress log', async () => {
    await go('/tasks', '进度日志');
    await waitFor(async () => /1 成功/.test(await page.text()), { what: 'the finished task in the log' });
    await assertAccessible(app.driver, 'progress log');
  });

  test('the account page with its heatmap', async () => {
    await go('/account', '创作历史');
    await page.waitForText('过去一年里有 1 次创作');
    await assertAccessible(app.driver, 'account');
    // In a narrow window the year is wider than its card and scrolls sideways.
    await app.driver.manage().window().setRect({ width: 640, height: 800 });
    await waitFor(
      () => app.driver.executeScript("const s = document.querySelector('.heatmap__scroll'); return s.scrollWidth > s.clientWidth"),
      { what: 'the heatmap to overflow its card' },
    );
    await assertAccessible(app.driver, 'account in a narrow window');
  });
});
