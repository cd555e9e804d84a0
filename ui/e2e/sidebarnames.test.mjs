// Device names in a narrow window's sidebar: two jump hosts whose names
// differ only at the end stay told apart, their hosts giving way first.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { SKIP_REASON, closeBrowser, openPage, screenshot, startBackend } from "./harness.mjs";

after(closeBrowser);

const INVENTORY = `
[auth.lab]
username = "ops"
secret = { backend = "prompt" }

[[device]]
id = "jump-a"
host = "bastion-a.datacenter-frankfurt.example.net"
vendor = "linux"
auth = "lab"

[[device]]
id = "jump-b"
host = "bastion-b.datacenter-frankfurt.example.net"
vendor = "linux"
auth = "lab"
`;

describe("device names in the sidebar", { skip: SKIP_REASON }, () => {
  let backend;
  before(async () => {
    backend = await startBackend({}, { inventory: INVENTORY });
  });
  after(() => backend?.stop());

  for (const [width, height] of [
    [1000, 650],
    [1440, 900],
  ]) {
    it(`shows each name whole beside a long host at ${width}×${height}`, async () => {
      const view = await openPage(backend, { width, height });
      try {
        const names = view.page.getByTestId("device-row-name");
        await names.first().waitFor({ state: "visible" });
        const shown = await names.evaluateAll((els) =>
          els.map((e) => ({
            text: e.textContent,
            whole: e.scrollWidth <= e.clientWidth,
            title: e.title,
            sizes: [e.scrollWidth, e.clientWidth, e.parentElement.clientWidth],
          })),
        );
        await screenshot(view.page, `sidebar-names-${width}.png`);
        assert.deepEqual(
          shown.map((s) => s.text),
          ["jump-a", "jump-b"],
        );
        for (const s of shown) {
          assert.ok(s.whole, `${s.text} is cut: ${JSON.stringify(shown)}`);
          assert.equal(s.title, s.text);
        }
        await screenshot(view.page, `sidebar-names-${width}.png`);
        assert.deepEqual(view.pageErrors, []);
      } finally {
        await view.close();
      }
    });
  }
});
