import type { ApiResponse, ApiSession, ApiSessionInput, EndpointPair, HeaderPair } from "../types";
import { run, type Invoke } from "./run";

export const apiSessionCommands = (invoke: Invoke) => ({
  listApiSessions: () => invoke<ApiSession[]>("list_api_sessions", {}),
  addApiSession: (input: ApiSessionInput) => run(invoke, "add_api_session", { input }),
  updateApiSession: (id: string, input: ApiSessionInput) =>
    run(invoke, "update_api_session", { id, input }),
  deleteApiSession: (id: string) => run(invoke, "delete_api_session", { id }),
  enrollApiSessionSecret: (apiSessionId: string, value: string) =>
    run(invoke, "enroll_api_session_secret", { apiSessionId, value }),
  registerApiSession: (id: string, endpoints: EndpointPair[]) =>
    run(invoke, "register_api_session", { id, endpoints }),
  /** Headers go as [name, value] lists, in the order the user entered them. */
  apiSendRequest: (
    apiSessionId: string,
    method: string,
    path: string,
    headers: HeaderPair[],
    body: string | null,
  ) =>
    invoke<ApiResponse>("api_send_request", {
      apiSessionId,
      method,
      path,
      headers,
      body,
    }),
  apiSetSessionAuth: (apiSessionId: string, header: string, value: string) =>
    run(invoke, "api_set_session_auth", { apiSessionId, header, value }),
  apiSessionHistory: (id: string) => invoke<string>("api_session_history", { id }),
  /** SHA-256 hex of a certificate awaiting trust, or null. */
  apiPendingCert: (id: string) => invoke<string | null>("api_pending_cert", { id }),
  apiTrustCert: (id: string, sha256Hex: string) => run(invoke, "api_trust_cert", { id, sha256Hex }),
  closeApiSession: (id: string) => run(invoke, "close_api_session", { id }),
});
