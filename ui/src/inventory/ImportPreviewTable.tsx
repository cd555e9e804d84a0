// The review table of the import view and of the NetBox step: one editable
// row per proposed device, with its checks and a bar for the selected rows.
import { CircleAlert } from "lucide-react";
import { memo, useState, type Dispatch } from "react";
import type { AuthProfileSummary } from "../api";
import { Button } from "../components/ui/button";
import { cn } from "../lib/cn";
import { selectClass } from "./CredentialMapping";
import type { ImportAction, ImportRow } from "./importState";
import { GroupPicker, VendorPicker } from "./pickers";

function AuthSelect({
  value,
  onChange,
  profiles,
  placeholder,
  label,
}: {
  value: string;
  onChange(v: string): void;
  profiles: readonly AuthProfileSummary[];
  placeholder: string;
  label: string;
}) {
  return (
    <select
      aria-label={label}
      className={cn(selectClass, "w-full min-w-0", value === "" && "text-muted-foreground")}
      value={value}
      onChange={(e) => onChange(e.target.value)}
    >
      <option value="" disabled>
        {placeholder}
      </option>
      {profiles.map((p) => (
        <option key={p.name} value={p.name}>
          {p.name}
        </option>
      ))}
    </select>
  );
}

const cellInput =
  "h-8 w-full min-w-0 rounded-md border border-input bg-background px-2 text-sm shadow-sm focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring";
const columns =
  "grid grid-cols-[3rem_2rem_minmax(8rem,1.3fr)_minmax(8rem,1.2fr)_5rem_minmax(8rem,1fr)_minmax(8rem,1fr)_minmax(7rem,1fr)_6rem] items-center gap-2";

const PreviewRow = memo(function PreviewRow({
  row,
  errors,
  selected,
  exists,
  existingGroups,
  profiles,
  dispatch,
}: {
  row: ImportRow;
  errors: string[] | undefined;
  selected: boolean;
  exists: boolean;
  existingGroups: readonly string[];
  profiles: readonly AuthProfileSummary[];
  dispatch: Dispatch<ImportAction>;
}) {
  const patch = (p: Partial<ImportRow>) => dispatch({ type: "PATCH_ROW", key: row.key, patch: p });
  return (
    <div
      role="row"
      data-testid={`import-row-${row.key}`}
      className={cn(
        columns,
        "border-b px-3 py-1.5",
        !row.include && "opacity-50",
        row.include && exists && "bg-amber-500/10",
      )}
    >
      <input
        type="checkbox"
        aria-label={`Include ${row.id}`}
        checked={row.include}
        onChange={() => dispatch({ type: "TOGGLE_INCLUDE", key: row.key })}
      />
      <input
        type="checkbox"
        aria-label={`Select ${row.id}`}
        checked={selected}
        onChange={() => dispatch({ type: "TOGGLE_SELECT", key: row.key })}
      />
      <input
        aria-label={`Name for ${row.host}`}
        className={cn(cellInput, "font-mono")}
        value={row.id}
        onChange={(e) => patch({ id: e.target.value })}
      />
      <input
        aria-label={`Host for ${row.id}`}
        data-host-from-name={row.hostFromName ? "true" : undefined}
        title={row.hostFromName ? "NetBox has no primary IP for this device: its name is used as the host" : undefined}
        className={cn(cellInput, "font-mono", row.hostFromName && "border-amber-500 bg-amber-500/10")}
        value={row.host}
        onChange={(e) => patch({ host: e.target.value })}
      />
      <input
        type="number"
        aria-label={`Port for ${row.id}`}
        className={cellInput}
        value={row.port}
        onChange={(e) => patch({ port: e.target.value === "" ? 0 : Number(e.target.value) })}
      />
      <VendorPicker value={row.vendor} onChange={(vendor) => patch({ vendor })} />
      <GroupPicker value={row.group} onChange={(group) => patch({ group })} existingGroups={existingGroups} />
      <AuthSelect
        label={`Auth for ${row.id}`}
        placeholder="Auth…"
        value={row.auth}
        onChange={(auth) => patch({ auth })}
        profiles={profiles}
      />
      <span data-testid={`import-status-${row.key}`} className="text-xs">
        {!row.include ? (
          <span className="text-muted-foreground">skipped</span>
        ) : errors ? (
          <span className="flex items-center gap-1 text-red-600 dark:text-red-400" title={errors.join("\n")}>
            <CircleAlert className="size-3.5" /> {errors.length}
          </span>
        ) : (
          <span className="text-green-600 dark:text-green-400">ok</span>
        )}
      </span>
    </div>
  );
});

