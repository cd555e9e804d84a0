// The bulk editor: chosen settings of several devices, in one transaction.
import { useEffect, useState, type ReactNode } from "react";
import { useDevices, type Device } from "../api";
import { Button } from "../components/ui/button";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from "../components/ui/dialog";
import { Input } from "../components/ui/input";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "../components/ui/select";
import { cn } from "../lib/cn";
import { bulkInvalid, bulkUntouched, bulkUpdates, initialBulkState, type BulkState, type Mode } from "./bulk";
import { jumpHostOptions } from "./deviceForm";
import { useAuthProfiles, useBulkUpdateDevices, useMonospaceFonts } from "./hooks";
import { AccentColorPicker, JumpHostPicker, VendorPicker } from "./pickers";

const MODE_LABELS: Record<Mode, string> = { leave: "Leave as is", set: "Set", clear: "Clear", on: "On", off: "Off" };

export function ModeButtons({
  value,
  onChange,
  options,
  idBase,
}: {
  value: Mode;
  onChange(m: Mode): void;
  options: readonly Mode[];
  idBase: string;
}) {
  return (
    <div role="radiogroup" className="flex shrink-0 gap-1">
      {options.map((m) => (
        <button
          key={m}
          type="button"
          role="radio"
          aria-checked={value === m}
          data-testid={`${idBase}-${m}`}
          onClick={() => onChange(m)}
          className={cn(
            "rounded border px-2 py-0.5 text-xs",
            value === m
              ? "border-primary bg-primary/15 text-primary"
              : "border-input text-muted-foreground hover:text-foreground",
          )}
        >
          {MODE_LABELS[m]}
        </button>
      ))}
    </div>
  );
}

export function BulkEditRow({
  label,
  help,
  mode,
  children,
}: {
  label: string;
  help?: string;
  mode: ReactNode;
  children?: ReactNode;
}) {
  return (
    <div className="flex flex-col gap-1.5 border-b pb-3 last:border-b-0">
      <div className="flex items-start justify-between gap-3">
        <div>
          <div className="text-sm font-medium">{label}</div>
          {help ? <p className="text-xs text-muted-foreground">{help}</p> : null}
        </div>
        {mode}
      </div>
      {children}
    </div>
  );
}

const LS: readonly Mode[] = ["leave", "set"];
const LSC: readonly Mode[] = ["leave", "set", "clear"];
const LOO: readonly Mode[] = ["leave", "on", "off"];

