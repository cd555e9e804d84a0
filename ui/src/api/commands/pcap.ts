import type {
  CaptureInterface,
  CaptureStartRequest,
  CaptureSummary,
  Finding,
  FlowRow,
  PacketRows,
  ProtocolLayer,
  ProtocolTreeRow,
} from "../types";
import { run, type Invoke } from "./run";

export const pcapCommands = (invoke: Invoke) => ({
  pcapOpenFile: (path: string) => invoke<CaptureSummary>("pcap_open_file", { path }),
  pcapListOpen: () => invoke<CaptureSummary[]>("pcap_list_open", {}),
  pcapClose: (captureId: string) => invoke<unknown>("pcap_close", { captureId }),
  pcapRows: (captureId: string, filter: string | null, offset: number, limit: number) =>
    invoke<PacketRows>("pcap_rows", { captureId, filter, offset, limit }),
  pcapPacketDetail: (captureId: string, number: number) =>
    invoke<ProtocolLayer[]>("pcap_packet_detail", { captureId, number }),
  /** The packet's bytes as numbers 0 to 255. */
  pcapPacketBytes: (captureId: string, number: number) =>
    invoke<number[]>("pcap_packet_bytes", { captureId, number }),
  pcapConversations: (captureId: string, by: string, limit: number) =>
    invoke<FlowRow[]>("pcap_conversations", { captureId, by, limit }),
  pcapFindings: (captureId: string) => invoke<Finding[]>("pcap_findings", { captureId }),
  pcapProtocolTree: (captureId: string) =>
    invoke<ProtocolTreeRow[]>("pcap_protocol_tree", { captureId }),
  /** The capture's digest, one text. */
  pcapOverview: (captureId: string) => invoke<string>("pcap_overview", { captureId }),
  /** Resolves when the display filter compiles; rejects with the compiler's text. */
  pcapValidateFilter: (expr: string) => run(invoke, "pcap_validate_filter", { expr }),
  pcapListInterfaces: () => invoke<CaptureInterface[]>("pcap_list_interfaces", {}),
  pcapOpenCapturesDir: () => invoke<unknown>("pcap_open_captures_dir", {}),
  pcapCapturesDir: () => invoke<string>("pcap_captures_dir", {}),
  pcapConfiguredDir: () => invoke<string | null>("pcap_configured_dir", {}),
  setPcapDir: (dir: string | null) => invoke<unknown>("set_pcap_dir", { dir }),
  /** The live capture's id, which keys its status events and the stop. */
  pcapCaptureStart: (request: CaptureStartRequest) =>
    invoke<string>("pcap_capture_start", { request }),
  pcapCaptureStop: (captureId: string) =>
    invoke<CaptureSummary>("pcap_capture_stop", { captureId }),
});
