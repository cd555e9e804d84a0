// Loopback HTTP fakes of the services the page reaches through the backend:
// the cloud account service and model servers, in their real wire formats.
import http from "node:http";

/** An HTTP server on 127.0.0.1 that records every request and answers with `handle`. */
export async function startFake(handle) {
  const requests = [];
  const server = http.createServer((req, res) => {
    let body = "";
    req.setEncoding("utf8");
    req.on("data", (chunk) => (body += chunk));
    req.on("end", () => {
      const request = { method: req.method, path: req.url, headers: req.headers, body };
      requests.push(request);
      const reply = handle(request) ?? { status: 404, body: { error: "not_found" } };
      const text = typeof reply.body === "string" ? reply.body : JSON.stringify(reply.body ?? {});
      res.writeHead(reply.status ?? 200, { "content-type": reply.type ?? "application/json" });
      res.end(text);
    });
  });
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", resolve);
  });
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

/**
 * The cloud account service: one valid token pair once signed in, an account
 * that must accept `termsVersion` until it does.
 */
export async function startFakeCloud({ termsVersion = "2026-01" } = {}) {
  // `down`: the account endpoints answer as an unavailable service.
  const account = { access: null, requiresTerms: true, acceptedVersion: null, down: false };
  const fake = await startFake(({ method, path, headers, body }) => {
    if (method === "POST" && path === "/auth/signout") return { status: 200, body: {} };
    if (account.access === null || headers.authorization !== `Bearer ${account.access}`) {
      return { status: 401, body: { error: "token_expired" } };
    }
    if (account.down) return { status: 503, body: { error: "service_unavailable" } };
    if (method === "GET" && path === "/me") {
      return {
        body: {
          user_id: "user-e2e-7",
          org_id: "org-e2e-3",
          usage: { period_start: 1_700_000_000, total_input_tokens: 0, total_output_tokens: 0 },
          requires_terms_acceptance: account.requiresTerms,
          terms_version: termsVersion,
        },
      };
    }
    if (method === "POST" && path === "/account/accept-terms") {
      account.acceptedVersion = JSON.parse(body).version;
      account.requiresTerms = account.acceptedVersion !== termsVersion;
      return { status: 204, body: "" };
    }
    return undefined;
  });
  return { ...fake, account };
}