export function BulkEditDialog({
  open,
  onOpenChange,
  devices,
}: {
  open: boolean;
  onOpenChange(o: boolean): void;
  devices: Device[];
}) {
  const [s, setS] = useState<BulkState>(initialBulkState);
  const profiles = useAuthProfiles(open);
  const all = useDevices();
  const fonts = useMonospaceFonts(open);
  const bulk = useBulkUpdateDevices();
  useEffect(() => {
    if (open) setS(initialBulkState());
  }, [open]);
  const patch = <K extends keyof BulkState>(k: K, v: Partial<BulkState[K]> | Mode) =>
    setS((prev) => ({ ...prev, [k]: typeof v === "string" ? v : { ...(prev[k] as object), ...v } }));
  const invalid = bulkInvalid(s);
  const n = devices.length;
  const ids = devices.map((d) => d.id);
  const jumpOptions = jumpHostOptions(all.data ?? [], ids);
  const apply = () => bulk.mutate(bulkUpdates(devices, all.data, s), { onSuccess: () => onOpenChange(false) });
  return (
    <Dialog open={open} onOpenChange={(o) => !bulk.isPending && onOpenChange(o)}>
      <DialogContent data-testid="bulk-edit-dialog" className="max-h-[85vh] max-w-xl overflow-y-auto">
        <DialogHeader>
          <DialogTitle>Edit {n} devices</DialogTitle>
          <DialogDescription>
            <span className="font-mono">{ids.slice(0, 5).join(", ")}</span>
            {n > 5 ? ` +${n - 5} more` : ""}
            <br />
            Rows left on “Leave as is” don’t change anything. Changes apply to all selected devices in one transaction —
            if any device fails, nothing is written.
          </DialogDescription>
        </DialogHeader>
        <div className="flex flex-col gap-3">
          <BulkEditRow
            label="Vendor"
            help="Assigns the policy pack the agent's command gate uses for these devices."
            mode={
              <ModeButtons
                value={s.vendor.mode}
                onChange={(mode) => patch("vendor", { mode })}
                options={LS}
                idBase="bulk-vendor-mode"
              />
            }
          >
            {s.vendor.mode === "set" ? (
              <VendorPicker
                id="bulk-vendor"
                value={s.vendor.value}
                onChange={(value) => patch("vendor", { value })}
                invalid={invalid.has("vendor")}
              />
            ) : null}
          </BulkEditRow>
          <BulkEditRow
            label="Auth profile"
            mode={
              <ModeButtons
                value={s.auth.mode}
                onChange={(mode) => patch("auth", { mode })}
                options={LS}
                idBase="bulk-auth-mode"
              />
            }
          >
            {s.auth.mode === "set" ? (
              <Select value={s.auth.value || undefined} onValueChange={(value) => patch("auth", { value })}>
                <SelectTrigger data-testid="bulk-auth-select" aria-invalid={invalid.has("auth") || undefined}>
                  <SelectValue placeholder="Pick an auth profile" />
                </SelectTrigger>
                <SelectContent>
                  {(profiles.data ?? []).map((p) => (
                    <SelectItem key={p.name} value={p.name}>
                      <span className="font-mono">{p.name}</span>{" "}
                      <span className="text-muted-foreground">
                        {p.username}@{p.backend}
                      </span>
                    </SelectItem>
                  ))}
                </SelectContent>
              </Select>
            ) : null}
          </BulkEditRow>
          <BulkEditRow
            label="Jump host"
            help="Set: tunnel every selected device through one jump host (SSH ProxyJump). Clear: connect them all directly."
            mode={
              <ModeButtons
                value={s.jump.mode}
                onChange={(mode) => patch("jump", { mode })}
                options={LSC}
                idBase="bulk-jump-mode"
              />
            }
          >
            {s.jump.mode === "set" ? (
              <JumpHostPicker
                value={s.jump.value}
                onChange={(value) => patch("jump", { value })}
                options={jumpOptions}
                data-testid="bulk-jump-select"
                emptyText="No eligible devices — a jump host can't be in this selection."
                invalid={invalid.has("jump")}
              />
            ) : null}
          </BulkEditRow>
          <BulkEditRow
            label="Accent color"
            help="Set mode: pick a palette color, a custom color, or None to clear."
            mode={
              <ModeButtons
                value={s.color.mode}
                onChange={(mode) => patch("color", { mode })}
                options={LS}
                idBase="bulk-color-mode"
              />
            }
          >
            {s.color.mode === "set" ? (
              <AccentColorPicker value={s.color.value} onChange={(value) => patch("color", { value })} />
            ) : null}
          </BulkEditRow>
          <BulkEditRow
            label="Bold accent"
            help="Renders the accent as a louder background tint on the tab."
            mode={
              <ModeButtons value={s.bold} onChange={(m) => patch("bold", m)} options={LOO} idBase="bulk-bold-mode" />
            }
          />
          <BulkEditRow
            label="Syntax highlighting"
            mode={
              <ModeButtons
                value={s.syntax}
                onChange={(m) => patch("syntax", m)}
                options={LOO}
                idBase="bulk-syntax-mode"
              />
            }
          />
          <BulkEditRow
            label="Quick copy/paste"
            help="SecureCRT-style: selection auto-copies; right/middle click pastes."
            mode={
              <ModeButtons value={s.quick} onChange={(m) => patch("quick", m)} options={LOO} idBase="bulk-quick-mode" />
            }
          />
          <BulkEditRow
            label="Terminal font"
            help="Set a family, or Clear to return every selected device to the global font."
            mode={
              <ModeButtons
                value={s.fontFamily.mode}
                onChange={(mode) => patch("fontFamily", { mode })}
                options={LSC}
                idBase="bulk-font-family-mode"
              />
            }
          >
            {s.fontFamily.mode === "set" ? (
              <>
                <Input
                  list="bulk-font-families"
                  placeholder="e.g. JetBrains Mono"
                  aria-label="Terminal font family"
                  aria-invalid={invalid.has("fontFamily") || undefined}
                  value={s.fontFamily.value}
                  onChange={(e) => patch("fontFamily", { value: e.target.value })}
                />
                <datalist id="bulk-font-families">
                  {(fonts.data ?? []).map((f) => (
                    <option key={f} value={f} />
                  ))}
                </datalist>
              </>
            ) : null}
          </BulkEditRow>
          <BulkEditRow
            label="Font size"
            help="8–32 px; Clear returns to the global size."
            mode={
              <ModeButtons
                value={s.fontSize.mode}
                onChange={(mode) => patch("fontSize", { mode })}
                options={LSC}
                idBase="bulk-font-size-mode"
              />
            }
          >
            {s.fontSize.mode === "set" ? (
              <Input
                type="number"
                min={8}
                max={32}
                step={1}
                aria-label="Terminal font size"
                aria-invalid={invalid.has("fontSize") || undefined}
                value={s.fontSize.value === 0 ? "" : s.fontSize.value}
                onChange={(e) => patch("fontSize", { value: e.target.value === "" ? 0 : e.target.valueAsNumber })}
              />
            ) : null}
          </BulkEditRow>
        </div>
        <DialogFooter>
          <Button variant="outline" disabled={bulk.isPending} onClick={() => onOpenChange(false)}>
            Cancel
          </Button>
          <Button
            data-testid="bulk-apply"
            disabled={bulk.isPending || bulkUntouched(s) || invalid.size > 0}
            onClick={apply}
          >
            {bulk.isPending ? "Applying…" : `Apply to ${n} devices`}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
