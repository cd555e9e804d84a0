// Loopback HTTP fakes of the services the page reaches through the backend:
// the cloud account service and model servers, in their real wire formats.
import http from "node:http";

/** Starts `server` on a free port of 127.0.0.1; resolves with its address. */
async function listen(server) {
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", resolve);
  });
  return `http://127.0.0.1:${server.address().port}`;
}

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
  return {
    url: await listen(server),
    requests,
    // Open keep-alive connections would hold close() until their peer ends them.
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(resolve);
      }),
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

/** The pieces of an OpenAI-compatible chat-completions event stream. */
export const completions = {
  chunk(delta, finish) {
    const choice = { index: 0, delta, ...(finish ? { finish_reason: finish } : {}) };
    return `data: ${JSON.stringify({ id: "c", choices: [choice] })}\n\n`;
  },
  /** A streamed answer in `pieces`, its usage and the end of the stream. */
  text(pieces, usage = { prompt_tokens: 50, completion_tokens: 5 }) {
    return (
      pieces.map((content) => completions.chunk({ content })).join("") +
      completions.chunk({}, "stop") +
      `data: ${JSON.stringify({ id: "c", choices: [], usage })}\n\n` +
      "data: [DONE]\n\n"
    );
  },
  /** One tool call, its arguments streamed whole. */
  call(id, name, args = {}) {
    const call = { index: 0, id, type: "function", function: { name, arguments: JSON.stringify(args) } };
    return completions.chunk({ tool_calls: [call] }) + completions.chunk({}, "tool_calls") + "data: [DONE]\n\n";
  },
};

/** A promise that settles when the test says so. */
export function gate() {
  let release;
  const promise = new Promise((resolve) => (release = resolve));
  return { promise, release };
}

/**
 * An OpenAI-compatible model server that plays a scripted model: it lists
 * `model`, and answers each chat-completions request with the next scripted
 * reply as an event stream. A reply is text, or a list of texts and promises:
 * the texts are sent in order, each promise awaited before the next piece
 * (one that never settles keeps the stream open until the client leaves).
 * It also answers as a built-in model server that holds no model.
 */
export async function startScriptedModel({ model = "scripted-model" } = {}) {
  const replies = [];
  const state = { closedEarly: 0 };
  const server = http.createServer((req, res) => {
    let body = "";
    req.setEncoding("utf8");
    req.on("data", (chunk) => (body += chunk));
    req.on("end", () => {
      requests.push({ method: req.method, path: req.url, headers: req.headers, body });
      const json = (value) => {
        res.writeHead(200, { "content-type": "application/json" });
        res.end(JSON.stringify(value));
      };
      if (req.method === "GET" && req.url === "/v1/models")
        return json({ object: "list", data: [{ id: model, object: "model" }] });
      if (req.method === "GET" && req.url === "/api/version") return json({ version: "0.9.0" });
      if (req.method === "GET" && req.url === "/api/tags") return json({ models: [] });
      if (req.method !== "POST" || req.url !== "/v1/chat/completions") {
        res.writeHead(404, { "content-type": "application/json" });
        return res.end('{"error":"not_found"}');
      }
      const reply = replies.shift();
      if (reply === undefined) {
        res.writeHead(500, { "content-type": "text/plain" });
        return res.end("no scripted reply left");
      }
      void stream(res, Array.isArray(reply) ? reply : [reply]);
    });
  });
  const requests = [];
  const stream = async (res, pieces) => {
    let gone = false;
    res.once("close", () => {
      if (!res.writableEnded) {
        gone = true;
        state.closedEarly += 1;
      }
    });
    res.writeHead(200, { "content-type": "text/event-stream", "cache-control": "no-cache" });
    for (const piece of pieces) {
      const text = await Promise.race([piece, new Promise((resolve) => res.once("close", () => resolve(null)))]);
      if (gone || text === null) return;
      if (text) res.write(text);
    }
    res.end();
  };
  return {
    url: await listen(server),
    requests,
    /** The chat-completions requests so far, their bodies parsed. */
    turns: () =>
      requests
        .filter((r) => r.method === "POST" && r.path === "/v1/chat/completions")
        .map((r) => ({ headers: r.headers, body: JSON.parse(r.body) })),
    /** How many streams the client closed before their end. */
    closedEarly: () => state.closedEarly,
    script: (...next) => replies.push(...next),
    pending: () => replies.length,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(resolve);
      }),
  };
}
