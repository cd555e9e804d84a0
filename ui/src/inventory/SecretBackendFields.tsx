// Where an auth profile's secret is kept, and the fields each place asks for.
import type { MutableRefObject } from "react";
import { Controller, type UseFormReturn } from "react-hook-form";
import { chooseKeyFile, type BackendAvailability } from "../api";
import { Button } from "../components/ui/button";
import { Field } from "../components/ui/field";
import { Input } from "../components/ui/input";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "../components/ui/select";
import { backendUsable, secretBackends, type AuthProfileForm, type FormBackend } from "./authForm";

export function SecretBackendFields({
  form,
  backend,
  mode,
  availability,
  secretRef,
}: {
  form: UseFormReturn<AuthProfileForm>;
  backend: FormBackend;
  mode: "add" | "edit";
  availability: Record<string, BackendAvailability> | undefined;
  /** Takes the password field, which the editor may focus when it opens. */
  secretRef: MutableRefObject<HTMLInputElement | null>;
}) {
  const e = (k: keyof AuthProfileForm) => form.formState.errors[k]?.message;
  const hint = availability?.[backend];
  const secretField = form.register("secret_value");
  const passphraseField = form.register("ssh_key_passphrase");
  return (
    <>
      <Field label="Where the secret is kept">
        <Controller
          control={form.control}
          name="backend"
          render={({ field }) => (
            <Select value={field.value} onValueChange={field.onChange}>
              <SelectTrigger data-testid="auth-profile-backend">
                <SelectValue />
              </SelectTrigger>
              <SelectContent>
                {secretBackends.map((b) => (
                  <SelectItem key={b.value} value={b.value} data-testid={`auth-backend-${b.value}`}>
                    {b.label}
                    {backendUsable(availability, b.value) ? "" : " — unavailable on this machine"}
                  </SelectItem>
                ))}
              </SelectContent>
            </Select>
          )}
        />
      </Field>
      {hint?.status === "needs_install" ? (
        <div className="rounded-md border border-amber-500/40 bg-amber-500/10 px-3 py-2 text-xs text-amber-700 dark:text-amber-300">
          ⚠ {hint.hint}
        </div>
      ) : null}
      {backend === "keyring" ? (
        <>
          <Field
            label="Keychain entry name"
            htmlFor="auth-keyring"
            help="The name the password is stored under in the OS keychain."
            error={e("keyring_key")}
          >
            <Input
              id="auth-keyring"
              data-testid="auth-profile-keyring-key"
              placeholder="velmora/lab-pw"
              {...form.register("keyring_key")}
            />
          </Field>
          <Field
            label="Password"
            htmlFor="auth-secret"
            help="Stored in the OS keychain when you save the profile. Velmora never shows it again."
          >
            <Input
              id="auth-secret"
              type="password"
              autoComplete="off"
              data-testid="auth-profile-secret-value"
              placeholder={
                mode === "edit" ? "(leave blank to keep the existing value)" : "Required to enroll; can fill later"
              }
              {...secretField}
              ref={(el) => {
                secretField.ref(el);
                secretRef.current = el;
              }}
            />
          </Field>
        </>
      ) : null}
      {backend === "prompt" ? (
        <div className="rounded-md bg-muted/50 px-3 py-2 text-xs text-muted-foreground">
          <p className="font-medium text-foreground">Nothing is stored</p>
          <p className="mt-1">
            Velmora will ask for the credential each time you connect and keep it only for that connection — no keychain
            entry, no file. Use this for one-time codes (TOTP, RSA, Duo), PAM/CyberArk account menus, or any device
            whose policy forbids stored passwords.
          </p>
          <p className="mt-1">
            Devices using this profile are skipped by “Launch all” — each one needs you present to answer its prompt.
          </p>
        </div>
      ) : null}
      {backend === "ssh_agent" ? (
        <Field
          label="Public-key fingerprint (optional)"
          htmlFor="auth-fp"
          help="Pin to a specific agent key. Leave blank to let the agent pick."
        >
          <Input
            id="auth-fp"
            data-testid="auth-profile-fingerprint"
            placeholder="SHA256:..."
            {...form.register("ssh_agent_fingerprint")}
          />
        </Field>
      ) : null}
      {backend === "op" ? (
        <Field label="1Password reference" htmlFor="auth-op" error={e("op_reference")}>
          <Input
            id="auth-op"
            data-testid="auth-profile-op-reference"
            placeholder="op://Vault/Item/password"
            {...form.register("op_reference")}
          />
        </Field>
      ) : null}
      {backend === "env" ? (
        <Field
          label="Environment variable name"
          htmlFor="auth-env"
          help="Headless / CI use. Not recommended for interactive desktop."
          error={e("env_var")}
        >
          <Input
            id="auth-env"
            data-testid="auth-profile-env-var"
            placeholder="VELMORA_LAB_PW"
            {...form.register("env_var")}
          />
        </Field>
      ) : null}
      {backend === "ssh_key" ? (
        <>
          <Field
            label="Private key file"
            htmlFor="auth-key"
            help="OpenSSH, PEM, or PuTTY .ppk. The file stays on disk — only its path is saved."
            error={e("ssh_key_path")}
          >
            <div className="flex gap-2">
              <Input
                id="auth-key"
                data-testid="auth-profile-key-path"
                placeholder="~/.ssh/id_ed25519"
                {...form.register("ssh_key_path")}
              />
              <Button
                type="button"
                variant="outline"
                size="sm"
                onClick={() =>
                  void chooseKeyFile({ title: "Choose your SSH private key" }).then(
                    (p) => {
                      if (p) form.setValue("ssh_key_path", p, { shouldValidate: form.formState.isSubmitted });
                    },
                    () => {},
                  )
                }
              >
                Browse…
              </Button>
            </div>
          </Field>
          <Field
            label="Key passphrase (only if encrypted)"
            htmlFor="auth-passphrase"
            help="Saved to the OS keychain after the profile is created. Never enters the inventory file."
          >
            <Input
              id="auth-passphrase"
              type="password"
              autoComplete="off"
              data-testid="auth-profile-passphrase"
              placeholder={mode === "edit" ? "(blank = keep / unencrypted)" : "Leave blank for an unencrypted key"}
              {...passphraseField}
            />
          </Field>
        </>
      ) : null}
    </>
  );
}
