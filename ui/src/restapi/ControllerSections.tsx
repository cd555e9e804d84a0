// The sections of the API controller dialog: where the controller is, and
// how Velmora authenticates to it.
import type { UseFormRegister } from "react-hook-form";
import type { BackendAvailability } from "../api";
import { Field } from "../components/ui/field";
import { Input } from "../components/ui/input";
import {
  API_AUTH_OPTIONS,
  API_BACKEND_OPTIONS,
  API_SURFACE_OPTIONS,
  API_VENDOR_HINTS,
  API_VENDOR_OPTIONS,
  apiBackendUsable,
  baseUrlPlaceholder,
  httpBaseUrlNote,
  isCustomVendor,
  type ApiControllerForm,
} from "./controllerForm";

const SELECT = "h-9 rounded-md border bg-background px-2 text-sm";

function NativeSelect({
  id,
  value,
  onChange,
  options,
}: {
  id: string;
  value: string;
  onChange(v: string): void;
  options: readonly { value: string; label: string }[];
}) {
  return (
    <select id={id} className={SELECT} value={value} onChange={(e) => onChange(e.target.value)}>
      {options.map((o) => (
        <option key={o.value} value={o.value}>
          {o.label}
        </option>
      ))}
    </select>
  );
}

const credentialWord = (form: ApiControllerForm) =>
  !isCustomVendor(form.vendor) || form.auth_scheme === "api_key"
    ? "API key"
    : form.auth_scheme === "bearer"
      ? "Bearer token"
      : "Password";

const backendHint = (a: BackendAvailability | undefined) =>
  (a?.status === "needs_install" ? a.hint : null) ?? "This backend is unavailable on this machine; choose another.";

/** What every section reads and changes of the form. */
export interface ControllerSectionProps {
  form: ApiControllerForm;
  register: UseFormRegister<ApiControllerForm>;
  errors: Partial<Record<keyof ApiControllerForm, string>>;
  set<K extends keyof ApiControllerForm>(key: K, value: ApiControllerForm[K]): void;
  /** Whether the dialog edits a saved controller rather than adding one. */
  editing: boolean;
}

export function ConnectionSection({
  form,
  register,
  errors,
  set,
  editing,
  onVendor,
}: ControllerSectionProps & { onVendor(vendor: string): void }) {
  const custom = isCustomVendor(form.vendor);
  const httpNote = httpBaseUrlNote(form);
  return (
    <div className="flex flex-col gap-3">
      <Field label="ID" htmlFor="api-ctl-id" error={errors.id}>
        <Input id="api-ctl-id" placeholder="office-unifi" readOnly={editing} {...register("id")} />
      </Field>
      <Field label="Name" htmlFor="api-ctl-name" error={errors.name}>
        <Input id="api-ctl-name" placeholder="Office UniFi" {...register("name")} />
      </Field>
      <Field label="Vendor" htmlFor="api-ctl-vendor" error={errors.vendor}>
        <NativeSelect id="api-ctl-vendor" value={form.vendor} onChange={onVendor} options={API_VENDOR_OPTIONS} />
      </Field>
      {custom ? (
        <Field label="Base URL" htmlFor="api-ctl-base-url" error={errors.base_url} help={httpNote}>
          <Input id="api-ctl-base-url" placeholder={baseUrlPlaceholder(form.vendor)} {...register("base_url")} />
        </Field>
      ) : (
        <>
          <Field label="API surface" htmlFor="api-ctl-kind">
            <NativeSelect
              id="api-ctl-kind"
              value={form.kind === "generic" ? "site_manager" : form.kind}
              onChange={(v) => set("kind", v as ApiControllerForm["kind"])}
              options={API_SURFACE_OPTIONS}
            />
          </Field>
          {form.kind === "network_local" ? (
            <Field
              label="Controller host"
              htmlFor="api-ctl-host"
              error={errors.host}
              help="Host or host:port — no scheme or path. Any host this machine can reach: LAN, VPN, or a cloud-hosted controller (Azure, AWS). Velmora connects directly over https — a self-hosted Network Application is usually :8443, UniFi OS consoles 443."
            >
              <Input
                id="api-ctl-host"
                placeholder="unifi.lan:8443 or controller.example.com:8443"
                {...register("host")}
              />
            </Field>
          ) : null}
          {form.kind === "connector_proxy" ? (
            <Field label="Console ID" htmlFor="api-ctl-console" error={errors.console_id}>
              <Input id="api-ctl-console" placeholder="AAAA-BBBB-CCCC" {...register("console_id")} />
            </Field>
          ) : null}
        </>
      )}
    </div>
  );
}

