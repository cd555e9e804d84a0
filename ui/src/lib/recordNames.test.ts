import { describe, expect, it } from "vitest";
import { canExport, exportFileName, logFileName, passphraseProblem, passphrasesMismatch } from "./recordNames";

const now = new Date("2025-01-31T09:15:00.123Z");

describe("record file names", () => {
  it.each<[string, boolean, string]>([
    ["core/rtr 1", false, "velmora-core-rtr-1-2025-01-31T09-15-00.txt"],
    ["r1", true, "velmora-r1-2025-01-31T09-15-00.age"],
    ["///", false, "velmora---2025-01-31T09-15-00.txt"],
    ["", false, "velmora-session-2025-01-31T09-15-00.txt"],
    ["x".repeat(50), false, `velmora-${"x".repeat(40)}-2025-01-31T09-15-00.txt`],
  ])("export %j", (label, encrypted, name) => {
    expect(exportFileName(label, encrypted, now)).toBe(name);
  });

  it("log names keep milliseconds and the zone letter", () => {
    expect(logFileName("r1", now)).toBe("r1-2025-01-31T09-15-00-123Z.log");
  });
});

describe("export form", () => {
  it.each<[boolean, string, string, boolean, boolean, string | null]>([
    [false, "", "", true, false, null],
    [true, "1234567", "1234567", false, false, "The passphrase needs at least 8 characters (7 so far)."],
    [true, "", "", false, false, "The passphrase needs at least 8 characters (0 so far)."],
    [true, "12345678", "12345678", true, false, null],
    [true, "12345678", "12345679", false, true, "Passphrases don't match."],
    [true, "12345678", "", false, false, "Type the passphrase again to confirm it."],
  ])("encrypt %s, %j / %j", (encrypt, passphrase, confirm, ok, mismatch, problem) => {
    expect(canExport({ exporting: false, encrypt, passphrase, confirm })).toBe(ok);
    expect(passphrasesMismatch({ encrypt, passphrase, confirm })).toBe(mismatch);
    expect(passphraseProblem({ encrypt, passphrase, confirm })).toBe(problem);
  });

  it("never while an export runs", () => {
    expect(canExport({ exporting: true, encrypt: false, passphrase: "", confirm: "" })).toBe(false);
  });
});
