import { describe, expect, it } from "vitest";
import type { LiveCaptureStatus } from "../api";
import {
  captureEntryDetail,
  captureStartRequest,
  findingsTabLabel,
  formatDecimalBytes,
  bytesPerLine,
  fieldValueText,
  hexDump,
  interfaceLabel,
  interfacePrompt,
  nothingWrittenYet,
  pageSpan,
  protocolColorClass,
  recordingProgress,
  retransmitText,
  rowTimeText,
  rttText,
  severityClass,
} from "./captureFormat";

const status = (elapsed_secs: number, file_bytes: number): LiveCaptureStatus => ({
  capture_id: "c1",
  state: "running",
  file_bytes,
  elapsed_secs,
  packets: null,
  error: null,
  reason: null,
});

describe("sizes and counts", () => {
  it.each<[number, string]>([
    [0, "0 B"],
    [999, "999 B"],
    [1000, "1.00 KB"],
    [1536, "1.54 KB"],
    [999_999, "1000.00 KB"],
    [1_234_567, "1.23 MB"],
    [1e9, "1.00 GB"],
    [2_500_000_000_000, "2500.00 GB"],
  ])("%d bytes read %s", (n, text) => {
    expect(formatDecimalBytes(n)).toBe(text);
  });

  it.each<[{ packets: number; bytes: number; findings: number }, string]>([
    [{ packets: 1_000_000, bytes: 86_000_000, findings: 0 }, "1,000,000 packets · 86.00 MB"],
    [{ packets: 12, bytes: 900, findings: 3 }, "12 packets · 900 B · 3 findings"],
  ])("an open capture's entry reads %j", (capture, text) => {
    expect(captureEntryDetail(capture)).toBe(text);
  });

  it("reads round trips, retransmissions, times and the findings tab", () => {
    expect([rttText(null), rttText(1234), rttText(50)]).toEqual(["–", "1.2ms", "0.1ms"]);
    expect([retransmitText(0), retransmitText(2.345)]).toEqual(["0.0%", "2.3%"]);
    expect(rowTimeText("2024-01-02 03:04:05.678901")).toBe("03:04:05.678901");
    expect([findingsTabLabel(0), findingsTabLabel(4)]).toEqual(["Findings", "Findings (4)"]);
  });
});

describe("field values", () => {
  it.each<[string, string, string]>([
    ["eth.type", "2048", "0x0800"],
    ["eth.type", "34525", "0x86dd"],
    ["vlan.etype", "2054", "0x0806"],
    ["eth.type", "0x0800", "0x0800"],
    ["ip.ttl", "64", "64"],
  ])("%s %s reads %s", (name, value, text) => {
    expect(fieldValueText(name, value)).toBe(text);
  });
});

describe("hexDump", () => {
  it("dumps a 60-byte packet as four lines, the last of 12 bytes with its text aligned", () => {
    const bytes = Array.from({ length: 60 }, (_, i) => (i < 16 ? 0x41 + i : i));
    const lines = hexDump(bytes).split("\n");
    expect(lines).toHaveLength(4);
    expect(lines[0]).toBe("0000  41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50  ABCDEFGHIJKLMNOP");
    expect(lines[3]).toBe("0030  30 31 32 33 34 35 36 37 38 39 3a 3b              0123456789:;");
    // The text column starts at one place on every line: after 4 + 2 + 47 + 2 characters.
    expect(lines.map((l, i) => l.length - (i < 3 ? 16 : 12))).toEqual([55, 55, 55, 55]);
  });

  it("narrows to 8 bytes a line where 16 would push the text column out of view", () => {
    const bytes = Array.from({ length: 10 }, (_, i) => 0x61 + i);
    expect(hexDump(bytes, 8).split("\n")).toEqual([
      "0000  61 62 63 64 65 66 67 68  abcdefgh",
      "0008  69 6a                    ij",
    ]);
  });

  it.each<[number, number]>([
    [80, 16],
    [71, 16],
    [70, 8],
    [39, 8],
    [38, 4],
    [0, 4],
  ])("fits %i columns with %i bytes a line", (columns, perLine) => {
    expect(bytesPerLine(columns)).toBe(perLine);
  });

  it.each<[number[], string]>([
    [[], ""],
    [[31, 32, 126, 127, 255], "0000  1f 20 7e 7f ff" + " ".repeat(47 - 14) + "  . ~.."],
  ])("dumps %j", (bytes, text) => {
    expect(hexDump(bytes)).toBe(text);
  });
});

