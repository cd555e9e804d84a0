// The new-device and edit-device dialogs over one form.
import { zodResolver } from "@hookform/resolvers/zod";
import { Cable, Check, FolderTree, Palette, Plus, SquareTerminal } from "lucide-react";
import { useEffect, useMemo, useState, type ReactNode } from "react";
import { Controller, useForm, type Control, type FieldErrors, type UseFormReturn } from "react-hook-form";
import { commandClient, useDevices, type AuthProfileSummary, type Device } from "../api";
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
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "../components/ui/select";
import { SwitchButton } from "../components/ui/switch-button";
import { AuthProfileEditor } from "./AuthProfileEditor";
import {
  deviceFormSchema,
  deviceToForm,
  existingGroups,
  firstErrorSection,
  formToInput,
  jumpChain,
  jumpHostOptions,
  newDeviceDefaults,
  type DeviceForm,
  type EditSection,
} from "./deviceForm";
import { useAddDevice, useAuthProfiles, useMonospaceFonts, useUpdateDevice } from "./hooks";
import { AccentColorPicker, ClearButton, GroupPicker, JumpHostPicker, TagsInput, VendorPicker } from "./pickers";
import { rejectionText } from "../lib/errorText";

type Form = UseFormReturn<DeviceForm>;

function useDeviceForm(initial: DeviceForm): Form {
  return useForm<DeviceForm>({
    resolver: zodResolver(deviceFormSchema),
    defaultValues: initial,
    mode: "onSubmit",
    reValidateMode: "onChange",
  });
}

const err = (errors: FieldErrors<DeviceForm>, name: keyof DeviceForm) => errors[name]?.message as string | undefined;

function SwitchRow({
  control,
  name,
  id,
  label,
  help,
  children,
}: {
  control: Control<DeviceForm>;
  name: "syntax_highlighting" | "quick_copy_paste" | "bold_color" | "forward_agent";
  id: string;
  label: string;
  help: ReactNode;
  children?: ReactNode;
}) {
  return (
    <div className="flex items-start justify-between gap-4">
      <div className="flex flex-col gap-1">
        <label htmlFor={id} className="text-xs font-medium">
          {label}
        </label>
        <p className="text-xs text-muted-foreground">{help}</p>
        {children}
      </div>
      <Controller
        control={control}
        name={name}
        render={({ field }) => (
          <span id={id}>
            <SwitchButton
              checked={field.value}
              onToggle={() => field.onChange(!field.value)}
              label={label}
              testId={`device-${id}`}
            />
          </span>
        )}
      />
    </div>
  );
}

function ProfileCheck({ profile }: { profile: AuthProfileSummary | undefined }) {
  const [state, setState] = useState<{ running: boolean; ok?: string; error?: string }>({ running: false });
  useEffect(() => setState({ running: false }), [profile?.name]);
  if (!profile) return null;
  if (profile.backend === "env") {
    return (
      <p className="text-xs text-muted-foreground">
        Set the env var before launching Velmora. Verify in a shell: <code>echo $VAR</code>.
      </p>
    );
  }
  if (profile.backend !== "ssh_agent" && profile.backend !== "op") return null;
  const test = () => {
    setState({ running: true });
    commandClient.testSecretResolve(profile.name).then(
      (r) =>
        setState({
          running: false,
          ok: profile.backend === "ssh_agent" ? " Agent reachable." : ` Resolved value (${r.length} bytes).`,
        }),
      (e) => setState({ running: false, error: rejectionText(e) }),
    );
  };
  return (
    <div className="flex flex-col gap-1.5">
      <Button type="button" variant="outline" size="xs" className="self-start" disabled={state.running} onClick={test}>
        {state.running ? "Testing..." : "Test connection"}
      </Button>
      {state.ok ? (
        <p className="text-xs text-green-600">
          <Check className="inline size-3.5" />
          {state.ok}
        </p>
      ) : null}
      <FormError message={state.error} />
    </div>
  );
}

