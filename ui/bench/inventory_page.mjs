// Measures the inventory page with 10,000 devices against a real backend:
// the time from navigation to the first tree row, and per keystroke of the
// search the time from the key to the frame that shows the narrower list.
// Run by hand, not a test:
//   VELMORA_BIN=build/release/src/app/velmora node ui/bench/inventory_page.mjs [runs]
// Times are taken in the page (performance.now, polled each animation frame).
import { closeBrowser, largeInventory, openPage, startBackend } from "../e2e/harness.mjs";

const COUNT = 10_000;
const TYPED = "dev-0999";
const TIMEOUT = 60_000;
const runs = Number(process.argv[2] ?? 3);

if (!process.env.VELMORA_BIN) {
  console.error("set VELMORA_BIN to a built velmora executable");
  process.exit(2);
}

async function measureOnce(backend) {
  const view = await openPage(backend);
  try {
    const { page } = view;
    const firstRender = await (
      await page.waitForFunction(
        () =>
          document.querySelector('[data-testid="device-tree"] [data-testid^="group-row-"]') ? performance.now() : 0,
        undefined,
        { polling: "raf", timeout: TIMEOUT },
      )
    ).jsonValue();
    await page.evaluate(() => {
      window.__keys = [];
      document.addEventListener("keydown", () => window.__keys.push(performance.now()), true);
    });
    const search = page.getByTestId("device-search");
    await search.focus();
    const perKey = [];
    for (let i = 0; i < TYPED.length; i++) {
      await search.press(TYPED[i] === "-" ? "Minus" : TYPED[i]);
      const q = TYPED.slice(0, i + 1);
      const shownAt = await (
        await page.waitForFunction(
          (q) => {
            const rows = [...document.querySelectorAll('[data-testid^="device-row-"]')];
            const narrowed =
              rows.length > 0 && rows.every((r) => r.dataset.testid.slice("device-row-".length).includes(q));
            return document.querySelector('[data-testid="device-search"]').value === q && narrowed
              ? performance.now()
              : 0;
          },
          q,
          { polling: "raf", timeout: TIMEOUT },
        )
      ).jsonValue();
      const keyAt = await page.evaluate((i) => window.__keys[i], i);
      perKey.push(Math.round(shownAt - keyAt));
    }
    return { firstRender: Math.round(firstRender), perKey };
  } finally {
    await view.close();
  }
}

const backend = await startBackend({}, { inventory: largeInventory(COUNT) });
try {
  for (let r = 0; r < runs; r++) {
    const { firstRender, perKey } = await measureOnce(backend);
    console.log(`run ${r + 1}: first render ${firstRender} ms; per keystroke ${perKey.join(", ")} ms`);
  }
} finally {
  await closeBrowser();
  await backend.stop();
}
