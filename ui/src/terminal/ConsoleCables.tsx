// Serial console cables at the foot of the device sidebar, and the dialog
// with the line settings that connects one as a console tab.
import { zodResolver } from "@hookform/resolvers/zod";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Controller, useForm } from "react-hook-form";
import { useEffect, useState } from "react";
import {
  commandClient,
  emit,
  queryKeys,
  backendEvents,
  useBackendEvent,
  useConnectConsoleCable,
  type ConnectParams,
  type SerialPortInfo,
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
import { Field } from "../components/ui/field";
import { Input } from "../components/ui/input";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "../components/ui/select";
import { cableLabel } from "./consoleLabels";
import {
  BAUD_MAX,
  BAUD_MIN,
  consoleConnectParams,
  consoleFormDefaults,
  consoleFormSchema,
  type ConsoleForm,
} from "./consoleForm";
import { rejectionText } from "../lib/errorText";
import { appStore, focusedSessionId } from "../stores/appStore";

const VENDORS: [ConnectParams["vendor"], string][] = [
  ["junos", "Juniper Junos"],
  ["cisco_ios", "Cisco IOS"],
  ["cisco_ios_xe", "Cisco IOS-XE"],
  ["cisco_ios_xr", "Cisco IOS-XR"],
  ["nxos", "Cisco NX-OS"],
  ["arista_eos", "Arista EOS"],
  ["pan_os", "Palo Alto PAN-OS"],
  ["unifi", "Ubiquiti UniFi"],
  ["linux", "Linux / Unix server (read-only diagnostics)"],
];
const PRESETS = [9600, 19200, 38400, 57600, 115200];

function Choice<T extends string>({
  label,
  value,
  options,
  onChange,
  testId,
}: {
  label: string;
  value: T;
  options: [T, string][];
  onChange(v: T): void;
  testId?: string;
}) {
  return (
    <Field label={label}>
      <Select value={value} onValueChange={(v) => onChange(v as T)}>
        <SelectTrigger data-testid={testId}>
          <SelectValue />
        </SelectTrigger>
        <SelectContent>
          {options.map(([v, text]) => (
            <SelectItem key={v} value={v}>
              {text}
            </SelectItem>
          ))}
        </SelectContent>
      </Select>
    </Field>
  );
}

/** After a connect the new console tab takes the focus, not the cable's button. */
function focusNewTab(e: Event) {
  const id = focusedSessionId(appStore.getState());
  if (id === null) return;
  e.preventDefault();
  void emit(`ui:focus-terminal:${id}`);
}

function ConsoleConnectDialog({ port, onClose }: { port: SerialPortInfo; onClose(): void }) {
  const form = useForm<ConsoleForm>({
    resolver: zodResolver(consoleFormSchema),
    defaultValues: consoleFormDefaults,
    mode: "onChange",
  });
  const [error, setError] = useState<string | null>(null);
  const connect = useConnectConsoleCable();
  const baudError = form.formState.errors.baud?.message;

  const submit = form.handleSubmit((values) => {
    if (connect.isPending) return;
    setError(null);
    connect.mutate(consoleConnectParams(port.port_path, values), {
      onSuccess: onClose,
      onError: (err) => setError(rejectionText(err)),
    });
  });
  const choice = <K extends "vendor" | "data_bits" | "parity" | "stop_bits" | "flow_control">(
    name: K,
    label: string,
    options: [ConsoleForm[K], string][],
    testId?: string,
  ) => (
    <Controller
      control={form.control}
      name={name}
      render={({ field }) => (
        <Choice label={label} value={field.value} options={options} onChange={field.onChange} testId={testId} />
      )}
    />
  );

  return (
    <Dialog open onOpenChange={(o) => !o && !connect.isPending && onClose()}>
      <DialogContent data-testid="console-connect-dialog" onCloseAutoFocus={focusNewTab}>
        <form className="grid gap-4" onSubmit={(e) => void submit(e)}>
          <DialogHeader>
            <DialogTitle>Configure console connection</DialogTitle>
            <DialogDescription className="font-mono">{cableLabel(port)}</DialogDescription>
          </DialogHeader>
          {choice("vendor", "Vendor", VENDORS, "console-vendor")}
          <div className="flex items-end gap-2">
            <Field label="Baud" htmlFor="console-baud" className="flex-1" error={baudError}>
              <Input
                id="console-baud"
                data-testid="console-baud"
                autoFocus
                type="number"
                min={BAUD_MIN}
                max={BAUD_MAX}
                {...form.register("baud")}
              />
            </Field>
            <Select value="" onValueChange={(v) => form.setValue("baud", v, { shouldValidate: true })}>
              <SelectTrigger className="w-28" aria-label="Presets">
                <SelectValue placeholder="Presets" />
              </SelectTrigger>
              <SelectContent>
                {PRESETS.map((p) => (
                  <SelectItem key={p} value={String(p)}>
                    {p}
                  </SelectItem>
                ))}
              </SelectContent>
            </Select>
          </div>
          <details>
            <summary className="cursor-pointer text-xs font-medium">Advanced</summary>
            <div className="mt-2 grid grid-cols-2 gap-3">
              {choice("data_bits", "Data bits", [
                ["five", "5"],
                ["six", "6"],
                ["seven", "7"],
                ["eight", "8"],
              ])}
              {choice("parity", "Parity", [
                ["none", "None"],
                ["odd", "Odd"],
                ["even", "Even"],
              ])}
              {choice("stop_bits", "Stop bits", [
                ["one", "1"],
                ["two", "2"],
              ])}
              {choice("flow_control", "Flow control", [
                ["none", "None"],
                ["software", "Software (XON/XOFF)"],
                ["hardware", "Hardware (RTS/CTS)"],
              ])}
            </div>
          </details>
          {error ? (
            <p role="alert" className="text-xs text-red-600">
              {error}
            </p>
          ) : null}
          <DialogFooter>
            <Button type="button" variant="outline" disabled={connect.isPending} onClick={onClose}>
              Cancel
            </Button>
            <Button type="submit" data-testid="console-connect" disabled={baudError !== undefined}>
              {connect.isPending ? "Connecting..." : "Connect"}
            </Button>
          </DialogFooter>
        </form>
      </DialogContent>
    </Dialog>
  );
}

export function ConsoleCablesSection() {
  const qc = useQueryClient();
  const cables = useQuery({
    queryKey: queryKeys.consoleCables,
    queryFn: () => commandClient.listConsoleCables(),
    staleTime: 30_000,
  });
  const drivers = useQuery({
    queryKey: queryKeys.consoleDriverStatus,
    queryFn: () => commandClient.listConsoleDriverStatus(),
    staleTime: 60_000,
  });
  const [chosen, setChosen] = useState<SerialPortInfo | null>(null);
  useBackendEvent(backendEvents.consolePlug, () => {
    void qc.invalidateQueries({ queryKey: queryKeys.consoleCables });
    void qc.invalidateQueries({ queryKey: queryKeys.consoleDriverStatus });
  });
  useEffect(() => {
    if (chosen && !(cables.data ?? []).some((c) => c.port_path === chosen.port_path)) setChosen(null);
  }, [cables.data, chosen]);
  const ports = cables.data ?? [];
  const missing = drivers.data?.missing_drivers ?? [];
  if (ports.length === 0 && missing.length === 0) return null;
  return (
    <section data-testid="console-cables" className="border-t p-2 text-xs">
      <h3 className="px-1 pb-1 font-semibold">Console cables</h3>
      {missing.map((d) => (
        <div
          key={`${d.vid}:${d.pid}`}
          role="alert"
          className="mb-1 rounded border border-amber-500/40 bg-amber-500/10 p-1.5 text-amber-700 dark:text-amber-300"
        >
          {d.chip} chip detected ({d.vid}/{d.pid}) — driver not loaded
          <div className="text-muted-foreground">{d.instruction}</div>
        </div>
      ))}
      {ports.map((p) => (
        <button
          key={p.port_path}
          type="button"
          data-testid={`console-cable-${p.port_path}`}
          className="block w-full truncate rounded px-1.5 py-1 text-left font-mono hover:bg-accent"
          onClick={() => setChosen(p)}
        >
          {cableLabel(p)}
        </button>
      ))}
      {chosen ? <ConsoleConnectDialog port={chosen} onClose={() => setChosen(null)} /> : null}
    </section>
  );
}