describe("colours", () => {
  it.each<[string[], string]>([
    [["dns", "MDNS", "llmnr"], "text-violet-500"],
    [["tls", "SSL", "quic"], "text-green-600"],
    [["http", "ftp", "Telnet", "syslog"], "text-orange-500"],
    [["bgp", "ospf", "vrrp", "hsrp"], "text-sky-500"],
    [["arp", "dhcp", "lldp", "cdp", "stp"], "text-teal-500"],
    [["icmp", "ICMPv6", "snmp", "ntp", "radius", "tacacs"], "text-rose-500"],
    [["tcp", "UDP"], "text-muted-foreground"],
    [["sctp", "", "http2"], ""],
  ])("protocols %j share one colour", (names, className) => {
    expect(names.map(protocolColorClass)).toEqual(names.map(() => className));
  });

  it("marks high findings destructive, med amber and everything else muted", () => {
    expect(["high", "med", "low", "info", "other"].map(severityClass)).toEqual([
      "bg-destructive text-destructive-foreground",
      "bg-amber-500 text-white",
      "bg-muted text-muted-foreground",
      "bg-muted text-muted-foreground",
      "bg-muted text-muted-foreground",
    ]);
  });
});

describe("pageSpan", () => {
  it.each<[number, number, { label: string; previous: number | null; next: number | null }]>([
    [0, 300, { label: "1–300 of 650", previous: null, next: 300 }],
    [300, 300, { label: "301–600 of 650", previous: 0, next: 600 }],
    [600, 50, { label: "601–650 of 650", previous: 300, next: null }],
  ])("with 650 matches, the page at %d", (offset, rows, expected) => {
    expect(pageSpan(offset, rows, 650)).toEqual({ shown: true, ...expected });
  });

  it("hides the pager while one page holds every match and counts large totals with separators", () => {
    expect(pageSpan(0, 300, 300)).toMatchObject({ shown: false, next: null });
    expect(pageSpan(0, 0, 0)).toMatchObject({ shown: false, previous: null, next: null });
    expect(pageSpan(999_900, 100, 1_000_000)).toEqual({
      shown: true,
      label: "999901–1000000 of 1,000,000",
      previous: 999_600,
      next: null,
    });
  });

  it("never goes back below the first packet", () => {
    expect(pageSpan(150, 300, 1000).previous).toBe(0);
  });
});

describe("the live capture section", () => {
  it.each<[{ iface: string; filter: string; headersOnly: boolean }, { bpf: string | null; snaplen: number }]>([
    [
      { iface: "lo", filter: "", headersOnly: false },
      { bpf: null, snaplen: 262144 },
    ],
    [
      { iface: "lo", filter: "   ", headersOnly: true },
      { bpf: null, snaplen: 128 },
    ],
    [
      { iface: "lo", filter: " tcp port 443 ", headersOnly: false },
      { bpf: "tcp port 443", snaplen: 262144 },
    ],
  ])("starts %j", (input, expected) => {
    expect(captureStartRequest(input)).toEqual({
      interface: "lo",
      max_file_mb: 256,
      max_files: 8,
      max_duration_secs: 3600,
      ...expected,
    });
  });

  it.each<[{ isPending: boolean; isError: boolean; count: number }, string]>([
    [{ isPending: true, isError: false, count: 0 }, "Looking for interfaces…"],
    [{ isPending: false, isError: true, count: 0 }, "Interfaces unavailable"],
    [{ isPending: false, isError: false, count: 0 }, "No interfaces found"],
    [{ isPending: false, isError: false, count: 2 }, "Choose an interface"],
  ])("the interface select prompts %j with %s", (list, text) => {
    expect(interfacePrompt(list)).toBe(text);
  });

  it.each<[string, boolean, string, string]>([
    ["lo", true, "", "lo (loopback)"],
    ["lo", true, "lo (interface 1)", "lo (loopback)"],
    ["eth0", false, "eth0 (interface 2)", "eth0"],
    ["eth0", false, "uplink", "eth0 — uplink"],
  ])("names %s (loopback %s, described %j) once: %s", (name, loopback, description, label) => {
    expect(interfaceLabel({ name, description, up: true, loopback })).toBe(label);
  });

  it.each<[LiveCaptureStatus | null, boolean, string]>([
    [null, false, "…"],
    [status(12, 1536), false, "1.54 KB · 12s"],
    [status(12, 1536), true, "flushing"],
  ])("reads the progress of %j (busy %s)", (s, busy, text) => {
    expect(recordingProgress(s, busy)).toBe(text);
  });

  it.each<[LiveCaptureStatus | null, boolean]>([
    [status(12, 0), true],
    [status(10, 0), true],
    [status(9, 0), false],
    [status(12, 100), false],
    [null, false],
  ])("warns of nothing written for %j: %s", (s, warns) => {
    expect(nothingWrittenYet(s)).toBe(warns);
  });
});
