// The auth-profile form: its rules and the secret reference it stands for.
import { z } from "zod";
import type { BackendAvailability, SecretRef } from "../api";

/** The backends the form offers: every one but an encrypted file. */
export type FormBackend = AuthProfileForm["backend"];

export const secretBackends: readonly { value: FormBackend; label: string }[] = [
  { value: "keyring", label: "OS keychain (passwords)" },
  { value: "ssh_agent", label: "SSH agent (ssh-agent, 1Password, etc.)" },
  { value: "ssh_key", label: "SSH key file" },
  { value: "op", label: "1Password CLI (op)" },
  { value: "env", label: "Environment variable" },
  { value: "prompt", label: "Ask me each time (interactive / MFA)" },
];

/** Whether the machine can use a backend; one not yet probed counts as usable. */
export const backendUsable = (
  availability: Record<string, BackendAvailability> | undefined,
  backend: FormBackend,
): boolean => availability?.[backend] === undefined || availability[backend].status === "ready";

/** The backend a new profile starts with: the OS keychain when the machine has one, else the first usable one. */
export function defaultBackend(availability: Record<string, BackendAvailability> | undefined): FormBackend {
  return secretBackends.find((b) => backendUsable(availability, b.value))?.value ?? "prompt";
}

export const isSecretBackend = (v: unknown): v is FormBackend => secretBackends.some((b) => b.value === v);

// Where a password goes when the keychain it was meant for is missing.
const PASSWORD_FALLBACKS: readonly FormBackend[] = ["op", "env", "prompt"];

/**
 * The backend a new profile starts with: the suggested one when this machine
 * can use it; for a password meant for a missing keychain, the first usable
 * place that holds a password; else the default.
 */
export function startingBackend(
  availability: Record<string, BackendAvailability> | undefined,
  suggested: string | undefined,
): FormBackend {
  if (isSecretBackend(suggested) && backendUsable(availability, suggested)) return suggested;
  if (suggested === "keyring") return PASSWORD_FALLBACKS.find((b) => backendUsable(availability, b)) ?? "prompt";
  return defaultBackend(availability);
}

export const authProfileSchema = z
  .object({
    name: z.string(),
    username: z.string().min(1, "Username is required"),
    backend: z.enum(["keyring", "ssh_agent", "ssh_key", "op", "env", "prompt"]),
    keyring_key: z.string(),
    ssh_agent_fingerprint: z.string(),
    ssh_key_path: z.string(),
    ssh_key_passphrase: z.string(),
    op_reference: z.string(),
    env_var: z.string(),
    secret_value: z.string(),
  })
  .superRefine((f, ctx) => {
    const fail = (path: string, message: string) => ctx.addIssue({ code: "custom", path: [path], message });
    if (f.name === "") fail("name", "Name is required");
    else if (!/^[a-z0-9_-]+$/.test(f.name)) fail("name", "lowercase letters, digits, underscore, hyphen only");
    if (f.backend === "keyring" && f.keyring_key.trim() === "") fail("keyring_key", "Keyring key is required");
    if (f.backend === "op" && !f.op_reference.trim().startsWith("op://"))
      fail("op_reference", "Must be an op:// reference");
    if (f.backend === "env" && !/^[A-Z][A-Z0-9_]*$/.test(f.env_var.trim()))
      fail("env_var", "Must be an UPPER_SNAKE env var name");
    if (f.backend === "ssh_key" && f.ssh_key_path.trim() === "") fail("ssh_key_path", "Choose a private key file");
  });

export type AuthProfileForm = z.infer<typeof authProfileSchema>;

export function emptyAuthProfileForm(backend: FormBackend): AuthProfileForm {
  return {
    name: "",
    username: "",
    backend,
    keyring_key: "",
    ssh_agent_fingerprint: "",
    ssh_key_path: "",
    ssh_key_passphrase: "",
    op_reference: "",
    env_var: "",
    secret_value: "",
  };
}

export function toSecretRef(f: AuthProfileForm, profile: string): SecretRef {
  switch (f.backend) {
    case "keyring":
      return { backend: "keyring", key: f.keyring_key.trim() };
    case "ssh_agent": {
      const fp = f.ssh_agent_fingerprint.trim();
      return { backend: "ssh_agent", public_key_fingerprint: fp === "" ? null : fp };
    }
    case "ssh_key":
      return {
        backend: "ssh_key",
        path: f.ssh_key_path.trim(),
        passphrase: f.ssh_key_passphrase !== "" ? { backend: "keyring", key: `velmora/${profile}-passphrase` } : null,
      };
    case "op":
      return { backend: "op", reference: f.op_reference.trim() };
    case "env":
      return { backend: "env", var: f.env_var.trim() };
    case "prompt":
      return { backend: "prompt" };
  }
}

/** The secret to write into the credential store after the save, if any. */
export function valueToEnroll(f: AuthProfileForm): string | undefined {
  const v =
    f.backend === "keyring" ? f.secret_value.trim() : f.backend === "ssh_key" ? f.ssh_key_passphrase.trim() : "";
  return v === "" ? undefined : v;
}
