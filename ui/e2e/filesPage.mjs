// What the file browser's page tests share: its rows, its transfer queue,
// navigation, and the processes of the sshd session under it.
import fs from "node:fs";
import { waitFor } from "./harness.mjs";

const POLL = { tries: 600, intervalMs: 100 };
const FINISHED = ["done", "error", "cancelled"];

export const row = (page, side, name) => page.getByTestId(`files-${side}-row-${name}`);

export const rowStates = (page) =>
  page.locator('[data-testid^="transfer-row-"]').evaluateAll((els) =>
    els.map((e) => ({
      id: e.dataset.testid.slice("transfer-row-".length),
      state: e.dataset.state,
      text: e.innerText,
    })),
  );

export const knownIds = async (page) => (await rowStates(page)).map((r) => r.id);

/** Waits until `count` transfer rows besides `known` exist and all have finished; returns them. */
export function finishedTransfers(page, known, count) {
  return waitFor(
    async () => (await rowStates(page)).filter((r) => !known.includes(r.id)),
    (rows) => rows.length === count && rows.every((r) => FINISHED.includes(r.state)),
    `${count} finished transfers`,
    { tries: 1200, intervalMs: 100 },
  );
}

/**
 * What a transfer row's bar shows: its value, the percentage beside it, and
 * whether its fill has the page's error colour.
 */
export async function barOf(page, id) {
  const bar = page.getByTestId(`transfer-progress-${id}`);
  if ((await bar.count()) === 0) return null;
  return bar.evaluate((el) => {
    const probe = document.createElement("span");
    probe.className = "bg-red-500";
    document.body.append(probe);
    const errorColour = getComputedStyle(probe).backgroundColor;
    probe.remove();
    return {
      value: el.getAttribute("aria-valuenow"),
      percent: el.nextElementSibling?.textContent ?? null,
      errorColour: getComputedStyle(el.firstElementChild).backgroundColor === errorColour,
    };
  });
}

/** Types `folder` into a pane's path field and waits until the pane shows it. */
export async function goTo(page, side, folder) {
  const field = page.getByTestId(`files-${side}-path`);
  // The pane's first listing puts its folder in the field; landing while the
  // path is typed, it would take the typing's place.
  await waitFor(
    () => field.inputValue(),
    (v) => v.startsWith("/"),
    `the ${side} pane's first folder`,
    POLL,
  );
  await field.fill(folder);
  await field.press("Enter");
  await waitFor(
    () => field.inputValue(),
    (v) => v === folder,
    `the ${side} pane at ${folder}`,
    POLL,
  );
}

/** The pids of processes whose parent is `pid`. */
function childrenOf(pid) {
  return fs
    .readdirSync("/proc")
    .filter((d) => /^\d+$/.test(d))
    .filter((d) => {
      try {
        const stat = fs.readFileSync(`/proc/${d}/stat`, "utf8");
        return Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]) === pid;
      } catch {
        return false;
      }
    })
    .map(Number);
}

/** The pids below `pid`: its children, theirs, and so on. */
export function descendantsOf(pid) {
  const found = [];
  for (let level = childrenOf(pid); level.length > 0 && found.length < 100; level = level.flatMap(childrenOf)) {
    found.push(...level);
  }
  return found;
}
