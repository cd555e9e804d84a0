// The auth-profile manager and the profile editor.
import { zodResolver } from "@hookform/resolvers/zod";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { KeyRound, Pencil, Plus, Trash2 } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { Controller, useForm, type FieldErrors } from "react-hook-form";
import {
  type AuthProfileSummary,
  type BackendAvailability,
  chooseKeyFile,
  commandClient,
  queryKeys,
  useDevices,
} from "../api";
import { Button } from "../components/ui/button";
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
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "../components/ui/select";
import { toastSuccess } from "../lib/toast";
import {
  authProfileSchema,
  backendUsable,
  emptyAuthProfileForm,
  isSecretBackend,
  secretBackends,
  startingBackend,
  toSecretRef,
  valueToEnroll,
  type AuthProfileForm,
  type FormBackend,
} from "./authForm";
import {
  useAddAuthProfile,
  useAuthProfiles,
  useDeleteAuthProfile,
  useEnrollSecret,
  useUpdateAuthProfile,
} from "./hooks";
import { plural } from "./tree";
import { rejectionText } from "../lib/errorText";

type Meta = Pick<AuthProfileSummary, "username" | "backend" | "key_path">;

export interface AuthProfileEditorProps {
  open: boolean;
  onOpenChange(open: boolean): void;
  mode: "add" | "edit";
  existingName?: string;
  existingMeta?: Meta;
  suggestion?: { backend?: string; ssh_key_path?: string; username?: string };
  onCreated?(name: string): void;
  focusSecretValueOnOpen?: boolean;
}

function initialForm(
  p: AuthProfileEditorProps,
  availability: Record<string, BackendAvailability> | undefined,
): AuthProfileForm {
  const backend: FormBackend = isSecretBackend(p.existingMeta?.backend)
    ? p.existingMeta.backend
    : startingBackend(availability, p.mode === "add" ? p.suggestion?.backend : undefined);
  return {
    ...emptyAuthProfileForm(backend),
    name: p.existingName ?? "",
    username: p.existingMeta?.username ?? (p.mode === "add" ? p.suggestion?.username : undefined) ?? "",
    ssh_key_path: (p.mode === "add" ? p.suggestion?.ssh_key_path : p.existingMeta?.key_path) ?? "",
  };
}

