// The auth-profile editor: a new profile, or the one named, and its secret.
import { zodResolver } from "@hookform/resolvers/zod";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect, useRef, useState } from "react";
import { useForm, type FieldErrors } from "react-hook-form";
import { type AuthProfileSummary, type BackendAvailability, commandClient, queryKeys } from "../api";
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
import { rejectionText } from "../lib/errorText";
import { toastSuccess } from "../lib/toast";
import {
  authProfileSchema,
  backendUsable,
  emptyAuthProfileForm,
  isSecretBackend,
  startingBackend,
  toSecretRef,
  valueToEnroll,
  type AuthProfileForm,
  type FormBackend,
} from "./authForm";
import { useAddAuthProfile, useEnrollSecret, useUpdateAuthProfile } from "./hooks";
import { SecretBackendFields } from "./SecretBackendFields";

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
          <SecretBackendFields
            form={form}
            backend={backend}
            mode={mode}
            availability={availability.data}
            secretRef={secretRef}
          />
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
