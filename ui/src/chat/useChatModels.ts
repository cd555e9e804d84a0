// Which models can be chosen now: the cloud catalogue once the account loaded,
// and the tool-capable local models while local models are on.
import { useMemo } from "react";
import { useCloudMe, useLocalModels, useNetworkState } from "../api";
import { isSignInError } from "../lib/account";
import { CLOUD_MODELS, buildLocalModelOptions, defaultModel, type LocalModelOption } from "./chatModels";

export interface ChatModels {
  cloud: string[];
  local: LocalModelOption[];
  localLoaded: boolean;
  cloudUsable: boolean;
  localUsable: boolean;
  defaultModel: string | null;
}

export function useChatModels(): ChatModels {
  const account = useCloudMe();
  const network = useNetworkState();
  const { enabled, status: server, endpointStatus: endpoints } = useLocalModels();

  const accountLoaded = account.data !== undefined && !account.isError;
  const signInError = account.isError && isSignInError(account.error);
  return useMemo(() => {
    const cloud = accountLoaded ? CLOUD_MODELS.map((m) => m.id) : [];
    const local = enabled ? buildLocalModelOptions(server.data, endpoints.data) : [];
    return {
      cloud,
      local,
      localLoaded: enabled && server.isSuccess && endpoints.isSuccess,
      cloudUsable: network !== "disconnected" && !signInError && !account.isPending && cloud.length > 0,
      localUsable: enabled && local.length > 0,
      defaultModel: defaultModel(cloud, local),
    };
  }, [
    accountLoaded,
    enabled,
    server.data,
    endpoints.data,
    server.isSuccess,
    endpoints.isSuccess,
    network,
    signInError,
    account.isPending,
  ]);
}
