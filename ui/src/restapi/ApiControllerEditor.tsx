// The add and edit dialog of an API controller.
import { zodResolver } from "@hookform/resolvers/zod";
import { Cable, FolderTree, KeyRound, Palette } from "lucide-react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect, useMemo, useState, type ReactNode } from "react";
import { useForm, type FieldErrors } from "react-hook-form";
import { commandClient, queryKeys, type ApiSession, type BackendAvailability } from "../api";
import { Button } from "../components/ui/button";
import { Tabs, TabsContent, TabsList, TabsTrigger } from "../components/ui/tabs";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from "../components/ui/dialog";
import { Field, FormError } from "../components/ui/field";
import { Input } from "../components/ui/input";
import { AccentColorPicker } from "../inventory/pickers";
import { rejectionText } from "../lib/errorText";
import { toastSuccess } from "../lib/toast";
import { cn } from "../lib/cn";
import {
  API_AUTH_OPTIONS,
  API_BACKEND_OPTIONS,
  API_SURFACE_OPTIONS,
  API_VENDOR_HINTS,
  API_VENDOR_OPTIONS,
  apiBackendUsable,
  apiControllerFormDefaults,
  apiControllerSchema,
  baseUrlPlaceholder,
  buildApiSessionInput,
  storedBackend,
  defaultApiBackend,
  firstErrorTab,
  isCustomVendor,
  validateApiControllerForm,
  httpBaseUrlNote,
  withVendor,
  type ApiControllerForm,
  type EditorTab,
} from "./controllerForm";
import { useAddApiSession, useEnrollApiSessionSecret, useUpdateApiSession } from "./hooks";

const TABS: readonly { value: EditorTab; label: string; icon: typeof Cable }[] = [
  { value: "connection", label: "Connection", icon: Cable },
  { value: "authentication", label: "Authentication", icon: KeyRound },
  { value: "organization", label: "Organization", icon: FolderTree },
  { value: "appearance", label: "Appearance", icon: Palette },
];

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

const err = (errors: FieldErrors<ApiControllerForm>, name: keyof ApiControllerForm) =>
  errors[name]?.message as string | undefined;

const backendHint = (a: BackendAvailability | undefined) =>
  (a?.status === "needs_install" ? a.hint : null) ?? "This backend is unavailable on this machine; choose another.";

