// Which chooser asks: the system's with the program's window, else the page's
// path field, filled in the folder that suits the file.
import { QueryClient } from "@tanstack/react-query";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { PathRequest } from "../stores/pathPrompt";
import type { FileDialogPlaces } from "./generated/records";

const backend = vi.hoisted(() => ({
  places: null as FileDialogPlaces | null,
  saveDir: "/home/ops/Downloads",
  saveDialog: [] as unknown[],
  openDialog: [] as unknown[],
}));

vi.mock("./commands", () => ({
  commandClient: {
    fileDialogPlaces: async () => backend.places,
    getAgentChatSettings: async () => ({ save_dir: backend.saveDir }),
  },
  frameworkClient: {
    saveDialog: async (options: unknown) => {
      backend.saveDialog.push(options);
      return "/picked/by/dialog.log";
    },
    openDialog: async (options: unknown) => {
      backend.openDialog.push(options);
      return "/picked/key";
    },
  },
}));
vi.mock("./queryClient", () => ({ queryClient: new QueryClient() }));

const { queryClient } = await import("./queryClient");
const { answerPath, pathRequest } = await import("../stores/pathPrompt");
const chooser = { ...(await import("./fileChooser")), answerPath, pathRequest };

const windowless: FileDialogPlaces = {
  window: false,
  save_folder: "/home/ops/Downloads",
  key_folder: "/home/ops/.ssh",
};
const windowed: FileDialogPlaces = { ...windowless, window: true };
const logOptions = {
  title: "Log session to file",
  defaultPath: "core1-2025.log",
  filters: [{ name: "Log file", extensions: ["log"] }],
};

/** The page's open question, once it is there. */
async function question(): Promise<PathRequest> {
  await vi.waitFor(() => expect(chooser.pathRequest()).not.toBeNull());
  return chooser.pathRequest()!;
}

beforeEach(() => {
  queryClient.clear();
  backend.saveDialog.length = 0;
  backend.openDialog.length = 0;
  chooser.answerPath(null);
});

describe("with the program's window", () => {
  beforeEach(() => {
    backend.places = windowed;
  });
  it("asks the system's choosers and never the path field", async () => {
    expect(await chooser.chooseSavePath(logOptions)).toBe("/picked/by/dialog.log");
    expect(backend.saveDialog).toEqual([logOptions]);
    expect(await chooser.chooseKeyFile({ title: "Choose your SSH private key" })).toBe("/picked/key");
    expect(backend.openDialog).toEqual([{ title: "Choose your SSH private key" }]);
    // The backend shows its own save dialog for a code block.
    expect(await chooser.chooseSnippetPath("Save code block", "snippet.py")).toBeUndefined();
    expect(chooser.pathRequest()).toBeNull();
  });
});

describe("without a window", () => {
  beforeEach(() => {
    backend.places = windowless;
  });

  it.each([
    [
      "a session log or an export",
      () => chooser.chooseSavePath(logOptions),
      "save",
      "Log session to file",
      "/home/ops/Downloads/core1-2025.log",
    ],
    [
      "a key file",
      () => chooser.chooseKeyFile({ title: "Choose your SSH private key" }),
      "open",
      "Choose your SSH private key",
      "/home/ops/.ssh/",
    ],
    [
      "a code block",
      () => chooser.chooseSnippetPath("Save code block", "snippet.py"),
      "save",
      "Save code block",
      "/home/ops/Downloads/snippet.py",
    ],
  ] as const)("asks for %s with the path field in its folder", async (_what, choose, kind, title, defaultPath) => {
    const answer = choose();
    const asked = await question();
    expect(asked).toMatchObject({ kind, title, defaultPath });
    chooser.answerPath("/srv/typed.txt");
    expect(await answer).toBe("/srv/typed.txt");
    expect(chooser.pathRequest()).toBeNull();
    expect(backend.saveDialog).toEqual([]);
    expect(backend.openDialog).toEqual([]);
  });

  it("gives null for cancel, and a newer question cancels the open one", async () => {
    const first = chooser.chooseSavePath(logOptions);
    const firstAsked = await question();
    const second = chooser.chooseKeyFile({ title: "Choose your SSH private key" });
    await vi.waitFor(() => expect(chooser.pathRequest()?.id).not.toBe(firstAsked.id));
    expect(await first).toBeNull();
    chooser.answerPath(null);
    expect(await second).toBeNull();
  });

  it("starts the code block in the snippet folder of the settings", async () => {
    backend.saveDir = "/srv/snippets";
    const answer = chooser.chooseSnippetPath("Save code block", "snippet.sh");
    expect((await question()).defaultPath).toBe("/srv/snippets/snippet.sh");
    chooser.answerPath(null);
    expect(await answer).toBeNull();
  });
});
