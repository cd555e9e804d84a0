// The page's own question for a file's path (PathPromptDialog), asked where
// the program has no window to show the system's file chooser in.
import { createStore, useStore } from "zustand";

export interface PathRequest {
  /** Tells one question from the next. */
  id: number;
  kind: "save" | "open" | "folder";
  title: string;
  defaultPath: string;
}

const prompt = createStore<{ request: PathRequest | null }>(() => ({ request: null }));
let answer: ((path: string | null) => void) | null = null;
let lastId = 0;

/** Asks with the page's path field; null when the user cancels. */
export function askForPath(request: Omit<PathRequest, "id">): Promise<string | null> {
  // One question at a time: a newer one cancels the one still open.
  answer?.(null);
  return new Promise((resolve) => {
    answer = resolve;
    lastId += 1;
    prompt.setState({ request: { ...request, id: lastId } });
  });
}

/** The user's answer to the open question: a path, or null for cancel. */
export function answerPath(path: string | null): void {
  const done = answer;
  answer = null;
  prompt.setState({ request: null });
  done?.(path);
}

export const usePathRequest = () => useStore(prompt, (s) => s.request);
export const pathRequest = () => prompt.getState().request;
