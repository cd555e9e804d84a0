// What the open chat panel holds: whether chatting is possible at all, then
// the chat tabs and one view per chat.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { CloudOff, Cpu, Loader2, LogIn, MessageSquareOff, RefreshCw } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import {
  commandClient,
  queryKeys,
  useAgentChatSettings,
  useCloudMe,
  useNetworkState,
  type ChatSummary,
  type NetworkState,
} from "../api";
import { Button } from "../components/ui/button";
import { pageActionContext } from "../frame/actionContext";
import { isKeychainError, isSignInError } from "../lib/account";
import { rejectionText } from "../lib/errorText";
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
  const signInError = account.isError && isSignInError(account.error);
  const keychainError = account.isError && isKeychainError(account.error);
  const accountError = account.isError && !signInError && !keychainError;
  const offline = network === "disconnected";
  const usable = models.cloudUsable || models.localUsable;

  if (usable) {
    let banner: string | null = null;
    if (!models.cloudUsable && (offline || accountError))
      banner = "Velmora Cloud unreachable — chatting with local models only.";
    else if (!models.cloudUsable && (signInError || keychainError))
      banner = "Not signed in — chatting with local models only.";
    return <Chats models={models} banner={banner} />;
  }
  if (account.isPending && !offline) {
    return (
      <div className="flex h-full items-center justify-center p-8 text-sm text-muted-foreground">Loading account…</div>
    );
  }
  return (
    <NoModelState offline={offline || accountError} keychain={keychainError} signedIn={account.data !== undefined} />
  );
}

/** What the user can do when no model is available: sign in, or set up local models. */
function NoModelState({ offline, keychain, signedIn }: { offline: boolean; keychain: boolean; signedIn: boolean }) {
  const queryClient = useQueryClient();
  const openSigninDialog = useAppStore((s) => s.openSigninDialog);
  const openSettingsDialog = useAppStore((s) => s.openSettingsDialog);
  const [checking, setChecking] = useState(false);
  const [outcome, setOutcome] = useState<string | null>(null);
  const retry = async () => {
    setChecking(true);
    setOutcome(null);
    const [network] = await Promise.allSettled([
      commandClient.networkState(),
      ...[
        queryKeys.cloudMe,
        queryKeys.localModelsSettings,
        queryKeys.localModelsStatus,
        queryKeys.localEndpointsStatus,
      ].map((queryKey) => queryClient.refetchQueries({ queryKey })),
    ]);
    setChecking(false);
    const account = queryClient.getQueryState(queryKeys.cloudMe);
    if (network.status === "fulfilled" && network.value === "disconnected") {
      setOutcome("Velmora Cloud is still unreachable.");
    } else if (account?.status === "error" && !isSignInError(account.error)) {
      setOutcome(`Velmora Cloud did not answer: ${rejectionText(account.error)}`);
    } else {
      setOutcome("Velmora Cloud is reachable again.");
    }
  };
  return (
    <div data-testid="chat-no-model" className="flex h-full flex-col items-center justify-center gap-3 p-8 text-center">
      {offline ? (
        <CloudOff className="size-6 text-muted-foreground" />
      ) : (
        <MessageSquareOff className="size-6 text-muted-foreground" />
      )}
      <h3 className="text-sm font-semibold">{offline ? "Velmora Cloud is unreachable" : "No model to chat with"}</h3>
      <p className="max-w-[20rem] text-xs text-muted-foreground">
        Chat with the agent through your Velmora Cloud account, or with a model on your own hardware: turn on local
        models and add one in Settings → Local models. Your SSH sessions work either way.
      </p>
      <div className="flex flex-wrap justify-center gap-2">
        {!signedIn && !keychain ? (
          <Button size="sm" onClick={openSigninDialog}>
            <LogIn /> Sign in
          </Button>
        ) : null}
        <Button
          size="sm"
          variant="outline"
          data-testid="chat-open-local-models"
          onClick={() => openSettingsDialog("local-models")}
        >
          <Cpu /> Local models…
        </Button>
        {offline ? (
          <Button size="sm" variant="outline" data-testid="chat-retry" disabled={checking} onClick={() => void retry()}>
            {checking ? <Loader2 className="animate-spin" /> : <RefreshCw />}
            {checking ? "Checking…" : "Retry"}
          </Button>
        ) : null}
      </div>
      {outcome !== null ? (
        <p role="status" data-testid="chat-retry-outcome" className="text-xs text-muted-foreground">
          {outcome}
        </p>
      ) : null}
    </div>
  );
}

// One empty list, so a failed load does not restart the restore effect on every render.
const NO_CHATS: readonly ChatSummary[] = [];

function Chats({ models, banner }: { models: ReturnType<typeof useChatModels>; banner: string | null }) {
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
  const known = list.isError ? NO_CHATS : list.data;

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
      {banner !== null ? (
        <div
          data-testid="chat-local-only-banner"
          className="border-b bg-amber-500/10 px-3 py-1.5 text-xs text-amber-800 dark:text-amber-200"
        >
          {banner}
        </div>
      ) : null}
      <ChatTabStrip />
      {chats.map((c) => (
        <ChatView
          key={c.chatId}
          chatId={c.chatId}
          active={c.chatId === activeChatId}
          canSave={snippets.data?.save_to_file === true}
        />
      ))}
    </div>
  );
}
