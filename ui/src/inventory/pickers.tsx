// The pickers the device editor, the bulk editor and the import view share.
import { Check, ChevronsUpDown, X } from "lucide-react";
import { useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { Button } from "../components/ui/button";
import { Command, CommandEmpty, CommandGroup, CommandInput, CommandItem, CommandList } from "../components/ui/command";
import { Popover, PopoverContent, PopoverTrigger } from "../components/ui/popover";
import { cn } from "../lib/cn";
import { groupChoices, type GroupChoice } from "./tree";
import {
  deviceVendors,
  isCustomColor,
  isLightColor,
  paletteColors,
  resolveDeviceColor,
  VENDOR_PATTERN,
} from "./deviceForm";

function ComboButton({
  id,
  testId,
  invalid,
  dense,
  children,
  ...props
}: {
  id?: string | undefined;
  testId?: string | undefined;
  invalid?: boolean | undefined;
  /** Smaller text and padding, for a narrow table cell. */
  dense?: boolean | undefined;
  children: ReactNode;
}) {
  return (
    <PopoverTrigger asChild>
      <button
        type="button"
        id={id}
        data-testid={testId}
        aria-invalid={invalid || undefined}
        className={cn(
          "flex h-8 w-full items-center justify-between gap-2 rounded-md border border-input bg-background px-3 text-left text-sm shadow-sm focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring",
          invalid && "border-red-500",
          dense && "gap-1 px-1.5 text-xs",
        )}
        {...props}
      >
        <span className="flex min-w-0 items-center gap-2 truncate">{children}</span>
        <ChevronsUpDown className="size-3.5 shrink-0 opacity-50" />
      </button>
    </PopoverTrigger>
  );
}

function Choice({
  value,
  chosen,
  onSelect,
  children,
}: {
  value: string;
  chosen: boolean;
  onSelect(): void;
  children: ReactNode;
}) {
  return (
    <CommandItem value={value} onSelect={onSelect}>
      <Check className={cn("size-3.5", chosen ? "opacity-100" : "opacity-0")} />
      {children}
    </CommandItem>
  );
}

function usePicker() {
  const [open, setOpen] = useState(false);
  const [search, setSearch] = useState("");
  const change = (o: boolean) => {
    setOpen(o);
    if (!o) setSearch("");
  };
  return { open, search, setSearch, change, close: () => change(false) };
}

export function VendorPicker({
  value,
  onChange,
  id,
  invalid,
  dense,
}: {
  value: string;
  onChange(v: string): void;
  id?: string;
  invalid?: boolean;
  dense?: boolean;
}) {
  const p = usePicker();
  const known = deviceVendors.find((v) => v.value === value);
  const q = p.search.trim().toLowerCase();
  const shown = deviceVendors.filter((v) => q === "" || v.value.includes(q) || v.label.toLowerCase().includes(q));
  const custom = q !== "" && !deviceVendors.some((v) => v.value === q) && VENDOR_PATTERN.test(q) ? q : undefined;
  const choose = (v: string) => {
    onChange(v);
    p.close();
  };
  return (
    <Popover open={p.open} onOpenChange={p.change}>
      <ComboButton id={id} invalid={invalid} dense={dense} testId={id ? `${id}-trigger` : "vendor-trigger"}>
        {known ? (
          known.label
        ) : value ? (
          <>
            {value} <span className="text-muted-foreground">(custom)</span>
          </>
        ) : (
          <span className="text-muted-foreground">Pick a vendor</span>
        )}
      </ComboButton>
      <PopoverContent className="p-0">
        <Command shouldFilter={false}>
          <CommandInput value={p.search} onValueChange={p.setSearch} placeholder="Search or type a custom vendor..." />
          <CommandList>
            {shown.length === 0 && !custom ? (
              <CommandEmpty>Custom vendor names use lowercase letters, digits, and underscores only.</CommandEmpty>
            ) : null}
            {shown.map((v) => (
              <Choice key={v.value} value={v.value} chosen={v.value === value} onSelect={() => choose(v.value)}>
                {v.label}
              </Choice>
            ))}
            {custom ? (
              <CommandGroup heading="Custom vendor (Bring Your Own Policy)">
                <Choice value={`custom:${custom}`} chosen={false} onSelect={() => choose(custom)}>
                  Use {custom} — needs a {custom}.yaml policy
                </Choice>
              </CommandGroup>
            ) : null}
          </CommandList>
        </Command>
      </PopoverContent>
    </Popover>
  );
}

export function GroupPicker({
  value,
  onChange,
  existingGroups,
  id,
}: {
  value: string;
  onChange(v: string): void;
  existingGroups: readonly string[];
  id?: string;
}) {
  const p = usePicker();
  const rows = groupChoices(existingGroups, p.search);
  // The first row is highlighted whenever the search changes: Enter creates a typed new group.
  const [highlighted, setHighlighted] = useState("");
  const first = rows[0]?.key ?? "";
  const [seenSearch, setSeenSearch] = useState(p.search);
  if (seenSearch !== p.search) {
    setSeenSearch(p.search);
    setHighlighted(first);
  }
  const choose = (v: string) => {
    onChange(v);
    p.close();
  };
  const row = (r: GroupChoice) => (
    <Choice
      key={r.key}
      value={r.key}
      chosen={r.kind !== "create" && r.group === value}
      onSelect={() => choose(r.group)}
    >
      {r.kind === "create" ? (
        <>
          Create <span className="font-mono">{r.group}</span>
        </>
      ) : r.kind === "root" ? (
        "Ungrouped (root)"
      ) : (
        <span className="font-mono">{r.group}</span>
      )}
    </Choice>
  );
  const create = rows.filter((r) => r.kind === "create");
  return (
    <Popover open={p.open} onOpenChange={p.change}>
      <ComboButton id={id} testId="group-picker-trigger">
        {value ? <span className="font-mono">{value}</span> : <span className="text-muted-foreground">Ungrouped</span>}
      </ComboButton>
      <PopoverContent className="p-0">
        <Command shouldFilter={false} value={highlighted || first} onValueChange={setHighlighted}>
          <CommandInput value={p.search} onValueChange={p.setSearch} placeholder="Search or type to create new..." />
          <CommandList>
            {create.length > 0 ? <CommandGroup heading="Create new">{create.map(row)}</CommandGroup> : null}
            {rows.filter((r) => r.kind !== "create").map(row)}
          </CommandList>
        </Command>
      </PopoverContent>
    </Popover>
  );
}

export interface JumpOption {
  id: string;
  host: string;
  port: number;
}

export function JumpHostPicker({
  value,
  onChange,
  options,
  allowDirect = false,
  emptyText = "No matching device.",
  id,
  "data-testid": testId,
  invalid,
}: {
  value: string;
  onChange(v: string): void;
  options: readonly JumpOption[];
  allowDirect?: boolean;
  emptyText?: string;
  id?: string;
  "data-testid"?: string;
  invalid?: boolean;
}) {
  const p = usePicker();
  const chosen = options.find((o) => o.id === value);
  const q = p.search.trim().toLowerCase();
  const shown = options.filter((o) => `${o.id} ${o.host}`.toLowerCase().includes(q));
  const choose = (v: string) => {
    onChange(v);
    p.close();
  };
  return (
    <Popover open={p.open} onOpenChange={p.change}>
      <ComboButton id={id} testId={testId} invalid={invalid}>
        {value === "" ? (
          allowDirect ? (
            "Direct connection"
          ) : (
            <span className="text-muted-foreground">Pick a jump host</span>
          )
        ) : (
          <>
            <span className="font-mono">{value}</span>
            <span className="text-xs text-muted-foreground">
              {chosen ? `${chosen.host}:${chosen.port}` : "(unknown device)"}
            </span>
          </>
        )}
      </ComboButton>
      <PopoverContent className="p-0">
        <Command shouldFilter={false}>
          <CommandInput value={p.search} onValueChange={p.setSearch} placeholder="Search by name or host..." />
          <CommandList>
            {shown.length === 0 ? (
              <CommandEmpty>{options.length === 0 ? emptyText : "No matching device."}</CommandEmpty>
            ) : null}
            {allowDirect ? (
              <Choice value="(direct)" chosen={value === ""} onSelect={() => choose("")}>
                Direct connection
              </Choice>
            ) : null}
            {value !== "" && !chosen ? (
              <Choice value={`current:${value}`} chosen onSelect={() => choose(value)}>
                <span className="font-mono">{value}</span>{" "}
                <span className="text-xs text-muted-foreground">(unknown device)</span>
              </Choice>
            ) : null}
            {shown.map((o) => (
              <Choice key={o.id} value={o.id} chosen={o.id === value} onSelect={() => choose(o.id)}>
                <span className="font-mono">{o.id}</span>
                <span className="ml-auto text-xs text-muted-foreground">{`${o.host}:${o.port}`}</span>
              </Choice>
            ))}
          </CommandList>
        </Command>
      </PopoverContent>
    </Popover>
  );
}

export function TagsInput({ value, onChange }: { value: readonly string[]; onChange(tags: string[]): void }) {
  const [text, setText] = useState("");
  const commit = () => {
    const t = text.trim();
    if (t !== "" && !value.includes(t)) onChange([...value, t]);
    setText("");
  };
  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter" || e.key === ",") {
      e.preventDefault();
      commit();
    } else if (e.key === "Backspace" && text === "" && value.length > 0) {
      onChange(value.slice(0, -1));
    }
  };
  return (
    <div className="flex min-h-8 flex-wrap items-center gap-1 rounded-md border border-input bg-background px-2 py-1">
      {value.map((tag) => (
        <span key={tag} className="inline-flex items-center gap-1 rounded bg-muted px-1.5 py-0.5 text-xs">
          {tag}
          <button
            type="button"
            aria-label={`Remove tag ${tag}`}
            onClick={() => onChange(value.filter((t) => t !== tag))}
          >
            <X className="size-3" />
          </button>
        </span>
      ))}
      <input
        data-testid="tags-input"
        value={text}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={onKeyDown}
        onBlur={commit}
        placeholder={value.length === 0 ? "Add tags (Enter)" : undefined}
        className="min-w-[6rem] flex-1 bg-transparent text-sm outline-none placeholder:text-muted-foreground"
      />
    </div>
  );
}

