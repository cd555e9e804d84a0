import { MonitorSmartphone, ShieldCheck } from "lucide-react";
import { commandClient } from "../api";
import { Button } from "../components/ui/button";
import { Popover, PopoverContent, PopoverTrigger } from "../components/ui/popover";
import {
  Select,
  SelectContent,
  SelectGroup,
  SelectItem,
  SelectLabel,
  SelectTrigger,
  SelectValue,
} from "../components/ui/select";
import { useAppStore, type ChatTab } from "../stores/appStore";
import { changeChatModel, changeChatScope } from "./chatActions";
import { CLOUD_MODELS, LEVELS, cloudModelName, connectedDevices, listedDevices, toggleScope } from "./chatModels";
import type { ChatModels } from "./useChatModels";

export function ChatModelPicker({ chat, models }: { chat: ChatTab; models: ChatModels }) {
  const cloud = models.cloudUsable ? models.cloud : [];
  const local = models.localUsable ? models.local : [];
  const known = cloud.includes(chat.model) || local.some((o) => o.id === chat.model);
  return (
    <Select value={chat.model} onValueChange={(model) => changeChatModel(chat.chatId, model)}>
      <SelectTrigger data-testid="chat-model-picker" aria-label="Model" className="h-7 w-40 text-xs">
        <SelectValue placeholder="Model" />
      </SelectTrigger>
      <SelectContent className="w-64">
        {LEVELS.map(({ level, heading }) => {
          const ids = cloud.filter((id) => CLOUD_MODELS.find((m) => m.id === id)?.level === level);
          if (ids.length === 0) return null;
          return (
            <SelectGroup key={level} data-testid={`chat-model-group-${level}`}>
              <SelectLabel>{heading}</SelectLabel>
              {ids.map((id) => (
                <SelectItem key={id} value={id}>
                  {cloudModelName(id)}
                </SelectItem>
              ))}
            </SelectGroup>
          );
        })}
        {local.length > 0 ? (
          <SelectGroup data-testid="chat-model-group-local">
            <SelectLabel>Local — your hardware</SelectLabel>
            {local.map((o) => (
              <SelectItem key={o.id} value={o.id}>
                {o.label}
                {o.verified ? "" : " (tools unverified)"}
              </SelectItem>
            ))}
          </SelectGroup>
        ) : null}
        {!known ? (
          <SelectItem value={chat.model} className="hidden">
            {cloudModelName(chat.model)}
          </SelectItem>
        ) : null}
      </SelectContent>
    </Select>
  );
}

export function ChatScopePicker({ chat }: { chat: ChatTab }) {
  const sessions = useAppStore((s) => s.sessions);
  const scope = chat.scopedDeviceIds;
  const connected = connectedDevices(sessions);
  const listed = listedDevices(connected, scope);
  return (
    <Popover>
      <PopoverTrigger asChild>
        <Button
          variant="outline"
          size="xs"
          data-testid="chat-scope-trigger"
          title="Devices this chat's AI can see and act on"
          className="h-7"
        >
          <MonitorSmartphone />
          {scope === null ? "All devices" : `${scope.length} of ${listed.length} devices`}
        </Button>
      </PopoverTrigger>
      <PopoverContent align="end" className="w-64 p-2 text-xs" data-testid="chat-scope-popover">
        <div className="px-1 pb-2 font-medium">Devices in this chat</div>
        {listed.length === 0 ? (
          <p className="px-1 pb-2 text-muted-foreground">No connected devices — open a session first.</p>
        ) : (
          <ul className="max-h-64 overflow-y-auto">
            {listed.map((id) => (
              <li key={id}>
                <label className="flex items-center gap-2 rounded px-1 py-1 hover:bg-accent">
                  <input
                    type="checkbox"
                    data-testid={`chat-scope-device-${id}`}
                    checked={scope === null || scope.includes(id)}
                    onChange={() => void changeChatScope(chat.chatId, toggleScope(scope, listed, id))}
                  />
                  <span className="font-mono">{id}</span>
                  {connected.includes(id) ? null : (
                    <span className="ml-auto rounded bg-muted px-1 text-[10px] text-muted-foreground">
                      disconnected
                    </span>
                  )}
                </label>
              </li>
            ))}
          </ul>
        )}
        {scope !== null && scope.length === 0 ? (
          <p data-testid="chat-scope-empty-warning" className="px-1 py-1 text-amber-700 dark:text-amber-300">
            The AI can't see any sessions in this chat.
          </p>
        ) : null}
        <div className="mt-2 flex gap-2 border-t pt-2">
          <Button
            size="xs"
            variant="outline"
            data-testid="chat-scope-all"
            onClick={() => void changeChatScope(chat.chatId, null)}
          >
            All devices
          </Button>
          <Button
            size="xs"
            variant="outline"
            data-testid="chat-scope-none"
            onClick={() => void changeChatScope(chat.chatId, [])}
          >
            None
          </Button>
        </div>
      </PopoverContent>
    </Popover>
  );
}

export function AutoApproveGetsToggle({ chat }: { chat: ChatTab }) {
  const setAuto = useAppStore((s) => s.setChatAutoApproveGets);
  if (!chat.autoApproveGets) return null;
  return (
    <button
      type="button"
      data-testid="chat-auto-approve-toggle"
      title="Auto-approving the agent's read-only GETs — click to require per-call approval again"
      onClick={() =>
        commandClient.chatSetAutoApproveGets(chat.chatId, false).then(
          () => setAuto(chat.chatId, false),
          () => {},
        )
      }
      className="flex h-6 items-center gap-1 rounded-full border border-emerald-500/40 bg-emerald-500/10 px-2 text-[11px] text-emerald-700 dark:text-emerald-300"
    >
      <ShieldCheck className="size-3" /> Auto-GET
    </button>
  );
}
