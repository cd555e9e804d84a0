import { shortcutText } from "../shortcuts";
import { useMutation, useQueryClient } from "@tanstack/react-query";
import type { ReactNode } from "react";
import {
  commandClient,
  queryKeys,
  useAgentChatSettings,
  type AgentChatSettings,
  type AgentChatSettingsInput,
} from "../../api";
import { Button } from "../../components/ui/button";
import { SwitchButton } from "../../components/ui/switch-button";
import { errorText } from "../../lib/errorText";
import { toastError } from "../../lib/toast";
import { useAppStore } from "../../stores/appStore";
import { pickFolder } from "./pickFolder";
import { SettingsRow } from "./SettingsRow";

/** What the backend receives: every value, the folders as configured rather than in effect. */
export function agentChatInput(s: AgentChatSettings, change: Partial<AgentChatSettingsInput>): AgentChatSettingsInput {
  return {
    persistHistory: s.persist_history,
    historyDir: s.history_dir_configured,
    saveToFile: s.save_to_file,
    saveDir: s.save_dir_configured,
    ...change,
  };
}

export function AgentChatTab() {
  const queryClient = useQueryClient();
  const sendOnEnter = useAppStore((s) => s.preferences.chatSendOnEnter);
  const setSendOnEnter = useAppStore((s) => s.setChatSendOnEnter);
  const settings = useAgentChatSettings("always");
  const change = useMutation({
    mutationFn: (input: AgentChatSettingsInput) => commandClient.setAgentChatSettings(input),
    onSuccess: () => {
      void queryClient.invalidateQueries({ queryKey: queryKeys.agentChatSettings });
      void queryClient.invalidateQueries({ queryKey: queryKeys.chats });
    },
    onError: (err) => toastError("Couldn't update Agent Chat settings", { description: errorText(err) }),
  });
  const s = settings.data;
  const busy = change.isPending || !s;
  const apply = (c: Partial<AgentChatSettingsInput>) => {
    if (change.isPending || !s) return;
    change.mutate(agentChatInput(s, c));
  };
  const choose = async (key: "historyDir" | "saveDir") => {
    const folder = await pickFolder("Couldn't open the folder picker");
    if (folder !== null) apply({ [key]: folder });
  };

  return (
    <div data-testid="agent-chat-tab" className="flex flex-col gap-3">
      <SettingsRow
        title="Press Enter to send"
        help={
          <>
            When <strong>on</strong> (default), Enter sends your message and Shift+Enter inserts a new line. When{" "}
            <strong>off</strong>, Enter inserts a new line and only {shortcutText("Mod+Enter")} sends — handy for long,
            hand-typed multi-line prompts. {shortcutText("Mod+Enter")} always sends in either mode.
          </>
        }
      >
        <SwitchButton
          checked={sendOnEnter !== false}
          onToggle={() => setSendOnEnter(sendOnEnter === false)}
          label="Press Enter to send"
          testId="agent-chat-send-on-enter"
        />
      </SettingsRow>
      <ChatFeatureCard
        title="Keep chat history"
        description={
          <>
            <strong>Off by default.</strong> When on, each chat's transcript is saved to the folder below after every
            turn — turns you stop midway included — and your open chats come back after a restart. Restored chats always
            start with fresh approval state: command auto-approvals, device scopes, and API auto-approve never persist.
            Transcripts pass Velmora's redaction filter again at the write boundary. Closing a chat deletes its file;
            turning this off stops new writes and leaves existing files in place.
          </>
        }
        on={s?.persist_history ?? false}
        switchVar="VELMORA_AGENT_CHAT_PERSIST_HISTORY"
        switchPinned={s?.persist_history_env_override ?? false}
        folder={s?.history_dir ?? ""}
        configuredFolder={s?.history_dir_configured ?? null}
        folderError={s?.history_dir_error ?? null}
        folderVar="VELMORA_AGENT_CHAT_HISTORY_DIR"
        folderPinned={s?.history_dir_env_override ?? false}
        busy={busy}
        onToggle={() => s && apply({ persistHistory: !s.persist_history })}
        onChoose={() => void choose("historyDir")}
        onReset={() => apply({ historyDir: null })}
        testIdPrefix="agent-chat-history"
      />
      <ChatFeatureCard
        title="Save code blocks to file"
        description={
          <>
            <strong>Off by default.</strong> When on, every code block the AI writes gets a Save button. Saving always
            opens the system save dialog — you pick the destination each time (it starts at the folder below), and the
            AI itself has no way to write files: the button click is the entire authority.
          </>
        }
        on={s?.save_to_file ?? false}
        switchVar="VELMORA_AGENT_CHAT_SAVE_TO_FILE"
        switchPinned={s?.save_to_file_env_override ?? false}
        folder={s?.save_dir ?? ""}
        configuredFolder={s?.save_dir_configured ?? null}
        folderError={s?.save_dir_error ?? null}
        folderVar="VELMORA_AGENT_CHAT_SAVE_DIR"
        folderPinned={s?.save_dir_env_override ?? false}
        busy={busy}
        onToggle={() => s && apply({ saveToFile: !s.save_to_file })}
        onChoose={() => void choose("saveDir")}
        onReset={() => apply({ saveDir: null })}
        testIdPrefix="agent-chat-save"
      />
    </div>
  );
}

function ChatFeatureCard(props: {
  title: string;
  description: ReactNode;
  on: boolean;
  switchVar: string;
  switchPinned: boolean;
  folder: string;
  configuredFolder: string | null;
  folderError: string | null;
  folderVar: string;
  folderPinned: boolean;
  busy: boolean;
  onToggle(): void;
  onChoose(): void;
  onReset(): void;
  testIdPrefix: string;
}) {
  const p = props.testIdPrefix;
  const mono = (text: string) => <code className="font-mono text-foreground">{text}</code>;
  return (
    <SettingsRow
      testId={p}
      title={props.title}
      help={props.description}
      below={
        <div className="mt-3 flex flex-col gap-2 text-xs">
          <div className="flex items-center gap-2">
            <span
              data-testid={`${p}-dir`}
              title={props.folder}
              className="min-w-0 flex-1 truncate rounded-md border bg-muted/40 px-2 py-1 font-mono"
            >
              {props.folder === "" ? "Loading…" : props.folder}
            </span>
            <Button
              size="sm"
              variant="outline"
              data-testid={`${p}-dir-choose`}
              disabled={props.busy || props.folderPinned}
              onClick={props.onChoose}
            >
              Choose…
            </Button>
            <Button
              size="sm"
              variant="ghost"
              data-testid={`${p}-dir-reset`}
              disabled={props.busy || props.folderPinned || props.configuredFolder === null}
              onClick={props.onReset}
            >
              Reset
            </Button>
          </div>
          {props.folderError ? (
            <p data-testid={`${p}-dir-error`} className="text-red-600 dark:text-red-400">
              This folder can't be used, so the feature is inactive until it's fixed: {props.folderError}
            </p>
          ) : null}
          {props.switchPinned ? (
            <p className="text-muted-foreground">Set by {mono(props.switchVar)} — unset it to manage this here.</p>
          ) : null}
          {props.folderPinned ? (
            <p className="text-muted-foreground">
              Folder set by {mono(props.folderVar)} — unset it to choose one here.
            </p>
          ) : null}
        </div>
      }
    >
      <SwitchButton
        checked={props.on}
        disabled={props.busy || props.switchPinned}
        onToggle={props.onToggle}
        label={props.title}
        testId={`${p}-toggle`}
      />
    </SettingsRow>
  );
}