function ConnectionSection({
  form,
  authProfiles,
  onCreateAuthProfile,
  devices,
}: {
  form: Form;
  authProfiles: readonly AuthProfileSummary[];
  onCreateAuthProfile(): void;
  devices: readonly Device[];
}) {
  const {
    control,
    register,
    watch,
    setValue,
    formState: { errors },
  } = form;
  const id = watch("id");
  const auth = watch("auth");
  const jump = watch("jump_via");
  const options = jumpHostOptions(
    devices.filter((d) => d.id !== id),
    id === "" ? [] : [id],
  );
  const path = jump
    ? `Path: You → ${[...jumpChain(jump, devices)].reverse().join(" → ")} → this device`
    : "Tunnel this connection through another inventory device (SSH ProxyJump).";
  return (
    <div className="flex flex-col gap-4">
      <Field
        label="Friendly Name"
        htmlFor="device-id"
        help="Unique within the inventory — shown on the session tab."
        error={err(errors, "id")}
      >
        <Input id="device-id" data-testid="device-id-input" placeholder="Router1" {...register("id")} />
      </Field>
      <div className="grid grid-cols-[1fr_7rem] gap-3">
        <Field label="Host" htmlFor="device-host" error={err(errors, "host")}>
          <Input id="device-host" data-testid="device-host-input" placeholder="172.20.1.35" {...register("host")} />
        </Field>
        <Field label="SSH Port" htmlFor="device-port" error={err(errors, "port")}>
          <Input
            id="device-port"
            data-testid="device-port-input"
            type="number"
            min={1}
            max={65535}
            {...register("port", { valueAsNumber: true })}
          />
        </Field>
      </div>
      <Field
        label="Vendor — Policy Gate"
        htmlFor="device-vendor"
        help="The vendor picks the command policy for sessions opened after saving; open sessions keep the one they started with."
        error={err(errors, "vendor")}
      >
        <Controller
          control={control}
          name="vendor"
          render={({ field }) => (
            <VendorPicker id="device-vendor" value={field.value} onChange={field.onChange} invalid={!!errors.vendor} />
          )}
        />
      </Field>
      <Field label="Auth profile" error={err(errors, "auth")}>
        <div className="flex gap-2">
          <Controller
            control={control}
            name="auth"
            render={({ field }) => (
              <Select value={field.value || undefined} onValueChange={(v) => field.onChange(v)}>
                <SelectTrigger data-testid="device-auth-select">
                  <SelectValue placeholder="Pick an auth profile" />
                </SelectTrigger>
                <SelectContent>
                  {authProfiles.length === 0 ? (
                    <div className="px-2 py-1.5 text-xs text-muted-foreground">
                      No profiles yet — create one with "+ New".
                    </div>
                  ) : null}
                  {authProfiles.map((p) => (
                    <SelectItem key={p.name} value={p.name}>
                      <span className="font-mono">{p.name}</span>{" "}
                      <span className="text-muted-foreground">
                        {p.username}@{p.backend}
                      </span>
                    </SelectItem>
                  ))}
                </SelectContent>
              </Select>
            )}
          />
          <Button type="button" variant="outline" size="sm" data-testid="device-auth-new" onClick={onCreateAuthProfile}>
            <Plus /> New
          </Button>
        </div>
        <ProfileCheck profile={authProfiles.find((p) => p.name === auth)} />
      </Field>
      <Field label="Jump host" help={path}>
        <div className="flex gap-2">
          <Controller
            control={control}
            name="jump_via"
            render={({ field }) => (
              <JumpHostPicker
                value={field.value}
                onChange={field.onChange}
                options={options}
                allowDirect
                data-testid="jump-via-trigger"
              />
            )}
          />
          {jump ? (
            <ClearButton
              label="Reset to direct connection"
              testId="jump-via-clear"
              onClick={() => setValue("jump_via", "")}
            />
          ) : null}
        </div>
      </Field>
      <SwitchRow
        control={control}
        name="forward_agent"
        id="forward-agent"
        label="Forward SSH agent"
        help="Let programs on this host authenticate with your local SSH agent (for a bastion you work on — not needed for the jump-host setting above)."
      >
        <p className="text-xs text-amber-600 dark:text-amber-400">
          While connected, an administrator on this host can use every key your agent holds. Enable only on hosts you
          trust.
        </p>
      </SwitchRow>
    </div>
  );
}

function OrganizationSection({ form, groups }: { form: Form; groups: readonly string[] }) {
  const { control } = form;
  return (
    <div className="flex flex-col gap-4">
      <Field
        label="Group/Folder"
        help={
          <>
            Pick an existing group, or type a new path and choose <em>Create</em>. Use <code>/</code> to nest.
          </>
        }
      >
        <Controller
          control={control}
          name="group"
          render={({ field }) => (
            <GroupPicker id="device-group" value={field.value} onChange={field.onChange} existingGroups={groups} />
          )}
        />
      </Field>
      <Field label="Tags" help="Free-form labels for filtering — e.g. prod, core, datacenter-3. Enter to add.">
        <Controller
          control={control}
          name="tags"
          render={({ field }) => <TagsInput value={field.value} onChange={field.onChange} />}
        />
      </Field>
    </div>
  );
}