export function AuthenticationSection({
  form,
  register,
  errors,
  set,
  editing,
  availability,
  onBackendChosen,
}: ControllerSectionProps & {
  availability: Record<string, BackendAvailability> | undefined;
  onBackendChosen(): void;
}) {
  const custom = isCustomVendor(form.vendor);
  const hint = custom ? API_VENDOR_HINTS[form.vendor] : undefined;
  const needsSecret = !custom || form.auth_scheme !== "none";
  const word = credentialWord(form);
  return (
    <div className="flex flex-col gap-3">
      {custom ? (
        <>
          <Field label="Auth" htmlFor="api-ctl-auth">
            <NativeSelect
              id="api-ctl-auth"
              value={form.auth_scheme}
              onChange={(v) => set("auth_scheme", v as ApiControllerForm["auth_scheme"])}
              options={API_AUTH_OPTIONS}
            />
          </Field>
          {hint ? (
            <p className="rounded-md bg-muted px-3 py-2 text-xs text-muted-foreground" data-testid="api-vendor-hint">
              {hint}
            </p>
          ) : null}
          {form.auth_scheme === "api_key" ? (
            <>
              <Field label="Header name" htmlFor="api-ctl-header">
                <Input id="api-ctl-header" placeholder="X-API-KEY" {...register("auth_header")} />
              </Field>
              <Field
                label="Value prefix (optional)"
                htmlFor="api-ctl-prefix"
                help="Sent as <prefix><key>: a prefix of Token  (trailing space included) yields NetBox’s Authorization: Token <key>. Leave blank to send the bare key."
              >
                <Input id="api-ctl-prefix" placeholder="Token " {...register("auth_value_prefix")} />
              </Field>
            </>
          ) : null}
          {form.auth_scheme === "basic" || form.auth_scheme === "login_credentials" ? (
            <Field label="Username" htmlFor="api-ctl-username" error={errors.auth_username}>
              <Input id="api-ctl-username" placeholder="admin" {...register("auth_username")} />
            </Field>
          ) : null}
        </>
      ) : (
        <p className="text-xs text-muted-foreground">
          UniFi controllers authenticate with the X-API-KEY header. Set the key below.
        </p>
      )}
      {needsSecret ? (
        <>
          <Field label="Credential backend" htmlFor="api-ctl-backend">
            <NativeSelect
              id="api-ctl-backend"
              value={form.backend}
              onChange={(v) => {
                onBackendChosen();
                set("backend", v as ApiControllerForm["backend"]);
              }}
              options={API_BACKEND_OPTIONS.map((o) => ({
                value: o.value,
                label: apiBackendUsable(availability, o.value) ? o.label : `${o.label} — unavailable on this machine`,
              }))}
            />
          </Field>
          {apiBackendUsable(availability, form.backend) ? null : (
            <p
              data-testid="api-backend-unavailable"
              className="rounded-md border border-amber-500/40 bg-amber-500/10 px-3 py-2 text-xs text-amber-700 dark:text-amber-300"
            >
              ⚠ {backendHint(availability?.[form.backend])}
            </p>
          )}
          {form.backend === "keyring" ? (
            <Field label={editing ? `Update ${word}` : word} htmlFor="api-ctl-secret" error={errors.secret_value}>
              <Input
                id="api-ctl-secret"
                type="password"
                autoComplete="off"
                placeholder={
                  editing
                    ? "Leave blank to keep the current credential; paste a new one to rotate"
                    : "Paste the credential (stored in the OS keychain)"
                }
                {...register("secret_value")}
              />
            </Field>
          ) : form.backend === "op" ? (
            <Field label="1Password reference" htmlFor="api-ctl-op" error={errors.op_reference}>
              <Input
                id="api-ctl-op"
                placeholder={editing ? "Leave blank to keep the current op:// reference" : "op://Vault/Item/api-key"}
                {...register("op_reference")}
              />
            </Field>
          ) : (
            <Field label="Environment variable" htmlFor="api-ctl-env" error={errors.env_var}>
              <Input
                id="api-ctl-env"
                placeholder={editing ? "Leave blank to keep the current variable" : "VELMORA_UNIFI_KEY"}
                {...register("env_var")}
              />
            </Field>
          )}
        </>
      ) : (
        <p className="text-xs text-muted-foreground">
          No credential — this controller is called without authentication.
        </p>
      )}
    </div>
  );
}
