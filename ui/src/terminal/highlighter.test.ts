import { describe, expect, it } from "vitest";
import {
  CISCO_RULES,
  GENERIC_RULES,
  JUNOS_RULES,
  OutputHighlighter,
  highlightLine,
  highlightRulesFor,
} from "./highlighter";

const E = "\x1b";
const c = (code: number, text: string) => `${E}[${code}m${text}${E}[0m`;

describe("highlightLine", () => {
  it.each<[string, string, string]>([
    [
      "interface states",
      "Gi0/1 is up, line protocol is down",
      `Gi0/1 is ${c(32, "up")}, line protocol is ${c(31, "down")}`,
    ],
    [
      "zero and non-zero counters",
      "0 input errors, 5 output errors",
      `${c(32, "0 input errors")}, ${c(31, "5 output errors")}`,
    ],
    ["suffixed zero counter", "errors: 0", c(32, "errors: 0")],
    ["suffixed non-zero counter with its error word", "CRC errors: 17", c(31, "CRC errors: 17")],
    [
      "severity and address both kept",
      "CRITICAL link to 10.0.0.1/24",
      `${c(91, "CRITICAL")} link to ${c(36, "10.0.0.1/24")}`,
    ],
    ["administratively down wins over down at the same start", "administratively down", c(31, "administratively down")],
    [
      "mac in both forms",
      "aa:bb:cc:dd:ee:ff 0011.2233.4455",
      `${c(35, "aa:bb:cc:dd:ee:ff")} ${c(35, "0011.2233.4455")}`,
    ],
    ["ipv6 and vlan", "fe80::1 on Vlan 20", `${c(36, "fe80::1")} on ${c(93, "Vlan 20")}`],
    ["protocol states are case-sensitive", "Established ESTABLISHED", `Established ${c(32, "ESTABLISHED")}`],
    ["a plain line is unchanged", "hello world", "hello world"],
    ["an empty line is unchanged", "", ""],
    ["a carriage return stays in place", "up\r", `${c(32, "up")}\r`],
  ])("%s", (_name, line, expected) => {
    expect(highlightLine(line, GENERIC_RULES)).toBe(expected);
  });

  it("lets the earlier rule win among matches at the same start, whatever their length", () => {
    // severity-error ("ERRORS") and the zero counter both could start at "errors"; the counter rule is first.
    expect(highlightLine("errors: 0", GENERIC_RULES)).toBe(c(32, "errors: 0"));
    expect(highlightLine("FAILED", GENERIC_RULES)).toBe(c(31, "FAILED"));
  });

  it("applies vendor rules before the generic ones", () => {
    const cisco = highlightRulesFor("cisco_ios");
    expect(highlightLine("%LINK-3-UPDOWN: Interface Gi0/1 connected", cisco)).toBe(
      `${c(33, "%LINK-3-UPDOWN")}: Interface Gi0/1 ${c(32, "connected")}`,
    );
    expect(highlightLine("Peer Active", highlightRulesFor("junos"))).toBe(`Peer ${c(33, "Active")}`);
  });

  it.each<[string | null, number]>([
    ["cisco_ios", CISCO_RULES.length],
    ["cisco_ios_xe", CISCO_RULES.length],
    ["nxos", CISCO_RULES.length],
    ["cisco_nxos", CISCO_RULES.length],
    ["arista_eos", CISCO_RULES.length],
    ["junos", JUNOS_RULES.length],
    ["cisco_ios_xr", 0],
    ["pan_os", 0],
    ["linux", 0],
    [null, 0],
  ])("vendor %s gets %i own rules before the generic ones", (vendor, own) => {
    const rules = highlightRulesFor(vendor);
    expect(rules.length).toBe(own + GENERIC_RULES.length);
    expect(rules.slice(own)).toEqual([...GENERIC_RULES]);
  });
});

describe("OutputHighlighter", () => {
  it("holds a partial line until its line feed or a flush", () => {
    const h = new OutputHighlighter();
    expect(h.feed("link is ", true)).toBe("");
    expect(h.feed("up\nrouter#", true)).toBe(`link is ${c(32, "up")}\n`);
    expect(h.flush()).toBe("router#");
    expect(h.flush()).toBe("");
  });

  it("passes text through at once when highlighting is off, including a held line", () => {
    const h = new OutputHighlighter();
    h.feed("held ", true);
    expect(h.feed("up\n", false)).toBe("held up\n");
    expect(h.feed("prompt>", false)).toBe("prompt>");
  });

  it("leaves the alternate screen alone until the switch back", () => {
    const h = new OutputHighlighter();
    expect(h.feed(`${E}[?1049hdown\n`, true)).toBe(`${E}[?1049hdown\n`);
    expect(h.inAlternateScreen).toBe(true);
    expect(h.feed("up\n", true)).toBe("up\n");
    expect(h.feed(`${E}[?1049l`, true)).toBe("");
    expect(h.inAlternateScreen).toBe(false);
    expect(h.feed(" up\n", true)).toBe(`${E}[?1049l ${c(32, "up")}\n`);
  });

  it.each<[string, string, boolean]>([
    ["in then out in one chunk ends outside", `${E}[?47hx${E}[?47l`, false],
    ["out then in ends inside", `${E}[?1047l${E}[?1047h`, true],
    ["other private modes change nothing", `${E}[?25h`, false],
  ])("%s", (_name, chunk, inside) => {
    const h = new OutputHighlighter();
    h.feed(chunk, true);
    expect(h.inAlternateScreen).toBe(inside);
  });

  it("reset drops the held line and the alternate-screen state", () => {
    const h = new OutputHighlighter();
    h.feed(`${E}[?1049h`, true);
    h.reset();
    h.feed("partial", true);
    h.reset();
    expect(h.inAlternateScreen).toBe(false);
    expect(h.flush()).toBe("");
  });

  it("setRules keeps the held line and colours it by the new rules", () => {
    const h = new OutputHighlighter(GENERIC_RULES);
    h.feed("Minor ", true);
    h.setRules(highlightRulesFor("junos"));
    expect(h.feed("alarm\n", true)).toBe(`${c(33, "Minor")} alarm\n`);
  });
});
