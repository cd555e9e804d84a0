// Colours interesting tokens of device output, one complete line at a time,
// and leaves full-screen programs (the alternate screen) alone.

export type HighlightColor =
  "red" | "green" | "yellow" | "blue" | "magenta" | "cyan" | "brightRed" | "brightGreen" | "brightYellow";

export interface HighlightRule {
  name: string;
  regex: RegExp;
  color: HighlightColor;
}

const SGR: Record<HighlightColor, number> = {
  red: 31,
  green: 32,
  yellow: 33,
  blue: 34,
  magenta: 35,
  cyan: 36,
  brightRed: 91,
  brightGreen: 92,
  brightYellow: 93,
};

const ESC = "\x1b";
const RESET = `${ESC}[0m`;

const ERROR_WORD =
  "(?:input|output|inbound|outbound|crc|fcs|frame|framing|giant|runt|abort|overrun|underrun|carrier|symbol|align(?:ment)?|rx|tx)";
const ERROR_PHRASE = `(?:${ERROR_WORD}\\s+errors?|errors)`;
const ZERO = "0+";
const NONZERO = "[1-9]\\d*";

const rule = (name: string, source: string, color: HighlightColor, flags = ""): HighlightRule => ({
  name,
  regex: new RegExp(source, `g${flags}`),
  color,
});

export const GENERIC_RULES: readonly HighlightRule[] = [
  rule("counter-errors-zero", `\\b${ZERO}\\s+${ERROR_PHRASE}\\b`, "green", "i"),
  rule("counter-errors-zero-suffixed", `\\b${ERROR_PHRASE}:\\s*${ZERO}\\b`, "green", "i"),
  rule("counter-errors-nonzero", `\\b${NONZERO}\\s+${ERROR_PHRASE}\\b`, "red", "i"),
  rule("counter-errors-nonzero-suffixed", `\\b${ERROR_PHRASE}:\\s*${NONZERO}\\b`, "red", "i"),
  rule("severity-critical", "\\b(CRITICAL|EMERGENCY|ALERT|FATAL)\\b", "brightRed", "i"),
  rule("severity-error", "\\b(ERRORS?|ERR|FAIL(?:ED|URE)?)\\b", "red", "i"),
  rule("severity-warning", "\\b(WARN(?:ING)?|NOTICE)\\b", "yellow", "i"),
  rule("state-up", "\\b(ESTABLISHED|ACTIVE|OPENSENT|OPENCONFIRM)\\b", "green"),
  rule("state-intermediate", "\\b(IDLE|CONNECT|INIT|2-WAY|EXSTART|EXCHANGE|LOADING)\\b", "yellow"),
  rule("state-link-down", "\\b(administratively\\s+down)\\b", "red", "i"),
  rule("state-down", "\\b(down|DOWN)\\b", "red"),
  rule("state-up-bare", "\\b(up|UP)\\b", "green"),
  rule("ipv4", "\\b(?:\\d{1,3}\\.){3}\\d{1,3}(?:\\/\\d{1,2})?\\b", "cyan"),
  rule("mac", "\\b(?:[0-9a-fA-F]{2}:){5}[0-9a-fA-F]{2}\\b|\\b(?:[0-9a-fA-F]{4}\\.){2}[0-9a-fA-F]{4}\\b", "magenta"),
  rule("ipv6", "\\b(?:[0-9a-fA-F]{1,4}:){2,7}[0-9a-fA-F]{1,4}\\b|::1\\b|\\bfe80::[0-9a-fA-F:]+\\b", "cyan"),
  rule("vlan", "\\bvlan\\s+\\d+\\b", "brightYellow", "i"),
];

export const CISCO_RULES: readonly HighlightRule[] = [
  rule("cisco-syslog-critical", "%[A-Z][A-Z0-9_]*-[0-2]-[A-Z0-9_]+", "brightRed"),
  rule("cisco-syslog-warning", "%[A-Z][A-Z0-9_]*-[3-4]-[A-Z0-9_]+", "yellow"),
  rule("cisco-syslog-info", "%[A-Z][A-Z0-9_]*-[5-7]-[A-Z0-9_]+", "cyan"),
  rule("cisco-err-disabled", "\\b(err-?disabled)\\b", "brightRed", "i"),
  rule("cisco-port-notconnect", "\\b(notconnect)\\b", "red", "i"),
  rule("cisco-port-connected", "\\b(connected)\\b", "green"),
];

