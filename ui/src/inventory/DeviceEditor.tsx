// The new-device and edit-device dialogs over one form.
import { zodResolver } from "@hookform/resolvers/zod";
import { Cable, FolderTree, Palette, SquareTerminal } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import { useForm } from "react-hook-form";
import { useDevices, type Device } from "../api";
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
import { FormError } from "../components/ui/field";
import { rejectionText } from "../lib/errorText";
import { AuthProfileEditor } from "./AuthProfileEditor";
import {
  deviceFormSchema,
  deviceToForm,
  existingGroups,
  firstErrorSection,
  formToInput,
  newDeviceDefaults,
  type DeviceForm,
  type EditSection,
} from "./deviceForm";
import {
  AppearanceSection,
  ConnectionSection,
  OrganizationSection,
  TerminalSection,
  type DeviceFormApi,
} from "./DeviceSections";
import { useAddDevice, useAuthProfiles, useUpdateDevice } from "./hooks";

function useDeviceForm(initial: DeviceForm): DeviceFormApi {
  return useForm<DeviceForm>({
    resolver: zodResolver(deviceFormSchema),
    defaultValues: initial,
    mode: "onSubmit",
    reValidateMode: "onChange",
  });
}

/** The refusal of a save, then Cancel and Save. */
function DeviceFormFooter({ error, saving, onCancel }: { error: unknown; saving: boolean; onCancel(): void }) {
  return (
    <>
      <FormError message={error ? rejectionText(error) : undefined} testId="device-form-error" />
      <DialogFooter>
        <Button type="button" variant="outline" disabled={saving} onClick={onCancel}>
          Cancel
        </Button>
        <Button type="submit" data-testid="device-save" disabled={saving}>
          {saving ? "Saving..." : "Save"}
        </Button>
      </DialogFooter>
    </>
  );
}

/** What both dialogs share: the device list, profiles, groups and the "+ New" profile editor. */
function useEditorContext(form: DeviceFormApi, open: boolean) {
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
          <DeviceFormFooter error={add.error} saving={add.isPending} onCancel={() => onOpenChange(false)} />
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
          <DeviceFormFooter error={update.error} saving={update.isPending} onCancel={() => onOpenChange(false)} />
        </form>
        {ctx.authEditor}
      </DialogContent>
    </Dialog>
  );
}
