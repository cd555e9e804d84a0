// The agent's proposals as the backend sends them, for tests.
import type { ProposeApiCallRequest, ProposeCommandRequest } from "../api/generated/records";

export const commandProposal = (request_id: string, chat_id = "a"): ProposeCommandRequest => ({
  request_id,
  chat_id,
  session_id: "s1",
  command: "show version",
  gate_decision: "allowed by policy",
  unrestricted: false,
  allow_auto_approve: true,
});

export const apiCallProposal = (request_id: string, chat_id = "a"): ProposeApiCallRequest => ({
  request_id,
  chat_id,
  session_id: "ctl-1",
  path: "/api/v1/devices",
  gate_decision: "allowed by policy",
});
