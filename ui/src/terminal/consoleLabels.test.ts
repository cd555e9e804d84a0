import { describe, expect, it } from "vitest";
import { cableLabel, shortVersion } from "./consoleLabels";

describe("cableLabel", () => {
  it.each<[Parameters<typeof cableLabel>[0], string]>([
    [
      { port_path: "/dev/ttyUSB0", usb: { manufacturer: "FTDI", product: "FT232R", serial_number: "A1" } },
      "FTDI FT232R (A1)",
    ],
    [{ port_path: "/dev/ttyUSB0", usb: { manufacturer: null, product: "P", serial_number: null } }, "P"],
    [{ port_path: "/dev/ttyUSB0", usb: { manufacturer: "M", product: null, serial_number: null } }, "M"],
    [{ port_path: "/dev/ttyUSB0", usb: { manufacturer: null, product: null, serial_number: "S" } }, "USB serial (S)"],
    [{ port_path: "/dev/ttyS0" }, "/dev/ttyS0"],
  ])("%j", (port, label) => expect(cableLabel(port)).toBe(label));
});

describe("shortVersion", () => {
  it.each([
    ["PowerShell 7.4.1", "7.4.1"],
    ["GNU bash, version 5.2.15(1)-release", "5.2.15"],
    ["Command Prompt", "Command Prompt"],
    ["just one two three", "just one"],
  ])("%j", (version, short) => expect(shortVersion(version)).toBe(short));
});
