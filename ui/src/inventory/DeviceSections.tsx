// The sections of the device form: how to reach the device, where it sits in
// the inventory, how its sessions look, and its terminal's helpers.
import { Plus } from "lucide-react";
import type { ReactNode } from "react";
import { Controller, type Control, type FieldErrors, type UseFormReturn } from "react-hook-form";
import type { AuthProfileSummary, Device } from "../api";
import { Button } from "../components/ui/button";
import { Field } from "../components/ui/field";
import { Input } from "../components/ui/input";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "../components/ui/select";
import { SwitchButton } from "../components/ui/switch-button";
import { jumpChain, jumpHostOptions, type DeviceForm } from "./deviceForm";
import { useMonospaceFonts } from "./hooks";
import { AccentColorPicker, ClearButton, GroupPicker, JumpHostPicker, TagsInput, VendorPicker } from "./pickers";
import { ProfileCheck } from "./ProfileCheck";

export type DeviceFormApi = UseFormReturn<DeviceForm>;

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

export function ConnectionSection({
  form,
  authProfiles,
  onCreateAuthProfile,
  devices,
}: {
  form: DeviceFormApi;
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

export function OrganizationSection({ form, groups }: { form: DeviceFormApi; groups: readonly string[] }) {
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

export function AppearanceSection({ form, open }: { form: DeviceFormApi; open: boolean }) {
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

export function TerminalSection({ form }: { form: DeviceFormApi }) {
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