const SWATCH =
  "relative flex size-6 items-center justify-center rounded-full border focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring";

export function AccentColorPicker({ value, onChange }: { value: string; onChange(v: string): void }) {
  const input = useRef<HTMLInputElement>(null);
  const custom = isCustomColor(value) ? value.toLowerCase() : undefined;
  const pickCustom = () => {
    if (!custom) onChange("#3b82f6");
    input.current?.click();
  };
  return (
    <div role="radiogroup" aria-label="Accent color" className="flex flex-wrap items-center gap-2">
      <button
        type="button"
        role="radio"
        aria-checked={value === ""}
        aria-label="No color"
        title="None"
        className={cn(SWATCH, "border-dashed")}
        onClick={() => onChange("")}
      >
        {value === "" ? <Check className="size-3.5" /> : null}
      </button>
      {paletteColors.map((c) => (
        <button
          key={c.value}
          type="button"
          role="radio"
          aria-checked={value === c.value}
          aria-label={c.label}
          title={c.label}
          className={SWATCH}
          style={{ background: resolveDeviceColor(c.value) }}
          onClick={() => onChange(c.value)}
        >
          {value === c.value ? <Check className="size-3.5 text-white" /> : null}
        </button>
      ))}
      <button
        type="button"
        role="radio"
        aria-checked={custom !== undefined}
        aria-label="Custom color"
        title={custom ? `Custom (${custom}) — doesn't adapt to light/dark` : "Custom color…"}
        className={cn(SWATCH, !custom && "border-dashed")}
        style={custom ? { background: custom } : undefined}
        onClick={pickCustom}
      >
        {custom ? <Check className={cn("size-3.5", isLightColor(custom) ? "text-black" : "text-white")} /> : null}
      </button>
      {custom ? <span className="font-mono text-xs text-muted-foreground">{custom}</span> : null}
      <input
        ref={input}
        type="color"
        data-testid="device-color-custom-input"
        className="sr-only"
        tabIndex={-1}
        value={custom ?? "#3b82f6"}
        onChange={(e) => onChange(e.target.value.toLowerCase())}
      />
    </div>
  );
}

export function ClearButton({ label, testId, onClick }: { label: string; testId: string; onClick(): void }) {
  return (
    <Button
      type="button"
      variant="ghost"
      size="icon"
      aria-label={label}
      title={label}
      data-testid={testId}
      onClick={onClick}
    >
      <X />
    </Button>
  );
}
