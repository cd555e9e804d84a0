// Which models a chat may use and which devices its agent may see.
import type { EndpointStatus, LocalModelsStatus } from "../api";
import type { WorkspaceTab } from "../stores/appStore";

export type ModelLevel = "easy" | "medium" | "advanced";

export const CLOUD_MODELS: readonly { id: string; level: ModelLevel; name: string }[] = [
  { id: "claude-haiku-4-5-20251001", level: "easy", name: "Haiku 4.5" },
  { id: "gpt-5.6-luna", level: "easy", name: "GPT-5.6 Luna" },
  { id: "gpt-5.4-mini", level: "easy", name: "GPT-5.4 mini" },
  { id: "claude-sonnet-5", level: "medium", name: "Sonnet 5" },
  { id: "claude-sonnet-4-6", level: "medium", name: "Sonnet 4.6" },
  { id: "gpt-5.6-terra", level: "medium", name: "GPT-5.6 Terra" },
  { id: "gpt-5.5", level: "medium", name: "GPT-5.5" },
  { id: "claude-opus-5", level: "advanced", name: "Opus 5" },
  { id: "claude-opus-4-8", level: "advanced", name: "Opus 4.8" },
  { id: "gpt-5.6-sol", level: "advanced", name: "GPT-5.6 Sol" },
];

export const LEVELS: readonly { level: ModelLevel; heading: string }[] = [
  { level: "easy", heading: "Easy — fast & cheap" },
  { level: "medium", heading: "Medium — balanced" },
  { level: "advanced", heading: "Advanced — deep reasoning" },
];

export const cloudModelName = (id: string): string => CLOUD_MODELS.find((m) => m.id === id)?.name ?? id;

export interface LocalModelOption {
  id: string;
  label: string;
  verified: boolean;
}

export const isLocalModel = (id: string): boolean => id.startsWith("ollama:") || id.startsWith("endpoint:");

/** The built-in server's tool-capable models first, then each reachable endpoint's. */
export function buildLocalModelOptions(
  server: LocalModelsStatus | undefined,
  endpoints: readonly EndpointStatus[] | undefined,
): LocalModelOption[] {
  const options: LocalModelOption[] = [];
  if (server?.reachable) {
    for (const m of server.models) {
      if (m.tools_capable) options.push({ id: m.id, label: `${m.name} · local`, verified: true });
    }
  }
  for (const e of endpoints ?? []) {
    if (!e.reachable) continue;
    for (const m of e.models) {
      if (m.tools_capable === false) continue;
      options.push({ id: m.id, label: `${m.name} · ${e.name}`, verified: m.tools_capable === true });
    }
  }
  return options;
}

export const defaultModel = (cloud: readonly string[], local: readonly LocalModelOption[]): string | null =>
  cloud[0] ?? local[0]?.id ?? null;

/** The model a chat must move to, when its local model went away; null: it stays. */
export function replacementModel(
  current: string,
  localLoaded: boolean,
  local: readonly LocalModelOption[],
  fallback: string | null,
): string | null {
  if (!isLocalModel(current) || !localLoaded || local.some((o) => o.id === current)) return null;
  return fallback !== null && fallback !== current ? fallback : null;
}

/** The device the agent knows a tab's session by: a console's cable, an API tab's controller, else the tab's device. */
function agentDeviceOf(s: WorkspaceTab): string {
  if (s.kind === "api") return s.apiSessionId;
  return (s.kind === "terminal" ? s.agentDeviceId : undefined) ?? s.deviceId;
}

/** The devices of live terminal tabs, each once, in tab order. */
export function connectedDevices(sessions: readonly WorkspaceTab[]): string[] {
  const out: string[] = [];
  for (const s of sessions) {
    if (s.ended || (s.kind === "terminal" && s.terminal === "local") || s.kind === "files") continue;
    const id = agentDeviceOf(s);
    if (!out.includes(id)) out.push(id);
  }
  return out;
}

/** The connected devices, then scoped ones that are no longer connected. */
export function listedDevices(connected: readonly string[], scope: readonly string[] | null): string[] {
  return [...connected, ...(scope ?? []).filter((id) => !connected.includes(id))];
}

/** The scope after one device's box was clicked. */
export function toggleScope(scope: readonly string[] | null, listed: readonly string[], device: string): string[] {
  if (scope === null) return listed.filter((id) => id !== device);
  return scope.includes(device) ? scope.filter((id) => id !== device) : [...scope, device];
}
