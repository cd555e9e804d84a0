import type {
  CheckConflictsArgs,
  DirectoryListing,
  EnqueueArgs,
  FilesSessionInfo,
  LocalRoot,
  TransferTicket,
} from "../types";
import { run, type Invoke } from "./run";

export const filesCommands = (invoke: Invoke) => ({
  filesConnect: (deviceId: string) => invoke<FilesSessionInfo>("files_connect", { deviceId }),
  filesReconnect: (sessionId: string) => invoke<{ home: string }>("files_reconnect", { sessionId }),
  filesDisconnect: (sessionId: string) => run(invoke, "files_disconnect", { sessionId }),
  /** `path` "." is the remote home folder. */
  filesListDir: (sessionId: string, path: string) =>
    invoke<DirectoryListing>("files_list_dir", { sessionId, path }),
  filesMkdir: (sessionId: string, path: string) => run(invoke, "files_mkdir", { sessionId, path }),
  filesRename: (sessionId: string, from: string, to: string) =>
    run(invoke, "files_rename", { sessionId, from, to }),
  filesDelete: (sessionId: string, path: string, recursive: boolean) =>
    run(invoke, "files_delete", { sessionId, path, recursive }),
  /** Without a path: the default folder; the key is still sent, as null. */
  filesLocalListDir: (path?: string | null) =>
    invoke<DirectoryListing>("files_local_list_dir", { path: path ?? null }),
  filesLocalRoots: () => invoke<LocalRoot[]>("files_local_roots", {}),
  filesLocalMkdir: (path: string) => run(invoke, "files_local_mkdir", { path }),
  filesLocalRename: (from: string, to: string) => run(invoke, "files_local_rename", { from, to }),
  filesLocalDelete: (path: string, recursive: boolean) =>
    run(invoke, "files_local_delete", { path, recursive }),
  /** The destination paths that already exist. */
  filesCheckConflicts: (args: CheckConflictsArgs) =>
    invoke<string[]>("files_check_conflicts", { args }),
  filesEnqueue: (args: EnqueueArgs) => invoke<TransferTicket[]>("files_enqueue", { args }),
  filesCancel: (transferId: string) => run(invoke, "files_cancel", { transferId }),
});