export function ApiControllerEditor({
  open,
  onOpenChange,
  session,
  vendor,
}: {
  open: boolean;
  onOpenChange(o: boolean): void;
  session?: ApiSession | null;
  /** The vendor a new controller starts as. */
  vendor?: string;
}) {
  const editing = !!session;
  const queryClient = useQueryClient();
  const cachedAvailability = () =>
    queryClient.getQueryData<Record<string, BackendAvailability>>(queryKeys.backendAvailability);
  const schema = useMemo(() => apiControllerSchema(session), [session]);
  const {
    register,
    watch,
    setValue,
    getValues,
    reset,
    handleSubmit,
    formState: { errors: fieldErrors },
  } = useForm<ApiControllerForm>({
    resolver: zodResolver(schema),
    defaultValues: apiControllerFormDefaults(session, cachedAvailability()),
    mode: "onSubmit",
    // Errors change on the next Save, not while typing; a failed Save shows the failing tab and leaves the focus.
    reValidateMode: "onSubmit",
    shouldFocusError: false,
  });
  const form = watch();
  const errors = {
    id: err(fieldErrors, "id"),
    name: err(fieldErrors, "name"),
    vendor: err(fieldErrors, "vendor"),
    base_url: err(fieldErrors, "base_url"),
    host: err(fieldErrors, "host"),
    console_id: err(fieldErrors, "console_id"),
    auth_username: err(fieldErrors, "auth_username"),
    secret_value: err(fieldErrors, "secret_value"),
    op_reference: err(fieldErrors, "op_reference"),
    env_var: err(fieldErrors, "env_var"),
  };
  const [tab, setTab] = useState<EditorTab>("connection");
  const [inlineError, setInlineError] = useState<string>();
  const [backendChosen, setBackendChosen] = useState(false);
  const add = useAddApiSession();
  const update = useUpdateApiSession();
  const enrol = useEnrollApiSessionSecret();
  const [savedAs, setSavedAs] = useState<string | null>(null);
  const busy = add.isPending || update.isPending || enrol.isPending;
  const availability = useQuery({
    queryKey: queryKeys.backendAvailability,
    queryFn: () => commandClient.secretBackendAvailability(),
    staleTime: Number.POSITIVE_INFINITY,
    enabled: open,
  });

  useEffect(() => {
    if (!open) return;
    const fresh = apiControllerFormDefaults(session, cachedAvailability());
    reset(!session && vendor !== undefined ? withVendor(fresh, vendor) : fresh);
    setTab("connection");
    setInlineError(undefined);
    setBackendChosen(false);
    setSavedAs(null);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, session, vendor]);

  // A controller without a credential yet that started before the probe
  // answered moves off a backend this machine lacks.
  const credentialStored = !!session && storedBackend(session) !== null;
  useEffect(() => {
    const data = availability.data;
    if (!open || !data || credentialStored || backendChosen) return;
    if (!apiBackendUsable(data, getValues("backend"))) setValue("backend", defaultApiBackend(data));
  }, [open, availability.data, credentialStored, backendChosen, getValues, setValue]);

  const set = <K extends keyof ApiControllerForm>(key: K, value: ApiControllerForm[K]) => setValue(key, value as never);
  const chooseVendor = (v: string) => {
    const next = withVendor(getValues(), v);
    for (const key of Object.keys(next) as (keyof ApiControllerForm)[])
      if (next[key] !== getValues(key)) set(key, next[key]);
  };

  // The first failing field's tab comes to the front, and its reason stands by the Save button.
  const showFailing = () => {
    const failures = validateApiControllerForm(getValues(), session);
    const failing = firstErrorTab(failures);
    if (failing) setTab(failing);
    const first = Object.values(failures)[0];
    setInlineError(first === undefined ? undefined : `Not saved: ${first}`);
  };

  const save = async (form: ApiControllerForm) => {
    setInlineError(undefined);
    const { input, enrolValue } = buildApiSessionInput(form, session);
    // A controller whose key failed and could not be taken back out is updated by the next Save.
    const updating = session ? session.id : savedAs;
    try {
      if (updating !== null) await update.mutateAsync({ id: updating, input });
      else if (enrolValue === null) await add.mutateAsync(input);
      else await commandClient.addApiSession(input);
    } catch (e) {
      setInlineError(rejectionText(e));
      return;
    }
    if (enrolValue !== null) {
      try {
        await enrol.mutateAsync({ apiSessionId: updating ?? form.id, value: enrolValue });
      } catch (e) {
        const cause = rejectionText(e);
        if (updating !== null) {
          setInlineError(`The changes were saved, but the key was not stored: ${cause}`);
          return;
        }
        // A new controller without its key is taken back out, so that nothing half-saved stays.
        const undone = await commandClient.deleteApiSession(form.id).then(
          () => true,
          () => false,
        );
        void queryClient.invalidateQueries({ queryKey: queryKeys.apiSessions });
        if (!undone) setSavedAs(form.id);
        setInlineError(
          undone
            ? `The API key could not be stored, so the controller was not saved: ${cause}`
            : `Controller saved, but setting the API key failed: ${cause}`,
        );
        return;
      }
      if (updating === null) toastSuccess(`API session "${input.name}" added`);
    }
    if (!session) reset(apiControllerFormDefaults(null, availability.data));
    onOpenChange(false);
  };

  const custom = isCustomVendor(form.vendor);
  const hint = custom ? API_VENDOR_HINTS[form.vendor] : undefined;
  const needsSecret = !custom || form.auth_scheme !== "none";
  const word = credentialWord(form);
  const httpNote = httpBaseUrlNote(form);

  const sections: Record<EditorTab, ReactNode> = {
    connection: (
      <div className="flex flex-col gap-3">
        <Field label="ID" htmlFor="api-ctl-id" error={errors.id}>
          <Input id="api-ctl-id" placeholder="office-unifi" readOnly={editing} {...register("id")} />
        </Field>
        <Field label="Name" htmlFor="api-ctl-name" error={errors.name}>
          <Input id="api-ctl-name" placeholder="Office UniFi" {...register("name")} />
        </Field>
        <Field label="Vendor" htmlFor="api-ctl-vendor" error={errors.vendor}>
          <NativeSelect id="api-ctl-vendor" value={form.vendor} onChange={chooseVendor} options={API_VENDOR_OPTIONS} />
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
    ),
    authentication: (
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
                  setBackendChosen(true);
                  set("backend", v as ApiControllerForm["backend"]);
                }}
                options={API_BACKEND_OPTIONS.map((o) => ({
                  value: o.value,
                  label: apiBackendUsable(availability.data, o.value)
                    ? o.label
                    : `${o.label} — unavailable on this machine`,
                }))}
              />
            </Field>
            {apiBackendUsable(availability.data, form.backend) ? null : (
              <p
                data-testid="api-backend-unavailable"
                className="rounded-md border border-amber-500/40 bg-amber-500/10 px-3 py-2 text-xs text-amber-700 dark:text-amber-300"
              >
                ⚠ {backendHint(availability.data?.[form.backend])}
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
    ),
    organization: (
      <Field label="Group (optional)" htmlFor="api-ctl-group">
        <Input id="api-ctl-group" placeholder="MSP / ClientA" {...register("group")} />
      </Field>
    ),
    appearance: (
      <Field label="Accent color">
        <AccentColorPicker value={form.color} onChange={(v) => set("color", v)} />
      </Field>
    ),
  };

  return (
    <Dialog open={open} onOpenChange={(o) => !busy && onOpenChange(o)}>
      <DialogContent data-testid="api-controller-editor" className="flex h-[min(36rem,90vh)] max-w-2xl flex-col">
        <form
          className="flex min-h-0 flex-1 flex-col gap-4"
          noValidate
          onSubmit={(e) => void handleSubmit(save, showFailing)(e)}
        >
          <DialogHeader>
            <DialogTitle>{editing ? "Edit controller" : "New API controller"}</DialogTitle>
            <DialogDescription>
              A REST controller (UniFi &amp; more) you investigate via its API. The API key is stored by reference — the
              value itself is fetched from the chosen backend at request time.
            </DialogDescription>
          </DialogHeader>
          <Tabs
            value={tab}
            onValueChange={(v) => setTab(v as EditorTab)}
            orientation="vertical"
            className="flex min-h-0 flex-1 gap-4"
          >
            <TabsList className="flex w-40 shrink-0 flex-col gap-1">
              {TABS.map((t) => (
                <TabsTrigger
                  key={t.value}
                  value={t.value}
                  data-testid={`api-editor-tab-${t.value}`}
                  className={cn(
                    "flex items-center gap-2 rounded-md px-2 py-1.5 text-left text-sm text-muted-foreground",
                    "data-[state=active]:bg-accent data-[state=active]:text-foreground",
                  )}
                >
                  <t.icon className="size-4" />
                  {t.label}
                </TabsTrigger>
              ))}
            </TabsList>
            <div className="min-h-0 flex-1 overflow-y-auto pr-1">
              {TABS.map((t) => (
                <TabsContent key={t.value} value={t.value}>
                  {sections[t.value]}
                </TabsContent>
              ))}
            </div>
          </Tabs>
          <FormError message={inlineError} testId="api-controller-error" />
          <DialogFooter>
            <Button type="button" variant="outline" disabled={busy} onClick={() => onOpenChange(false)}>
              Cancel
            </Button>
            <Button type="submit" data-testid="api-controller-save" disabled={busy}>
              {busy ? "Saving..." : "Save"}
            </Button>
          </DialogFooter>
        </form>
      </DialogContent>
    </Dialog>
  );
}