function AppearanceSection({ form, open }: { form: Form; open: boolean }) {
  const {
    control,
    register,
    formState: { errors },
  } = form;
  const fonts = useMonospaceFonts(open);
  return (
    <div className="flex flex-col gap-4">
      <Field
        label="Accent color"
        help="A quick visual cue for which device you are on — tints the sidebar row, session tab, and terminal edge. Optional."
      >
        <Controller
          control={control}
          name="color"
          render={({ field }) => <AccentColorPicker value={field.value} onChange={field.onChange} />}
        />
      </Field>
      <SwitchRow
        control={control}
        name="bold_color"
        id="bold-color"
        label="Bold accent"
        help="Render the accent as a louder background tint on the session tab and pane, not just the thin edge. Needs an accent color set above."
      />
      <Field
        label="Terminal font"
        htmlFor="device-font-family"
        help="Override the terminal font for this device only. Leave blank to use the global font (Settings → General)."
      >
        <Input
          id="device-font-family"
          list="device-font-families"
          placeholder="Use the global font"
          {...register("font_family")}
        />
        <datalist id="device-font-families">
          {(fonts.data ?? []).map((f) => (
            <option key={f} value={f} />
          ))}
        </datalist>
      </Field>
      <Field
        label="Font size"
        htmlFor="device-font-size"
        help="Blank uses the global size; otherwise 8–32."
        error={err(errors, "font_size")}
      >
        <Controller
          control={control}
          name="font_size"
          render={({ field }) => (
            <Input
              id="device-font-size"
              data-testid="device-font-size-input"
              type="number"
              min={0}
              max={32}
              placeholder="Global"
              value={field.value === 0 ? "" : field.value}
              onChange={(e) => field.onChange(e.target.value === "" ? 0 : e.target.valueAsNumber)}
            />
          )}
        />
      </Field>
    </div>
  );
}

function TerminalSection({ form }: { form: Form }) {
  return (
    <div className="flex flex-col gap-4">
      <SwitchRow
        control={form.control}
        name="syntax_highlighting"
        id="syntax-highlighting"
        label="Syntax highlighting"
        help="Color interface states, BGP states, IP/MAC/VLAN, and severity keywords. Per-device — other connections are unaffected."
      />
      <SwitchRow
        control={form.control}
        name="quick_copy_paste"
        id="quick-copy-paste"
        label="Quick copy/paste"
        help="Auto-copy selected text to the clipboard; middle-click and right-click paste. Multi-line pastes still confirm."
      />
    </div>
  );
}

/** What both dialogs share: the device list, profiles, groups and the "+ New" profile editor. */
function useEditorContext(form: Form, open: boolean) {
  const devices = useDevices();
  const profiles = useAuthProfiles(open);
  const [creating, setCreating] = useState(false);
  const list = devices.data ?? [];
  const groups = useMemo(() => existingGroups(devices.data ?? []), [devices.data]);
  const authEditor = (
    <AuthProfileEditor
      open={creating}
      onOpenChange={setCreating}
      mode="add"
      onCreated={(name) => {
        form.setValue("auth", name, { shouldValidate: true });
      }}
    />
  );
  return { devices: list, groups, profiles: profiles.data ?? [], openAuthEditor: () => setCreating(true), authEditor };
}

