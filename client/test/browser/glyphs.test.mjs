// Every symbol of the top bar is drawn by a font that has it, not shown as an
// empty box. The browser says which fonts drew a node; chromium names the
// first font it tried even for a glyph it could not draw, so fontconfig is
// asked as well whether one of those fonts holds the character.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { Station, launchBrowser, openPage } from '../support/station-run.mjs';

let browser;
let station;

before(async () => {
  browser = await launchBrowser();
  station = await Station.start();
});

after(async () => {
  await browser?.close();
  await station?.stop();
});

// Families (each name of a family, its aliases included) that hold the
// character, as fontconfig lists them.
function familiesHolding(codePoint) {
  const out = execFileSync('fc-list', [`:charset=${codePoint.toString(16)}`, 'family'], { encoding: 'utf8' });
  return new Set(out.split('\n').flatMap((line) => line.split(',')).map((name) => name.trim()).filter(Boolean));
}

test('each top-bar button is drawn by a font that holds its characters', async () => {
  const page = await openPage(browser, station);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('DOM.enable');
  await cdp.send('CSS.enable');
  const { root } = await cdp.send('DOM.getDocument', { depth: -1 });
  for (const id of ['fullscreen-btn', 'help-btn', 'log-btn', 'settings-btn']) {
    const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector: `#${id}` });
    const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
    const drawnBy = fonts.map((f) => f.familyName);
    assert.ok(drawnBy.length > 0, `${id}: no font drew it`);
    const text = await page.textContent(`#${id}`);
    // Variation selectors only choose a presentation; they draw nothing.
    for (const ch of [...text.trim()].filter((c) => !/[\uFE00-\uFE0F]/.test(c))) {
      const codePoint = ch.codePointAt(0);
      const holding = familiesHolding(codePoint);
      assert.ok(drawnBy.some((name) => holding.has(name)),
        `${id}: U+${codePoint.toString(16).toUpperCase()} drawn with ${drawnBy.join(', ')}, ` +
        `none of which holds it (fonts that do: ${[...holding].join(', ') || 'none installed'})`);
    }
  }
  assert.deepEqual(page.scriptErrors(), []);
  await page.close();
});
