// The capture's analysis beside its packets: findings with the filters that
// show their evidence, the digest, the top conversations and the protocol mix.
import { useQuery } from "@tanstack/react-query";
import { useState, type ReactNode } from "react";
import { commandClient, queryKeys } from "../api";
import { cn } from "../lib/cn";
import {
  findingsTabLabel,
  formatCount,
  formatDecimalBytes,
  retransmitText,
  rttText,
  severityClass,
} from "./captureFormat";
import { keptQuery } from "./keptQuery";
import { Tabs, TabsContent, TabsList, TabsTrigger } from "../components/ui/tabs";

const NO_FINDINGS =
  "No findings. Velmora checked for MTU black holes, retransmission rates, zero-window stalls, refused and unanswered connections, duplicate addresses, DNS and TLS failures, and capture quality.";

function SideTab({ value, children }: { value: string; children: ReactNode }) {
  return (
    <TabsTrigger
      value={value}
      data-testid={`pcap-side-tab-${value}`}
      className="border-b-2 border-transparent px-2.5 py-1.5 text-xs text-muted-foreground data-[state=active]:border-primary data-[state=active]:text-foreground"
    >
      {children}
    </TabsTrigger>
  );
}

function Findings({
  captureId,
  active,
  onUseFilter,
}: {
  captureId: string;
  active: boolean;
  onUseFilter(filter: string): void;
}) {
  const findings = useQuery({
    queryKey: queryKeys.pcapFindings(captureId),
    queryFn: () => commandClient.pcapFindings(captureId),
    enabled: active,
    ...keptQuery,
  });
  const list = findings.data ?? [];
  if (findings.isSuccess && list.length === 0) {
    return <p className="p-3 text-xs text-muted-foreground">{NO_FINDINGS}</p>;
  }
  return (
    <ul className="flex flex-col gap-2 p-2">
      {list.map((f, i) => (
        <li key={`${f.rule}-${i}`} data-testid={`pcap-finding-${i}`} className="rounded-md border p-2 text-xs">
          <div className="flex items-start gap-2">
            <span
              className={cn(
                "shrink-0 rounded px-1.5 py-0.5 text-[10px] font-semibold uppercase",
                severityClass(f.severity),
              )}
            >
              {f.severity.toUpperCase()}
            </span>
            <span className="leading-5">{f.detail}</span>
          </div>
          {f.filter !== null ? (
            <button
              type="button"
              data-testid={`pcap-finding-filter-${i}`}
              onClick={() => onUseFilter(f.filter!)}
              className="mt-1.5 break-all text-left font-mono text-[11px] text-primary hover:underline"
            >
              show me → {f.filter}
            </button>
          ) : null}
        </li>
      ))}
    </ul>
  );
}

function Overview({ captureId, active }: { captureId: string; active: boolean }) {
  const digest = useQuery({
    queryKey: queryKeys.pcapOverview(captureId),
    queryFn: () => commandClient.pcapOverview(captureId),
    enabled: active,
    ...keptQuery,
  });
  return (
    <pre data-testid="pcap-overview" className="overflow-x-auto whitespace-pre p-3 font-mono text-xs leading-5">
      {digest.data ?? "…"}
    </pre>
  );
}

const cell = "px-2 py-1";

function Conversations({ captureId, active }: { captureId: string; active: boolean }) {
  const flows = useQuery({
    queryKey: queryKeys.pcapFlows(captureId),
    queryFn: () => commandClient.pcapConversations(captureId, "bytes", 100),
    enabled: active,
    ...keptQuery,
  });
  return (
    <table data-testid="pcap-conversations" className="w-full font-mono text-xs">
      <thead className="text-left text-[11px] text-muted-foreground">
        <tr>
          <th className={cell}>endpoints</th>
          <th className={cn(cell, "text-right")}>bytes</th>
          <th className={cn(cell, "text-right")}>pkts</th>
          <th className={cn(cell, "text-right")}>rtt</th>
          <th className={cn(cell, "text-right")}>retx</th>
        </tr>
      </thead>
      <tbody>
        {(flows.data ?? []).map((f) => (
          <tr key={f.flow_id} className="border-t">
            <td className={cn(cell, "break-all")}>{f.endpoints}</td>
            <td className={cn(cell, "text-right")}>{formatDecimalBytes(f.bytes)}</td>
            <td className={cn(cell, "text-right")}>{formatCount(f.packets)}</td>
            <td className={cn(cell, "text-right")}>{rttText(f.rtt_p50_us)}</td>
            <td className={cn(cell, "text-right")}>{retransmitText(f.retransmit_pct)}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

function Protocols({ captureId, active }: { captureId: string; active: boolean }) {
  const protos = useQuery({
    queryKey: queryKeys.pcapProtos(captureId),
    queryFn: () => commandClient.pcapProtocolTree(captureId),
    enabled: active,
    ...keptQuery,
  });
  return (
    <table data-testid="pcap-protocols" className="w-full font-mono text-xs">
      <tbody>
        {(protos.data ?? []).map(([name, packets, bytes]) => (
          <tr key={name} data-protocol={name} className="border-t">
            <td className={cell}>{name.toUpperCase()}</td>
            <td className={cn(cell, "text-right")}>{formatCount(packets)}</td>
            <td className={cn(cell, "text-right")}>{formatDecimalBytes(bytes)}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

export function CaptureSidePanel({
  captureId,
  active,
  onUseFilter,
}: {
  captureId: string;
  active: boolean;
  onUseFilter(filter: string): void;
}) {
  const [tab, setTab] = useState("findings");
  const findings = useQuery({
    queryKey: queryKeys.pcapFindings(captureId),
    queryFn: () => commandClient.pcapFindings(captureId),
    enabled: active,
    ...keptQuery,
  });
  const content = "min-h-0 flex-1 overflow-auto outline-none";
  return (
    <Tabs
      value={tab}
      onValueChange={setTab}
      data-testid="pcap-side-panel"
      className="flex h-full min-h-0 flex-col border-l"
    >
      <TabsList aria-label="Capture analysis" className="flex shrink-0 border-b">
        <SideTab value="findings">{findingsTabLabel(findings.data?.length ?? 0)}</SideTab>
        <SideTab value="overview">Overview</SideTab>
        <SideTab value="conversations">Conversations</SideTab>
        <SideTab value="protocols">Protocols</SideTab>
      </TabsList>
      <TabsContent value="findings" className={content}>
        <Findings captureId={captureId} active={active} onUseFilter={onUseFilter} />
      </TabsContent>
      <TabsContent value="overview" className={content}>
        <Overview captureId={captureId} active={active} />
      </TabsContent>
      <TabsContent value="conversations" className={content}>
        <Conversations captureId={captureId} active={active} />
      </TabsContent>
      <TabsContent value="protocols" className={content}>
        <Protocols captureId={captureId} active={active} />
      </TabsContent>
    </Tabs>
  );
}
