import { describe, expect, it } from "vitest";
import type { Notice, DownloadEvent } from "../../api";
import {
  DOWNLOAD_STARTED,
  firstUndismissedNotice,
  installText,
  onDownloadEvent,
  readDismissedIds,
  showsUpdate,
} from "./bannerRules";

const notice = (id: string): Notice => ({
  id,
  type: "t",
  severity: "info",
  title: id,
  body: "",
  created_at: 1735689600,
});

describe("notice banner", () => {
  it.each<[string | null, string[]]>([
    [null, []],
    ['[1,"n2",null,"n3"]', ["n2", "n3"]],
    ['{"n1":true}', []],
    ["not json", []],
  ])("reads the dismissed ids from %s", (text, ids) => {
    expect(readDismissedIds(text)).toEqual(ids);
  });

  it("shows the first notice not dismissed, in the service's order", () => {
    const notices = [notice("a"), notice("b")];
    expect(firstUndismissedNotice(notices, [])?.id).toBe("a");
    expect(firstUndismissedNotice(notices, ["a"])?.id).toBe("b");
    expect(firstUndismissedNotice(notices, ["a", "b"])).toBeUndefined();
    expect(firstUndismissedNotice(undefined, [])).toBeUndefined();
  });
});

describe("update banner", () => {
  it.each<[string | undefined, string | null, string | null, boolean]>([
    ["2.0.0", null, null, true],
    ["2.0.0", "2.0.0", null, false],
    ["2.1.0", "2.0.0", null, true],
    ["2.0.0", null, "2.0.0", false],
    [undefined, null, null, false],
  ])("version %s, skipped %s, later %s: shown %s", (version, skipped, later, shown) => {
    expect(showsUpdate(version, skipped, later)).toBe(shown);
  });

  const run = (events: DownloadEvent[]) => {
    let state = DOWNLOAD_STARTED;
    const texts = [installText(state)];
    for (const e of events) {
      state = onDownloadEvent(state, e);
      texts.push(installText(state));
    }
    return texts;
  };

  it("counts the download against its length", () => {
    expect(
      run([
        { event: "Started", data: { contentLength: 300 } },
        { event: "Progress", data: { chunkLength: 100 } },
        { event: "Progress", data: { chunkLength: 250 } },
        { event: "Finished" },
      ]),
    ).toEqual([
      "Downloading…",
      "Downloading…",
      "Downloading… 33%",
      "Downloading… 100%",
      "Installing… the app will restart.",
    ]);
  });

  it("shows no percentage when the length is unknown", () => {
    expect(
      run([{ event: "Started", data: {} }, { event: "Progress", data: { chunkLength: 100 } }, { event: "Finished" }]),
    ).toEqual(["Downloading…", "Downloading…", "Downloading…", "Installing… the app will restart."]);
  });
});