export function ImportPreviewTable({
  rows,
  errors,
  selected,
  existingIds,
  existingGroups,
  profiles,
  warnings,
  dispatch,
}: {
  rows: readonly ImportRow[];
  errors: ReadonlyMap<string, string[]>;
  selected: ReadonlySet<string>;
  existingIds: ReadonlySet<string>;
  existingGroups: readonly string[];
  profiles: readonly AuthProfileSummary[];
  warnings: readonly string[];
  dispatch: Dispatch<ImportAction>;
}) {
  const [notesOpen, setNotesOpen] = useState(false);
  const included = rows.filter((r) => r.include).length;
  const conflicts = rows.filter((r) => existingIds.has(r.id)).length;
  const withErrors = errors.size;
  const nameHosts = rows.filter((r) => r.include && r.hostFromName).length;
  const allSelected = rows.length > 0 && rows.every((r) => selected.has(r.key));
  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <div data-testid="import-summary" className="flex flex-wrap items-center gap-3 px-3 py-2 text-sm">
        <span>{included} to import</span>
        {conflicts > 0 ? (
          <span className="text-amber-700 dark:text-amber-400">{conflicts} name conflict(s) skipped</span>
        ) : null}
        {withErrors > 0 ? <span className="text-red-600 dark:text-red-400">{withErrors} with errors</span> : null}
        {nameHosts > 0 ? (
          <span data-testid="import-name-hosts" className="text-amber-700 dark:text-amber-400">
            {nameHosts} without a primary IP use their name as host
          </span>
        ) : null}
        {warnings.length > 0 ? (
          <button
            type="button"
            data-testid="import-notes-toggle"
            className="text-muted-foreground underline underline-offset-2"
            onClick={() => setNotesOpen((o) => !o)}
          >
            {warnings.length} note(s)
          </button>
        ) : null}
      </div>
      {notesOpen ? (
        <ul
          data-testid="import-notes"
          className="mx-3 mb-2 max-h-40 overflow-auto rounded-md border bg-muted/40 p-2 text-xs"
        >
          {warnings.map((w, i) => (
            <li key={i}>{w}</li>
          ))}
        </ul>
      ) : null}
      {selected.size > 0 ? (
        <div
          data-testid="import-bulk-bar"
          className="flex flex-wrap items-center gap-2 border-y bg-muted/40 px-3 py-1.5 text-xs"
        >
          <span>{selected.size} selected</span>
          <span>·</span>
          <span>Set</span>
          <div className="w-36">
            <VendorPicker value="" onChange={(value) => dispatch({ type: "BULK_SET", field: "vendor", value })} />
          </div>
          <div className="w-36">
            <GroupPicker
              value=""
              existingGroups={existingGroups}
              onChange={(value) => dispatch({ type: "BULK_SET", field: "group", value })}
            />
          </div>
          <div className="w-40">
            <AuthSelect
              label="Auth for selected rows"
              placeholder="Auth profile…"
              value=""
              onChange={(value) => dispatch({ type: "BULK_SET", field: "auth", value })}
              profiles={profiles}
            />
          </div>
          <span>·</span>
          <Button size="xs" variant="outline" onClick={() => dispatch({ type: "BULK_INCLUDE", include: true })}>
            Include
          </Button>
          <Button size="xs" variant="outline" onClick={() => dispatch({ type: "BULK_INCLUDE", include: false })}>
            Exclude
          </Button>
          <Button size="xs" variant="ghost" onClick={() => dispatch({ type: "CLEAR_SELECT" })}>
            Clear selection
          </Button>
        </div>
      ) : null}
      <div role="table" className="min-h-0 flex-1 overflow-auto">
        {/* As wide as its widest row, so that every row's border runs the whole width. */}
        <div className="w-max min-w-full">
          <div
            role="row"
            className={cn(
              columns,
              "sticky top-0 z-10 border-b bg-background px-3 py-1.5 text-xs font-medium text-muted-foreground",
            )}
          >
            <span title="Include in import">Import</span>
            <input
              type="checkbox"
              aria-label="Select all rows"
              checked={allSelected}
              onChange={(e) =>
                dispatch(
                  e.target.checked ? { type: "SELECT_KEYS", keys: rows.map((r) => r.key) } : { type: "CLEAR_SELECT" },
                )
              }
            />
            <span>Name</span>
            <span>Host</span>
            <span>Port</span>
            <span>Vendor</span>
            <span>Group</span>
            <span>Auth</span>
            <span>Status</span>
          </div>
          {rows.map((r) => (
            <PreviewRow
              key={r.key}
              row={r}
              errors={errors.get(r.key)}
              selected={selected.has(r.key)}
              exists={existingIds.has(r.id)}
              existingGroups={existingGroups}
              profiles={profiles}
              dispatch={dispatch}
            />
          ))}
        </div>
      </div>
    </div>
  );
}
