// The review table of the import view and of the NetBox step: one editable
// row per proposed device, with its checks and a bar for the selected rows.
import { CircleAlert, Import } from "lucide-react";
import { memo, useState, type Dispatch } from "react";
import type { AuthProfileSummary } from "../api";
import { Button } from "../components/ui/button";
import { useWidth } from "../components/useWidth";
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
  dense = false,
}: {
  value: string;
  onChange(v: string): void;
  profiles: readonly AuthProfileSummary[];
  placeholder: string;
  label: string;
  dense?: boolean;
}) {
  return (
    <select
      aria-label={label}
      title={value || undefined}
      className={cn(selectClass, "w-full min-w-0", dense && "px-1 text-xs", value === "" && "text-muted-foreground")}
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
const compactCellInput = "px-1.5 text-xs";
const fullColumns =
  "grid grid-cols-[3rem_2rem_minmax(8rem,1.3fr)_minmax(8rem,1.2fr)_5rem_minmax(8rem,1fr)_minmax(8rem,1fr)_minmax(7rem,1fr)_6rem] items-center gap-2 px-3";
// Without the port and group: name, host, vendor, login and status fit beside the chat in a small window.
const compactColumns =
  "grid grid-cols-[1.75rem_1.25rem_minmax(5rem,1.2fr)_minmax(5.5rem,1.1fr)_minmax(5rem,1.1fr)_minmax(5rem,1fr)_3.5rem] items-center gap-1.5 px-2";
// Every column of the full table at its least width, with the gaps and the row's padding.
const FULL_TABLE_PX = 968;

const PreviewRow = memo(function PreviewRow({
  row,
  errors,
  selected,
  exists,
  existingGroups,
  profiles,
  compact,
  dispatch,
}: {
  row: ImportRow;
  errors: string[] | undefined;
  selected: boolean;
  exists: boolean;
  existingGroups: readonly string[];
  profiles: readonly AuthProfileSummary[];
  compact: boolean;
  dispatch: Dispatch<ImportAction>;
}) {
  const patch = (p: Partial<ImportRow>) => dispatch({ type: "PATCH_ROW", key: row.key, patch: p });
  const input = cn(cellInput, compact && compactCellInput);
  return (
    <div
      role="row"
      data-testid={`import-row-${row.key}`}
      className={cn(
        compact ? compactColumns : fullColumns,
        "border-b py-1.5",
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
        title={row.id}
        className={cn(input, "font-mono")}
        value={row.id}
        onChange={(e) => patch({ id: e.target.value })}
      />
      <input
        aria-label={`Host for ${row.id}`}
        data-host-from-name={row.hostFromName ? "true" : undefined}
        title={row.hostFromName ? "NetBox has no primary IP for this device: its name is used as the host" : undefined}
        className={cn(input, "font-mono", row.hostFromName && "border-amber-500 bg-amber-500/10")}
        value={row.host}
        onChange={(e) => patch({ host: e.target.value })}
      />
      {compact ? null : (
        <input
          type="number"
          aria-label={`Port for ${row.id}`}
          className={cellInput}
          value={row.port}
          onChange={(e) => patch({ port: e.target.value === "" ? 0 : Number(e.target.value) })}
        />
      )}
      <VendorPicker value={row.vendor} onChange={(vendor) => patch({ vendor })} dense={compact} />
      {compact ? null : (
        <GroupPicker value={row.group} onChange={(group) => patch({ group })} existingGroups={existingGroups} />
      )}
      <AuthSelect
        label={`Auth for ${row.id}`}
        placeholder="Auth…"
        value={row.auth}
        onChange={(auth) => patch({ auth })}
        profiles={profiles}
        dense={compact}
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
  const [tableRef, tableWidth] = useWidth<HTMLDivElement>();
  const [allColumns, setAllColumns] = useState(false);
  const narrow = tableWidth !== null && tableWidth < FULL_TABLE_PX;
  const compact = narrow && !allColumns;
  const columns = compact ? compactColumns : fullColumns;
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
        {narrow ? (
          <button
            type="button"
            data-testid="import-all-columns"
            aria-pressed={allColumns}
            className="text-muted-foreground underline underline-offset-2"
            onClick={() => setAllColumns((a) => !a)}
          >
            {allColumns ? "Fewer columns" : "Show port and group"}
          </button>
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
      <div role="table" ref={tableRef} data-compact={compact} className="min-h-0 flex-1 overflow-auto">
        {/* At least as wide as every column needs, so that every row's border runs the whole width. */}
        <div className="min-w-full" style={compact ? undefined : { width: FULL_TABLE_PX }}>
          <div
            role="row"
            className={cn(
              columns,
              "sticky top-0 z-10 border-b bg-background py-1.5 text-xs font-medium text-muted-foreground",
            )}
          >
            {compact ? (
              <span title="Include in import" aria-label="Import">
                <Import className="size-3.5" />
              </span>
            ) : (
              <span title="Include in import">Import</span>
            )}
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
            {compact ? null : <span>Port</span>}
            <span>Vendor</span>
            {compact ? null : <span>Group</span>}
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
              compact={compact}
              dispatch={dispatch}
            />
          ))}
        </div>
      </div>
    </div>
  );
}