export const JUNOS_RULES: readonly HighlightRule[] = [
  rule("junos-commit-complete", "\\bcommit (complete|check succeeds)\\b", "brightGreen"),
  rule("junos-bgp-established", "\\bEstabl(ished)?\\b", "green"),
  rule("junos-bgp-down", "\\b(Idle|Active|Connect|OpenSent|OpenConfirm)\\b", "yellow"),
  rule("junos-alarm-major", "\\b(Major|Critical)\\b", "brightRed"),
  rule("junos-alarm-minor", "\\bMinor\\b", "yellow"),
];

const CISCO_FAMILY = new Set(["cisco_ios", "cisco_ios_xe", "nxos", "cisco_nxos", "arista_eos"]);

/** The vendor's own rules, then the generic ones. */
export function highlightRulesFor(vendor: string | null | undefined): readonly HighlightRule[] {
  if (vendor && CISCO_FAMILY.has(vendor)) return [...CISCO_RULES, ...GENERIC_RULES];
  if (vendor === "junos") return [...JUNOS_RULES, ...GENERIC_RULES];
  return GENERIC_RULES;
}

/** One line with its matches coloured; the earliest match wins, then the earlier rule. */
export function highlightLine(line: string, rules: readonly HighlightRule[]): string {
  if (line === "") return line;
  const matches: { start: number; end: number; rule: number }[] = [];
  rules.forEach((r, index) => {
    const re = r.regex;
    re.lastIndex = 0;
    for (let m = re.exec(line); m !== null; m = re.exec(line)) {
      if (m[0].length === 0) {
        re.lastIndex = m.index + 1;
        continue;
      }
      matches.push({ start: m.index, end: m.index + m[0].length, rule: index });
    }
  });
  if (matches.length === 0) return line;
  matches.sort((a, b) => a.start - b.start || a.rule - b.rule);
  let out = "";
  let at = 0;
  for (const m of matches) {
    if (m.start < at) continue;
    out += line.slice(at, m.start) + `${ESC}[${SGR[rules[m.rule]!.color]}m` + line.slice(m.start, m.end) + RESET;
    at = m.end;
  }
  return out + line.slice(at);
}

// The private modes that switch to (h) and back from (l) the alternate screen.
const ALT_SWITCH = /\x1b\[\?(?:1049|1047|47)([hl])/g;

export class OutputHighlighter {
  private rules: readonly HighlightRule[];
  private pending = "";
  private alternate = false;

  constructor(rules: readonly HighlightRule[] = GENERIC_RULES) {
    this.rules = rules;
  }

  get inAlternateScreen(): boolean {
    return this.alternate;
  }

  setRules(rules: readonly HighlightRule[]): void {
    this.rules = rules;
  }

  /** The text to write now; a partial last line is held while highlighting. */
  feed(text: string, enabled: boolean): string {
    this.trackAlternateScreen(text);
    if (!enabled || this.alternate) {
      const out = this.pending + text;
      this.pending = "";
      return out;
    }
    const joined = this.pending + text;
    const lastLf = joined.lastIndexOf("\n");
    if (lastLf < 0) {
      this.pending = joined;
      return "";
    }
    this.pending = joined.slice(lastLf + 1);
    return joined
      .slice(0, lastLf + 1)
      .split("\n")
      .map((line) => highlightLine(line, this.rules))
      .join("\n");
  }

  flush(): string {
    const out = this.pending;
    this.pending = "";
    return out;
  }

  reset(): void {
    this.pending = "";
    this.alternate = false;
  }

  private trackAlternateScreen(text: string): void {
    if (!text.includes("\x1b[?")) return;
    let lastIn = -1;
    let lastOut = -1;
    ALT_SWITCH.lastIndex = 0;
    for (let m = ALT_SWITCH.exec(text); m !== null; m = ALT_SWITCH.exec(text)) {
      if (m[1] === "h") lastIn = m.index;
      else lastOut = m.index;
    }
    if (lastIn > lastOut) this.alternate = true;
    else if (lastOut > lastIn) this.alternate = false;
  }
}