export function AuthProfileEditor(props: AuthProfileEditorProps) {
  const { open, onOpenChange, mode, existingName, onCreated, focusSecretValueOnOpen } = props;
  const queryClient = useQueryClient();
  const cachedAvailability = () =>
    queryClient.getQueryData<Record<string, BackendAvailability>>(queryKeys.backendAvailability);
  const form = useForm<AuthProfileForm>({
    resolver: zodResolver(authProfileSchema),
    defaultValues: initialForm(props, cachedAvailability()),
    reValidateMode: "onChange",
  });
  const add = useAddAuthProfile();
  const update = useUpdateAuthProfile();
  const enroll = useEnrollSecret();
  const [error, setError] = useState<string>();
  const secretRef = useRef<HTMLInputElement | null>(null);
  const availability = useQuery({
    queryKey: queryKeys.backendAvailability,
    queryFn: () => commandClient.secretBackendAvailability(),
    staleTime: Number.POSITIVE_INFINITY,
    enabled: open,
  });
  useEffect(() => {
    if (!open) return;
    form.reset(initialForm(props, cachedAvailability()));
    setError(undefined);
    if (focusSecretValueOnOpen) requestAnimationFrame(() => requestAnimationFrame(() => secretRef.current?.focus()));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);
  const backend = form.watch("backend");
  // A new profile that started before the probe answered moves off a backend this machine lacks.
  useEffect(() => {
    const data = availability.data;
    if (!open || !data || form.formState.dirtyFields.backend || backendUsable(data, form.getValues("backend"))) return;
    if (mode === "add") form.setValue("backend", startingBackend(data, props.suggestion?.backend));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, availability.data]);
  const busy = add.isPending || update.isPending || enroll.isPending;
  const errors = form.formState.errors;
  const e = (k: keyof AuthProfileForm) => errors[k]?.message;

  // A refused Save says why beside the button, whichever field it is.
  const refused = (failures: FieldErrors<AuthProfileForm>) => {
    const first = Object.values(failures).find((f) => typeof f?.message === "string");
    setError(first ? `Not saved: ${String(first.message)}` : undefined);
  };
  const save = form.handleSubmit(async (values) => {
    const name = mode === "add" ? values.name : existingName;
    if (!name) {
      setError("Internal: edit mode requires existingName");
      return;
    }
    setError(undefined);
    const input = { username: values.username, secret: toSecretRef(values, name) };
    try {
      if (mode === "add") await add.mutateAsync({ name, input });
      else await update.mutateAsync({ name, input });
      const value = valueToEnroll(values);
      if (value !== undefined) {
        await enroll.mutateAsync({ name, value });
        toastSuccess(values.backend === "ssh_key" ? "Passphrase saved" : "Secret enrolled", {
          description: `Stored in the OS keychain for "${name}".`,
        });
      }
      form.reset(emptyAuthProfileForm(values.backend));
      onOpenChange(false);
      if (mode === "add") onCreated?.(name);
    } catch (err) {
      setError(rejectionText(err));
    }
  }, refused);
  const hint = availability.data?.[backend];
  const secretField = form.register("secret_value");
  const passphraseField = form.register("ssh_key_passphrase");

  return (
    <Dialog open={open} onOpenChange={(o) => !busy && onOpenChange(o)}>
      <DialogContent data-testid="auth-profile-editor" className="max-h-[85vh] overflow-y-auto">
        <form
          noValidate
          className="flex flex-col gap-4"
          onSubmit={(ev) => {
            ev.stopPropagation();
            void save(ev);
          }}
        >
          <DialogHeader>
            <DialogTitle>{mode === "add" ? "New auth profile" : "Edit auth profile"}</DialogTitle>
            <DialogDescription>
              The profile is a <em>reference</em> to where the credential lives — the actual secret never enters the
              inventory file.
            </DialogDescription>
          </DialogHeader>
          {mode === "add" ? (
            <Field
              label="Profile name"
              htmlFor="auth-name"
              help="Devices refer to the profile by this name."
              error={e("name")}
            >
              <Input id="auth-name" data-testid="auth-profile-name" placeholder="lab-pw" {...form.register("name")} />
            </Field>
          ) : null}
          <Field label="Username" htmlFor="auth-username" error={e("username")}>
            <Input
              id="auth-username"
              data-testid="auth-profile-username"
              placeholder="root"
              {...form.register("username")}
            />
          </Field>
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
                        {backendUsable(availability.data, b.value) ? "" : " — unavailable on this machine"}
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
                Velmora will ask for the credential each time you connect and keep it only for that connection — no
                keychain entry, no file. Use this for one-time codes (TOTP, RSA, Duo), PAM/CyberArk account menus, or
                any device whose policy forbids stored passwords.
              </p>
              <p className="mt-1">
                Devices using this profile are skipped by “Launch all” — each one needs you present to answer its
                prompt.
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
          <FormError message={error} testId="auth-profile-error" />
          <DialogFooter>
            <Button type="button" variant="outline" disabled={busy} onClick={() => onOpenChange(false)}>
              Cancel
            </Button>
            <Button type="submit" data-testid="auth-profile-save" disabled={busy}>
              {busy ? "Saving..." : "Save"}
            </Button>
          </DialogFooter>
        </form>
      </DialogContent>
    </Dialog>
  );
}

function EnrolmentBadge({ profile, onSetValue }: { profile: AuthProfileSummary; onSetValue(): void }) {
  const enrolled = useQuery({
    queryKey: queryKeys.authProfileEnrolled(profile.name),
    queryFn: () => commandClient.testSecretResolve(profile.name),
    retry: false,
    staleTime: 30_000,
    enabled: profile.backend === "keyring",
  });
  if (profile.backend !== "keyring" || !enrolled.isError) return null;
  return (
    <button
      type="button"
      data-testid={`auth-profile-not-enrolled-${profile.name}`}
      title="Click to set the secret value"
      onClick={onSetValue}
      className="rounded border border-amber-500/50 bg-amber-500/10 px-1.5 py-0.5 text-[11px] text-amber-700 dark:text-amber-300"
    >
      Secret not enrolled · Set value
    </button>
  );
}

export function AuthProfileRow({
  profile,
  usingDevices,
  onEdit,
  onDelete,
  onSetValue,
}: {
  profile: AuthProfileSummary;
  usingDevices: readonly string[];
  onEdit(): void;
  onDelete(): void;
  onSetValue(): void;
}) {
  const [showUsage, setShowUsage] = useState(false);
  const n = profile.name;
  return (
    <li data-testid={`auth-profile-row-${n}`} className="flex flex-col gap-1 border-b px-3 py-2 last:border-b-0">
      <div className="flex items-center gap-2">
        <span className="font-mono text-sm font-medium">{n}</span>
        <span className="rounded bg-muted px-1.5 py-0.5 text-[11px]">{profile.backend}</span>
        <EnrolmentBadge profile={profile} onSetValue={onSetValue} />
        {usingDevices.length > 0 ? (
          <button
            type="button"
            className="text-xs text-primary underline-offset-2 hover:underline"
            data-testid={`auth-profile-usage-${n}`}
            onClick={() => setShowUsage((s) => !s)}
          >
            Used by {usingDevices.length}
          </button>
        ) : (
          <span className="text-xs text-muted-foreground">Unused</span>
        )}
        <span className="ml-auto flex gap-1">
          <Button
            variant="ghost"
            size="icon"
            aria-label={`Edit ${n}`}
            data-testid={`auth-profile-edit-${n}`}
            onClick={onEdit}
          >
            <Pencil />
          </Button>
          <Button
            variant="ghost"
            size="icon"
            aria-label={`Delete ${n}`}
            data-testid={`auth-profile-delete-${n}`}
            onClick={onDelete}
          >
            <Trash2 />
          </Button>
        </span>
      </div>
      <span className="text-xs text-muted-foreground">{profile.username}</span>
      {showUsage ? (
        <span data-testid={`auth-profile-usage-list-${n}`} className="font-mono text-xs">
          {usingDevices.join(", ")}
        </span>
      ) : null}
    </li>
  );
}

type EditorState =
  { mode: "closed" } | { mode: "add" } | { mode: "edit"; profile: AuthProfileSummary; focusSecret: boolean };

function DeleteProfileAlert({
  profile,
  users,
  onClose,
}: {
  profile: AuthProfileSummary;
  users: readonly string[];
  onClose(): void;
}) {
  const del = useDeleteAuthProfile();
  const inUse = users.length > 0;
  return (
    <Dialog open onOpenChange={(o) => !o && !del.isPending && onClose()}>
      <DialogContent data-testid="auth-profile-delete-alert" role="alertdialog" hideClose>
        <DialogHeader>
          <DialogTitle>{inUse ? `Can't delete ${profile.name}` : `Delete ${profile.name}?`}</DialogTitle>
          <DialogDescription asChild>
            {inUse ? (
              <div>
                <p>
                  {users.length === 1
                    ? "1 device references this profile:"
                    : `${users.length} devices reference this profile:`}
                </p>
                <ul className="my-2 font-mono text-xs">
                  {users.map((u) => (
                    <li key={u}>{u}</li>
                  ))}
                </ul>
                <p>
                  {users.length === 1
                    ? "Reassign that device to a different profile before deleting."
                    : "Reassign those devices to a different profile before deleting."}
                </p>
              </div>
            ) : (
              <p>
                The profile will be removed from the inventory. The secret itself (keychain entry, agent key, …) stays
                where it is.
              </p>
            )}
          </DialogDescription>
        </DialogHeader>
        <FormError message={del.error ? rejectionText(del.error) : undefined} />
        <DialogFooter>
          {inUse ? (
            <Button variant="outline" onClick={onClose}>
              Close
            </Button>
          ) : (
            <>
              <Button variant="outline" disabled={del.isPending} onClick={onClose}>
                Cancel
              </Button>
              <Button
                variant="destructive"
                data-testid="auth-profile-delete-confirm"
                disabled={del.isPending}
                onClick={() => del.mutate(profile.name, { onSuccess: onClose })}
              >
                {del.isPending ? "Deleting..." : "Delete"}
              </Button>
            </>
          )}
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

export function AuthProfileManager({ open, onOpenChange }: { open: boolean; onOpenChange(o: boolean): void }) {
  const profiles = useAuthProfiles(open);
  const devices = useDevices();
  const [editor, setEditor] = useState<EditorState>({ mode: "closed" });
  const [deleting, setDeleting] = useState<AuthProfileSummary | null>(null);
  const usage = (name: string) => (devices.data ?? []).filter((d) => d.auth === name).map((d) => d.id);
  const list = profiles.data ?? [];
  const newButton = (
    <Button size="sm" data-testid="auth-profile-add" onClick={() => setEditor({ mode: "add" })}>
      <Plus /> New profile
    </Button>
  );
  return (
    <>
      <Dialog open={open} onOpenChange={onOpenChange}>
        <DialogContent data-testid="auth-profile-manager" className="max-w-xl">
          <DialogHeader>
            <DialogTitle className="flex items-center gap-2">
              <KeyRound className="size-4" /> Auth profiles
            </DialogTitle>
            <DialogDescription>
              A profile names where a credential is kept (OS keychain, SSH agent, 1Password, …); the secret itself never
              enters the inventory file.
            </DialogDescription>
          </DialogHeader>
          <div className="flex items-center justify-between">
            <span className="text-xs text-muted-foreground">{plural(list.length, "profile", "profiles")}</span>
            {newButton}
          </div>
          {profiles.isPending ? (
            <p className="text-sm text-muted-foreground">Loading profiles...</p>
          ) : list.length === 0 ? (
            <div className="flex flex-col items-center gap-2 py-6 text-center text-sm">
              <p className="font-medium">No auth profiles yet</p>
              <p className="text-muted-foreground">Create a profile so devices can reference it for SSH credentials.</p>
              <Button size="sm" onClick={() => setEditor({ mode: "add" })}>
                <Plus /> New profile
              </Button>
            </div>
          ) : (
            <ul data-testid="auth-profile-list" className="max-h-[60vh] overflow-y-auto rounded-md border">
              {list.map((p) => (
                <AuthProfileRow
                  key={p.name}
                  profile={p}
                  usingDevices={usage(p.name)}
                  onEdit={() => setEditor({ mode: "edit", profile: p, focusSecret: false })}
                  onSetValue={() => setEditor({ mode: "edit", profile: p, focusSecret: true })}
                  onDelete={() => setDeleting(p)}
                />
              ))}
            </ul>
          )}
        </DialogContent>
      </Dialog>
      <AuthProfileEditor
        open={editor.mode !== "closed"}
        onOpenChange={(o) => !o && setEditor({ mode: "closed" })}
        mode={editor.mode === "edit" ? "edit" : "add"}
        {...(editor.mode === "edit"
          ? {
              existingName: editor.profile.name,
              existingMeta: editor.profile,
              focusSecretValueOnOpen: editor.focusSecret,
            }
          : {})}
      />
      {deleting ? (
        <DeleteProfileAlert profile={deleting} users={usage(deleting.name)} onClose={() => setDeleting(null)} />
      ) : null}
    </>
  );
}
