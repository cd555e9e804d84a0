import { describe, expect, it } from "vitest";
import { consoleConnectParams, consoleFormDefaults, consoleFormSchema } from "./consoleForm";

describe("console form", () => {
  it.each<[baud: string, accepted: boolean]>([
    ["9600", true],
    ["300", true],
    ["4000000", true],
    ["299", false],
    ["4000001", false],
    ["100", false],
    ["", false],
    ["  ", false],
    ["fast", false],
    ["1e400", false],
  ])("takes a baud of %j: %s", (baud, accepted) => {
    const checked = consoleFormSchema.safeParse({ ...consoleFormDefaults, baud });
    expect(checked.success).toBe(accepted);
    if (!accepted)
      expect(checked.error?.issues.map((i) => i.message)).toEqual(["Baud must be between 300 and 4000000"]);
  });

  it("refuses a line setting the cable does not have", () => {
    expect(consoleFormSchema.safeParse({ ...consoleFormDefaults, parity: "mark" }).success).toBe(false);
  });

  it("asks for the cable's port with the baud as a number", () => {
    const form = { ...consoleFormDefaults, vendor: "cisco_ios", baud: "115200", parity: "even" as const };
    expect(consoleConnectParams("/dev/ttyUSB0", form)).toEqual({
      port_path: "/dev/ttyUSB0",
      baud: 115200,
      vendor: "cisco_ios",
      data_bits: "eight",
      parity: "even",
      stop_bits: "one",
      flow_control: "none",
    });
  });
});
