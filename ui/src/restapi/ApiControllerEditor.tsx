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
import { cn } from "../lib/cn";
import {
  apiBackendUsable,
  apiControllerFormDefaults,
  apiControllerSchema,
  storedBackend,
  defaultApiBackend,
  firstErrorTab,
  validateApiControllerForm,
  withVendor,
  type ApiControllerForm,
  type EditorTab,
} from "./controllerForm";
import { AuthenticationSection, ConnectionSection } from "./ControllerSections";
import { useSaveApiController } from "./useSaveApiController";

const TABS: readonly { value: EditorTab; label: string; icon: typeof Cable }[] = [
  { value: "connection", label: "Connection", icon: Cable },
  { value: "authentication", label: "Authentication", icon: KeyRound },
  { value: "organization", label: "Organization", icon: FolderTree },
  { value: "appearance", label: "Appearance", icon: Palette },
];

const err = (errors: FieldErrors<ApiControllerForm>, name: keyof ApiControllerForm) =>
  errors[name]?.message as string | undefined;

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
  const [backendChosen, setBackendChosen] = useState(false);
  const availability = useQuery({
    queryKey: queryKeys.backendAvailability,
    queryFn: () => commandClient.secretBackendAvailability(),
    staleTime: Number.POSITIVE_INFINITY,
    enabled: open,
  });
  const { save, busy, inlineError, setInlineError, forget } = useSaveApiController(session, () => {
    if (!session) reset(apiControllerFormDefaults(null, availability.data));
    onOpenChange(false);
  });

  useEffect(() => {
    if (!open) return;
    const fresh = apiControllerFormDefaults(session, cachedAvailability());
    reset(!session && vendor !== undefined ? withVendor(fresh, vendor) : fresh);
    setTab("connection");
    forget();
    setBackendChosen(false);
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

  const sectionProps = { form, register, errors, set, editing };
  const sections: Record<EditorTab, ReactNode> = {
    connection: <ConnectionSection {...sectionProps} onVendor={chooseVendor} />,
    authentication: (
      <AuthenticationSection
        {...sectionProps}
        availability={availability.data}
        onBackendChosen={() => setBackendChosen(true)}
      />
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
