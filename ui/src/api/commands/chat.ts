import type {
  ByokProvider,
  ByokStatus,
  ChatMessage,
  ChatSummary,
  EndpointStatus,
  LocalEndpoint,
  LocalEndpointInfo,
  LocalModelsSettings,
  LocalModelsSettingsInput,
  LocalModelsStatus,
  ProposeCommandResponse,
} from "../types";
import { run, type Invoke } from "./run";

export const chatCommands = (invoke: Invoke) => ({
  chatCreate: (model: string) => invoke<string>("chat_create", { model }),
  chatDestroy: (chatId: string) => run(invoke, "chat_destroy", { chatId }),
  chatList: () => invoke<ChatSummary[]>("chat_list", {}),
  chatMessages: (chatId: string) => invoke<ChatMessage[]>("chat_messages", { chatId }),
  chatSetModel: (chatId: string, model: string) => run(invoke, "chat_set_model", { chatId, model }),
  /** `deviceIds` null: every device. */
  chatSetScope: (chatId: string, deviceIds: string[] | null) =>
    run(invoke, "chat_set_scope", { chatId, deviceIds }),
  chatSetAutoApproveGets: (chatId: string, enabled: boolean) =>
    run(invoke, "chat_set_auto_approve_gets", { chatId, enabled }),
  chatSendMessage: (chatId: string, text: string) =>
    run(invoke, "chat_send_message", { chatId, text }),
  chatCancel: (chatId: string) => run(invoke, "chat_cancel", { chatId }),
  /** The saved file's path, or null when the user cancelled the dialog. */
  /** `destination`: the path typed in the page; without it the system's save dialog asks. */
  saveChatSnippet: (contents: string, suggestedName: string, destination?: string) =>
    invoke<string | null>(
      "save_chat_snippet",
      destination === undefined ? { contents, suggestedName } : { contents, suggestedName, destination },
    ),
  respondProposeCommand: (args: ProposeCommandResponse) =>
    run(invoke, "respond_propose_command", { args }),
  respondAskUser: (requestId: string, answer: string) =>
    run(invoke, "respond_ask_user", { args: { request_id: requestId, answer } }),
});

export const modelCommands = (invoke: Invoke) => ({
  byokStatus: () => invoke<ByokStatus>("byok_status", {}),
  byokSetKey: (provider: ByokProvider, value: string) =>
    run(invoke, "byok_set_key", { provider, value }),
  byokClearKey: (provider: ByokProvider) => run(invoke, "byok_clear_key", { provider }),
  byokSetUse: (value: boolean) => run(invoke, "byok_set_use", { value }),
  getLocalModelsSettings: () => invoke<LocalModelsSettings>("get_local_models_settings", {}),
  // The settings object is the argument object: its keys are the arguments.
  setLocalModelsSettings: (settings: LocalModelsSettingsInput) =>
    run(invoke, "set_local_models_settings", { ...settings }),
  localModelsStatus: () => invoke<LocalModelsStatus>("local_models_status", {}),
  localEndpointsList: () => invoke<LocalEndpointInfo[]>("local_endpoints_list", {}),
  localEndpointUpsert: (endpoint: LocalEndpoint) =>
    run(invoke, "local_endpoint_upsert", { endpoint }),
  localEndpointDelete: (id: string) => run(invoke, "local_endpoint_delete", { id }),
  localEndpointSetToken: (id: string, value: string) =>
    run(invoke, "local_endpoint_set_token", { id, value }),
  localEndpointClearToken: (id: string) => run(invoke, "local_endpoint_clear_token", { id }),
  localEndpointsStatus: () => invoke<EndpointStatus[]>("local_endpoints_status", {}),
});
