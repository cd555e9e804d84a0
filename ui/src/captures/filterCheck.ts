// Checks a display filter as it is typed: once the typing pauses, and only
// the answer for the latest text counts.

/** How long the typing must pause before the filter is checked. */
export const FILTER_CHECK_DELAY_MS = 200;

export interface FilterChecker {
  /** The field's text changed. */
  change(text: string): void;
  /**
   * Checks `text` now, without waiting for the pause, unless it was already
   * found valid; true when it is valid or blank and no newer change came.
   */
  checkNow(text: string): Promise<boolean>;
  /** Stops: no further check is sent and no pending answer is reported. */
  dispose(): void;
}

/**
 * `validate` rejects with the error text of a filter that does not compile;
 * `report` gets that text, or null when the filter is valid or blank.
 */
export function createFilterChecker(
  validate: (expr: string) => Promise<void>,
  report: (error: string | null) => void,
  errorText: (reason: unknown) => string,
  delayMs = FILTER_CHECK_DELAY_MS,
): FilterChecker {
  let timer: ReturnType<typeof setTimeout> | undefined;
  // Bumped on every change, so that an answer to an older text is dropped.
  let generation = 0;
  // The text of the current generation once it was found valid.
  let confirmed: string | null = null;
  const cancel = () => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
  };
  const check = (text: string, mine: number): Promise<boolean> =>
    validate(text).then(
      () => {
        if (mine !== generation) return false;
        confirmed = text;
        report(null);
        return true;
      },
      (reason: unknown) => {
        if (mine === generation) report(errorText(reason));
        return false;
      },
    );
  return {
    change(text) {
      cancel();
      const mine = ++generation;
      confirmed = null;
      if (text.trim() === "") {
        report(null);
        return;
      }
      timer = setTimeout(() => {
        timer = undefined;
        void check(text, mine);
      }, delayMs);
    },
    checkNow(text) {
      if (text.trim() === "" || confirmed === text) return Promise.resolve(true);
      cancel();
      return check(text, ++generation);
    },
    dispose() {
      cancel();
      generation += 1;
    },
  };
}
