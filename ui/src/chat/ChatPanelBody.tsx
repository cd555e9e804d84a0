// What the open chat panel holds: whether chatting is possible at all, then
// the chat tabs and one view per chat.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { CloudOff, Loader2, LogIn } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { commandClient, queryKeys, useAgentChatSettings, useCloudMe, useNetworkState, type NetworkState } from "../api";
import { Button } from "../components/ui/button";
import { pageActionContext } from "../frame/actionContext";
import { isSignInError } from "../lib/account";
import { toastInfo } from "../lib/toast";
import { appStore, useAppStore } from "../stores/appStore";
import { changeChatModel, createChat, restoreChats } from "./chatActions";
import { replacementModel } from "./chatModels";
import { AutoApproveGetsToggle, ChatModelPicker, ChatScopePicker } from "./ChatHeaderControls";
import { ChatTabStrip } from "./ChatTabStrip";
import { ChatView } from "./ChatView";
import { useChatModels } from "./useChatModels";

/**
 * When the network comes back, the account and model answers given while it
 * was away are asked again, so that a chat that went offline recovers.
 */
function useRecoverOnReconnect(network: NetworkState) {
  const queryClient = useQueryClient();
  const previous = useRef(network);
  useEffect(() => {
    const was = previous.current;
    previous.current = network;
    if (was === "disconnected" && network === "connected") {
      for (const queryKey of [queryKeys.cloudMe, queryKeys.localModelsStatus, queryKeys.localEndpointsStatus]) {
        void queryClient.invalidateQueries({ queryKey });
      }
    }
  }, [network, queryClient]);
}

/** The model picker, device scope and Auto-GET pill of the active chat. */
export function ChatHeaderControls() {
  const models = useChatModels();
  const chat = useAppStore((s) => s.chats.find((c) => c.chatId === s.activeChatId));
  if (!chat || !(models.cloudUsable || models.localUsable)) return null;
  return (
    <div className="flex min-w-0 items-center gap-1">
      <ChatModelPicker chat={chat} models={models} />
      <ChatScopePicker chat={chat} />
      <AutoApproveGetsToggle chat={chat} />
    </div>
  );
}

export function ChatPanelBody() {
  const account = useCloudMe();
  const network = useNetworkState();
  useRecoverOnReconnect(network);
  const models = useChatModels();
  const openSigninDialog = useAppStore((s) => s.openSigninDialog);
  const signInError = account.isError && isSignInError(account.error);
  const accountError = account.isError && !signInError;
  const offline = network === "disconnected";
  const usable = models.cloudUsable || models.localUsable;

  if (!usable && (offline || accountError)) return <OfflineState />;
  if (signInError) {
    return (
      <div className="flex h-full flex-col items-center justify-center gap-3 p-8 text-center">
        <p className="text-sm text-muted-foreground">Sign in to Velmora Cloud to chat with the agent.</p>
        <Button size="sm" onClick={openSigninDialog}>
          <LogIn /> Sign in
        </Button>
      </div>
    );
  }
  if (!usable && account.isPending) {
    return <div className="flex h-full items-center justify-center p-8 text-sm text-muted-foreground">Loading account…</div>;
  }
  return <Chats models={models} localOnly={offline || accountError} />;
}

function OfflineState() {
  const [checking, setChecking] = useState(false);
  return (
    <div data-testid="chat-offline-state" className="flex h-full flex-col items-center justify-center gap-2 p-8 text-center">
      <CloudOff className="size-6 text-muted-foreground" />
      <h3 className="text-sm font-semibold">Offline</h3>
      <p className="max-w-[18rem] text-xs text-muted-foreground">
        Velmora Cloud is unreachable. Chat is unavailable, but your SSH sessions still work.
      </p>
      <Button
        variant="outline"
        size="sm"
        disabled={checking}
        onClick={() => {
          setChecking(true);
          commandClient.networkState().finally(() => setChecking(false)).catch(() => {});
        }}
      >
        {checking ? <Loader2 className="animate-spin" /> : null}
        {checking ? "Checking..." : "Retry connection"}
      </Button>
    </div>
  );
}

function Chats({ models, localOnly }: { models: ReturnType<typeof useChatModels>; localOnly: boolean }) {
  const chats = useAppStore((s) => s.chats);
  const activeChatId = useAppStore((s) => s.activeChatId);
  const setDefaultChatModel = useAppStore((s) => s.setDefaultChatModel);
  const creating = useRef(false);
  const list = useQuery({
    queryKey: queryKeys.chats,
    queryFn: () => commandClient.chatList(),
    staleTime: Number.POSITIVE_INFINITY,
    refetchOnWindowFocus: false,
  });
  const snippets = useAgentChatSettings();
  const usable = models.cloudUsable || models.localUsable;
  const known = list.isError ? [] : list.data;

  useEffect(() => {
    pageActionContext.createChat = (model) => void createChat(model);
    return () => {
      pageActionContext.createChat = undefined;
    };
  }, []);
  useEffect(() => {
    if (models.defaultModel !== null) setDefaultChatModel(models.defaultModel);
  }, [models.defaultModel, setDefaultChatModel]);
  useEffect(() => {
    if (known === undefined) return;
    restoreChats(known);
    if (usable && !creating.current && models.defaultModel !== null && appStore.getState().chats.length === 0) {
      creating.current = true;
      void createChat(models.defaultModel).finally(() => {
        creating.current = false;
      });
    }
  }, [known, usable, models.defaultModel]);

  // A chat whose local model went away moves to the default model.
  const active = chats.find((c) => c.chatId === activeChatId);
  useEffect(() => {
    if (!active) return;
    const next = replacementModel(active.model, models.localLoaded, models.local, models.defaultModel);
    if (next !== null) {
      changeChatModel(active.chatId, next);
      toastInfo("That local model isn't available right now. Switched models.");
    }
  }, [active, models.localLoaded, models.local, models.defaultModel]);

  return (
    <div className="flex h-full min-h-0 flex-col">
      {localOnly ? (
        <div data-testid="chat-local-only-banner" className="border-b bg-amber-500/10 px-3 py-1.5 text-xs text-amber-800 dark:text-amber-200">
          Cloud unreachable — chatting with local models only.
        </div>
      ) : null}
      <ChatTabStrip />
      {chats.map((c) => (
        <ChatView key={c.chatId} chatId={c.chatId} active={c.chatId === activeChatId} canSave={snippets.data?.save_to_file === true} />
      ))}
    </div>
  );
}
