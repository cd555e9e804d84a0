// What views use to reach the backend. `invoke` itself is not exported:
// views call the command wrappers.
export { commandClient, createCommandClient, frameworkClient, type CommandClient } from "./commands";
export type { BackendEvent, EventHandler, Unlisten } from "./events";
export { emit } from "./bridge";
export { queryClient, createQueryClient } from "./queryClient";
export { queryKeys } from "./queryKeys";
export { listenTo, subscribe, useBackendEvent } from "./subscribe";
export { backendEventPatterns, backendEvents, type EventName } from "./generated/events";
export type * from "./types";
export type * from "./generated/records";
export { bundleDeviceKeys, deviceVendorValues } from "./generated/records";
export type { DownloadEvent, OpenDialogOptions, SaveDialogOptions } from "./commands/framework";
export { useBackendGone, useNetworkState } from "./network";
export { isServedPage } from "./webkit";
export { subscribeWindowDrag, useWindowDrag, type PhysicalPosition, type WindowDragEvent } from "./windowDrag";
export {
  refreshInventory,
  useAgentChatSettings,
  useCloudMe,
  useDevices,
  useFeatureEnabled,
  useLocalModels,
  type Feature,
} from "./hooks";
export { chooseFolder, chooseKeyFile, chooseOpenPath, chooseSavePath, chooseSnippetPath } from "./fileChooser";
export {
  disconnectAndRemove,
  openDefaultLocalShell,
  useConnectConsoleCable,
  useConnectDevice,
  useConnectDevices,
  useDisconnectSession,
  useOpenLocalShell,
  useReconnectConsole,
  useReconnectSession,
  useRestartLocalShell,
} from "./sessions";
export {
  disconnectFilesSession,
  paneOperations,
  refreshDestination,
  refreshListing,
  startTransferListener,
  useDisconnectFilesSession,
  useLocalListing,
  useLocalRoots,
  useOpenFilesSession,
  useReconnectFilesSession,
  useRemoteListing,
} from "./files";
export { guardPageClose, restoreOpenWorkspace, takeReplay } from "./reattach";
export { drawnReporter } from "./drawnOutput";
