// The settings forms that hold without a view: their fields, their rules and
// what each asks the backend for.
import { z } from "zod";
import type {
  LocalEndpoint,
  LocalEndpointInfo,
  LocalEndpointKind,
  LocalModelsSettings,
  LocalModelsSettingsInput,
} from "../../api";
import { parseContextWindow } from "./localModels";

/** An own provider key; a blank one is not saved. */
export const providerKeySchema = z.object({
  key: z.string().refine((key) => key.trim() !== "", "Enter the provider's key"),
});
export type ProviderKeyForm = z.infer<typeof providerKeySchema>;

/** The local model server's settings as the form holds them. */
export const ollamaSettingsSchema = z.object({
  numCtx: z.string(),
  keepAlive: z.string(),
  baseUrl: z.string(),
});
export type OllamaSettingsForm = z.infer<typeof ollamaSettingsSchema>;

export const ollamaSettingsForm = (s: LocalModelsSettings): OllamaSettingsForm => ({
  numCtx: String(s.num_ctx),
  keepAlive: s.keep_alive,
  baseUrl: s.base_url,
});

/** What saving the form asks for; the switch stays as the settings have it. */
export const ollamaSettingsInput = (s: LocalModelsSettings, f: OllamaSettingsForm): LocalModelsSettingsInput => ({
  enabled: s.enabled,
  baseUrl: f.baseUrl,
  numCtx: Number(f.numCtx),
  keepAlive: f.keepAlive,
});

/** A custom endpoint as the form holds it; the backend checks the values. */
export const endpointFormSchema = z.object({
  id: z.string(),
  name: z.string(),
  kind: z.enum(["ollama", "openai_compat"] satisfies LocalEndpointKind[]),
  baseUrl: z.string(),
  context: z.string(),
});
export type EndpointForm = z.infer<typeof endpointFormSchema>;

export const emptyEndpointForm = (context: number): EndpointForm => ({
  id: "",
  name: "",
  kind: "openai_compat",
  baseUrl: "",
  context: String(context),
});

export const endpointForm = (e: LocalEndpointInfo): EndpointForm => ({
  id: e.id,
  name: e.name,
  kind: e.kind,
  baseUrl: e.base_url,
  context: String(e.context_length),
});

/** The endpoint a filled form saves: text trimmed, the context window a number. */
export const endpointToSave = (f: EndpointForm): LocalEndpoint => ({
  id: f.id.trim(),
  name: f.name.trim(),
  kind: f.kind,
  base_url: f.baseUrl.trim(),
  context_length: parseContextWindow(f.context),
});

/** An endpoint's bearer token, written only. */
export const endpointTokenSchema = z.object({ token: z.string() });
export type EndpointTokenForm = z.infer<typeof endpointTokenSchema>;
