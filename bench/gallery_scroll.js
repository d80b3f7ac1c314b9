// Scrolls the results gallery from top to bottom one screen at a time, the way a user pages
// through it, then waits for the thumbnails in view to arrive. Runs inside the page: the
// benchmark injects it through WebDriver (the app) or a script tag (the Chromium shell).
// Answers { cards, steps, ms }.
async function scrollGallery() {
  const started = performance.now();
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const until = async (check, what, timeoutMs = 60000) => {
    const deadline = performance.now() + timeoutMs;
    while (performance.now() < deadline) {
      const value = check();
      if (value) return value;
      await sleep(50);
    }
    throw new Error(`timed out waiting for ${what}`);
  };
  location.hash = '#/results';
  const wall = await until(
    () => {
      const element = document.querySelector('.gallery__wall');
      return element && element.querySelector('[data-task-id]') ? element : null;
    },
    'the gallery',
  );
  let steps = 0;
  let stable = 0;
  // Bounded, so a gallery that never ends (or a page that stopped scrolling) cannot hang the run.
  const deadline = performance.now() + 300000;
  while (stable < 3) {
    if (steps >= 5000 || performance.now() > deadline) {
      throw new Error(`the gallery did not reach its end (${steps} screens, at ${wall.scrollTop} of ${wall.scrollHeight})`);
    }
    const before = wall.scrollTop;
    wall.scrollTop = before + wall.clientHeight;
    steps += 1;
    await sleep(60);
    const atEnd = wall.scrollTop + wall.clientHeight >= wall.scrollHeight - 2;
    stable = atEnd && wall.scrollTop === before ? stable + 1 : 0;
  }
  // Let the last screen's thumbnails load and settle.
  await sleep(2000);
  return {
    cards: document.querySelectorAll('.gallery__wall [data-task-id]').length,
    steps,
    scrollHeight: wall.scrollHeight,
    ms: Math.round(performance.now() - started),
  };
}
