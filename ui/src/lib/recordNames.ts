// Default file names for exported scrollback and session logs.

const stamp = (now: Date) => now.toISOString().replace(/[:.]/g, "-");

/** "velmora-<label>-<UTC to the second>.<txt|age>", the label cleaned for a file name. */
export function exportFileName(label: string, encrypted: boolean, now = new Date()): string {
  const core = label.replace(/[^A-Za-z0-9._-]+/g, "-").slice(0, 40) || "session";
  return `velmora-${core}-${stamp(now).slice(0, 19)}.${encrypted ? "age" : "txt"}`;
}

/** "<label>-<full UTC time>.log". */
export function logFileName(label: string, now = new Date()): string {
  return `${label}-${stamp(now)}.log`;
}

/** Whether the export may start: not running, and a passphrase of 8 or more that is confirmed. */
export const MIN_PASSPHRASE_LENGTH = 8;

/** Why an encrypted export cannot start yet; null when its passphrases allow it. */
export function passphraseProblem(o: { encrypt: boolean; passphrase: string; confirm: string }): string | null {
  if (!o.encrypt) return null;
  if (o.passphrase.length < MIN_PASSPHRASE_LENGTH) {
    return `The passphrase needs at least ${MIN_PASSPHRASE_LENGTH} characters (${o.passphrase.length} so far).`;
  }
  if (o.confirm === "") return "Type the passphrase again to confirm it.";
  if (o.passphrase !== o.confirm) return "Passphrases don't match.";
  return null;
}

export function canExport(o: { exporting: boolean; encrypt: boolean; passphrase: string; confirm: string }): boolean {
  return !o.exporting && passphraseProblem(o) === null;
}

export const passphrasesMismatch = (o: { encrypt: boolean; passphrase: string; confirm: string }) =>
  o.encrypt && o.passphrase !== "" && o.confirm !== "" && o.passphrase !== o.confirm;
