// What the capture sidebar and the capture viewer show, computed from the
// backend's records: sizes, counts, pages, the hex dump and the colours.
import type { CaptureInterface, CaptureStartRequest, CaptureSummary, LiveCaptureStatus } from "../api";

/** Rows of one page of the packet list. */
export const PAGE_SIZE = 300;

const thousands = new Intl.NumberFormat("en-US");

/** A count with thousands separators. */
export const formatCount = (n: number): string => thousands.format(n);

/** A size in decimal units: GB, MB and KB with two decimals, else whole bytes. */
export function formatDecimalBytes(n: number): string {
  if (n >= 1e9) return `${(n / 1e9).toFixed(2)} GB`;
  if (n >= 1e6) return `${(n / 1e6).toFixed(2)} MB`;
  if (n >= 1e3) return `${(n / 1e3).toFixed(2)} KB`;
  return `${n} B`;
}

const hex2 = (b: number) => b.toString(16).padStart(2, "0");

/** Sixteen bytes a line: offset, the bytes in hex, and the printable ones as text. */
export function hexDump(bytes: readonly number[], perLine = 16): string {
  const lines: string[] = [];
  for (let at = 0; at < bytes.length; at += perLine) {
    const chunk = bytes.slice(at, at + perLine);
    const hex = chunk
      .map(hex2)
      .join(" ")
      .padEnd(perLine * 3 - 1, " ");
    const text = chunk.map((b) => (b >= 32 && b <= 126 ? String.fromCharCode(b) : ".")).join("");
    lines.push(`${at.toString(16).padStart(4, "0")}  ${hex}  ${text}`);
  }
  return lines.join("\n");
}

/** Characters of one dump line of `perLine` bytes: offset, hex and text columns. */
export const dumpLineWidth = (perLine: number) => 4 + 2 + (perLine * 3 - 1) + 2 + perLine;

/** Bytes per dump line that fit `columns` characters, text column included: 16, else 8, else 4. */
export function bytesPerLine(columns: number): number {
  return [16, 8].find((n) => dumpLineWidth(n) <= columns) ?? 4;
}

// Fields whose numbers are written in hex wherever engineers read them.
const HEX_FIELDS = new Set(["eth.type", "vlan.etype"]);

/** A field's value as shown: an EtherType as 0x0800, anything else as it came. */
export function fieldValueText(name: string, value: string): string {
  if (!HEX_FIELDS.has(name) || !/^\d+$/.test(value)) return value;
  return `0x${Number(value).toString(16).padStart(4, "0")}`;
}

const FAMILIES: [names: readonly string[], className: string][] = [
  [["dns", "mdns", "llmnr"], "text-violet-500"],
  [["tls", "ssl", "quic"], "text-green-600"],
  [["http", "ftp", "telnet", "syslog"], "text-orange-500"],
  [["bgp", "ospf", "vrrp", "hsrp"], "text-sky-500"],
  [["arp", "dhcp", "lldp", "cdp", "stp"], "text-teal-500"],
  [["icmp", "icmpv6", "snmp", "ntp", "radius", "tacacs"], "text-rose-500"],
  [["tcp", "udp"], "text-muted-foreground"],
];

/** The colour class of a protocol's family; empty for the default colour. */
export function protocolColorClass(protocol: string): string {
  const name = protocol.toLowerCase();
  return FAMILIES.find(([names]) => names.includes(name))?.[1] ?? "";
}

/** A severity badge's colour: high destructive, med amber, anything else muted. */
export function severityClass(severity: string): string {
  if (severity === "high") return "bg-destructive text-destructive-foreground";
  if (severity === "med") return "bg-amber-500 text-white";
  return "bg-muted text-muted-foreground";
}

/** A row's time without its 11-character date part. */
export const rowTimeText = (time: string): string => time.slice(11);

/** The pager of the packet list; `shown` is false while one page holds every match. */
export interface PageSpan {
  shown: boolean;
  label: string;
  previous: number | null;
  next: number | null;
}

export function pageSpan(offset: number, rows: number, total: number): PageSpan {
  return {
    shown: total > PAGE_SIZE,
    label: `${offset + 1}–${offset + rows} of ${formatCount(total)}`,
    previous: offset === 0 ? null : Math.max(0, offset - PAGE_SIZE),
    next: offset + PAGE_SIZE >= total ? null : offset + PAGE_SIZE,
  };
}

/** The median round trip in milliseconds, or a dash when unknown. */
export const rttText = (us: number | null): string => (us === null ? "–" : `${(us / 1000).toFixed(1)}ms`);

export const retransmitText = (pct: number): string => `${pct.toFixed(1)}%`;

export const findingsTabLabel = (count: number): string => (count > 0 ? `Findings (${count})` : "Findings");

/** What the sidebar sends to start a live capture. */
export function captureStartRequest(input: {
  iface: string;
  filter: string;
  headersOnly: boolean;
}): CaptureStartRequest {
  const bpf = input.filter.trim();
  return {
    interface: input.iface,
    bpf: bpf === "" ? null : bpf,
    snaplen: input.headersOnly ? 128 : 262144,
    max_file_mb: 256,
    max_files: 8,
    max_duration_secs: 3600,
  };
}

/** An interface's name, its loopback mark, and its description when that says more than the name. */
export function interfaceLabel(i: CaptureInterface): string {
  const described = i.description !== "" && !i.description.includes(i.name);
  return `${i.name}${i.loopback ? " (loopback)" : ""}${described ? ` — ${i.description}` : ""}`;
}

/** What a live capture needs on this machine, said under Start. */
export function captureRightsHint(platform: "linux" | "mac" | "windows"): string {
  if (platform === "linux") {
    return "Velmora drives your system’s own capture tool, dumpcap. On Linux it can capture when Velmora runs as root, or when your user is in the wireshark group, which lets dumpcap capture.";
  }
  return "Velmora drives your system’s own capture tool. You may be asked for an administrator password if the OS requires it.";
}

/** The first entry of the interface select. */
export function interfacePrompt(list: { isPending: boolean; isError: boolean; count: number }): string {
  if (list.isPending) return "Looking for interfaces…";
  if (list.isError) return "Interfaces unavailable";
  if (list.count === 0) return "No interfaces found";
  return "Choose an interface";
}

/** The second line of an open capture's entry in the sidebar. */
export function captureEntryDetail(c: Pick<CaptureSummary, "packets" | "bytes" | "findings">): string {
  const findings = c.findings > 0 ? ` · ${c.findings} findings` : "";
  return `${formatCount(c.packets)} packets · ${formatDecimalBytes(c.bytes)}${findings}`;
}

/** The right side of the recording status line. */
export function recordingProgress(status: LiveCaptureStatus | null, busy: boolean): string {
  if (busy) return "flushing";
  if (!status) return "…";
  return `${formatDecimalBytes(status.file_bytes)} · ${status.elapsed_secs}s`;
}

/** Ten seconds in and nothing written: the filter or the interface sees no traffic. */
export const nothingWrittenYet = (status: LiveCaptureStatus | null): boolean =>
  status !== null && status.elapsed_secs >= 10 && status.file_bytes === 0;
