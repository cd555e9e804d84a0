// The JSON-RPC calls FortiManager and FortiAnalyzer share: every request is a
// POST to /jsonrpc carrying the session id in its body.
import type { Row, RowExtra } from "./build";

export const forti_login: Row = [
  "Login",
  "POST",
  "/jsonrpc",
  {
    body: {
      id: 1,
      method: "exec",
      params: [{ url: "/sys/login/user", data: { user: "{{username}}", passwd: "{{password}}" } }],
    },
    capture: [{ from: "body", key: "session", into: "fmg_session" }],
    description: "Logs in with the stored credential; the session id becomes {{fmg_session}}.",
    destructive: true,
  },
];

/** One call: `verb` on `url`, with `params` beside the url; `writes` when it changes state. */
export function rpc(
  name: string,
  verb: "get" | "set" | "add" | "update" | "delete" | "exec" | "move" | "clone",
  url: string,
  params: Record<string, unknown> = {},
  extra: RowExtra = {},
): Row {
  const writes = verb !== "get";
  return [
    name,
    "POST",
    "/jsonrpc",
    {
      body: { id: 1, method: verb, params: [{ url, ...params }], session: "{{fmg_session}}" },
      destructive: writes,
      ...extra,
    },
  ];
}