export function NewDeviceDialog({
  open,
  onOpenChange,
  defaultGroup,
}: {
  open: boolean;
  onOpenChange(o: boolean): void;
  defaultGroup?: string | null;
}) {
  const form = useDeviceForm(newDeviceDefaults(defaultGroup));
  const add = useAddDevice();
  const ctx = useEditorContext(form, open);
  const { reset } = form;
  useEffect(() => {
    if (open) {
      reset(newDeviceDefaults(defaultGroup));
      add.reset();
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, defaultGroup, reset]);
  const submit = form.handleSubmit((values) =>
    add.mutate(formToInput(values), {
      onSuccess: () => {
        form.reset(newDeviceDefaults(defaultGroup));
        onOpenChange(false);
      },
    }),
  );
  return (
    <Dialog open={open} onOpenChange={(o) => !add.isPending && onOpenChange(o)}>
      <DialogContent data-testid="new-device-dialog" className="max-h-[85vh] max-w-xl overflow-y-auto">
        <form onSubmit={submit} className="flex flex-col gap-4" noValidate>
          <DialogHeader>
            <DialogTitle>New device</DialogTitle>
            <DialogDescription>
              Add a host to your inventory. Devices use an auth profile by name; the credential itself is read from
              where the profile keeps it when you connect.
            </DialogDescription>
          </DialogHeader>
          <ConnectionSection
            form={form}
            authProfiles={ctx.profiles}
            onCreateAuthProfile={ctx.openAuthEditor}
            devices={ctx.devices}
          />
          <OrganizationSection form={form} groups={ctx.groups} />
          <AppearanceSection form={form} open={open} />
          <TerminalSection form={form} />
          <FormError message={add.error ? rejectionText(add.error) : undefined} testId="device-form-error" />
          <DialogFooter>
            <Button type="button" variant="outline" disabled={add.isPending} onClick={() => onOpenChange(false)}>
              Cancel
            </Button>
            <Button type="submit" data-testid="device-save" disabled={add.isPending}>
              {add.isPending ? "Saving..." : "Save"}
            </Button>
          </DialogFooter>
        </form>
        {ctx.authEditor}
      </DialogContent>
    </Dialog>
  );
}

const SECTIONS: readonly { value: EditSection; label: string; icon: typeof Cable }[] = [
  { value: "connection", label: "Connection", icon: Cable },
  { value: "organization", label: "Organization", icon: FolderTree },
  { value: "appearance", label: "Appearance", icon: Palette },
  { value: "terminal", label: "Terminal", icon: SquareTerminal },
];

export function EditDeviceDialog({
  open,
  onOpenChange,
  device,
}: {
  open: boolean;
  onOpenChange(o: boolean): void;
  device: Device;
}) {
  const form = useDeviceForm(deviceToForm(device));
  const update = useUpdateDevice();
  const ctx = useEditorContext(form, open);
  const [section, setSection] = useState<EditSection>("connection");
  const [originalId, setOriginalId] = useState(device.id);
  const { reset } = form;
  useEffect(() => {
    if (open) {
      setSection("connection");
      setOriginalId(device.id);
      update.reset();
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);
  useEffect(() => reset(deviceToForm(device)), [device, reset]);
  const submit = form.handleSubmit(
    (values) =>
      update.mutate({ id: originalId, input: formToInput(values, device) }, { onSuccess: () => onOpenChange(false) }),
    (errors) => {
      const s = firstErrorSection(new Set(Object.keys(errors)));
      if (s) setSection(s);
    },
  );
  return (
    <Dialog open={open} onOpenChange={(o) => !update.isPending && onOpenChange(o)}>
      <DialogContent data-testid="edit-device-dialog" className="flex h-[min(34rem,85vh)] max-w-2xl flex-col">
        <form onSubmit={submit} className="flex min-h-0 flex-1 flex-col gap-4" noValidate>
          <DialogHeader>
            <DialogTitle>Edit device</DialogTitle>
            <DialogDescription>
              Renaming the ID rewrites it across the inventory. The mutation is atomic.
            </DialogDescription>
          </DialogHeader>
          <Tabs
            value={section}
            onValueChange={(v) => setSection(v as EditSection)}
            orientation="vertical"
            className="flex min-h-0 flex-1 gap-4"
          >
            <TabsList className="flex w-36 shrink-0 flex-col gap-1">
              {SECTIONS.map((s) => (
                <TabsTrigger
                  key={s.value}
                  value={s.value}
                  data-testid={`device-section-${s.value}`}
                  className="flex items-center gap-2 rounded-md px-2 py-1.5 text-left text-sm text-muted-foreground data-[state=active]:bg-accent data-[state=active]:text-foreground"
                >
                  <s.icon className="size-4" /> {s.label}
                </TabsTrigger>
              ))}
            </TabsList>
            <div className="min-h-0 flex-1 overflow-y-auto pr-1">
              <TabsContent value="connection">
                <ConnectionSection
                  form={form}
                  authProfiles={ctx.profiles}
                  onCreateAuthProfile={ctx.openAuthEditor}
                  devices={ctx.devices}
                />
              </TabsContent>
              <TabsContent value="organization">
                <OrganizationSection form={form} groups={ctx.groups} />
              </TabsContent>
              <TabsContent value="appearance">
                <AppearanceSection form={form} open={open} />
              </TabsContent>
              <TabsContent value="terminal">
                <TerminalSection form={form} />
              </TabsContent>
            </div>
          </Tabs>
          <FormError message={update.error ? rejectionText(update.error) : undefined} testId="device-form-error" />
          <DialogFooter>
            <Button type="button" variant="outline" disabled={update.isPending} onClick={() => onOpenChange(false)}>
              Cancel
            </Button>
            <Button type="submit" data-testid="device-save" disabled={update.isPending}>
              {update.isPending ? "Saving..." : "Save"}
            </Button>
          </DialogFooter>
        </form>
        {ctx.authEditor}
      </DialogContent>
    </Dialog>
  );
}
