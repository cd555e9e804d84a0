// Request collections in the sidebar (built-in and saved), the Postman import
// and the request tab's save popover.
import { ChevronDown, ChevronRight, Trash2 } from "lucide-react";
import { useRef, useState, type ChangeEvent } from "react";
import type { ApiSession } from "../api";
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
import { Popover, PopoverContent, PopoverTrigger } from "../components/ui/popover";
import { holdsWrittenCredential, isWriteMethod, scrubSecretsFromBody } from "../lib/apiText";
import { cn } from "../lib/cn";
import { toastError, toastInfo, toastSuccess } from "../lib/toast";
import {
  apiCollectionsStore,
  countRequests,
  useApiCollections,
  type ApiFolder,
  type ApiRequest,
  type KeyValue,
} from "../stores/apiCollections";
import { apiVariablesStore, knownValues } from "../stores/apiVariables";
import {
  commitPostmanImport,
  importPostmanCollection,
  keepBothName,
  postmanTarget,
  sameNamedCollection,
  type DuplicateChoice,
  type PostmanImport,
  type PostmanTarget,
} from "./postman";

export function methodColor(method: string): string {
  switch (method.toUpperCase()) {
    case "GET":
      return "text-green-600 dark:text-green-400";
    case "POST":
      return "text-amber-600 dark:text-amber-400";
    case "PUT":
    case "PATCH":
      return "text-blue-600 dark:text-blue-400";
    case "DELETE":
      return "text-red-600 dark:text-red-400";
    default:
      return "text-muted-foreground";
  }
}

// Tight steps (tighter still in a narrow sidebar, which sets --tree-step)
// and a method column just wide enough for "DELETE": at the sidebar's
// narrowest a request five levels down still shows its name.
export const indent = (depth: number, base = 6) => ({
  paddingLeft: `calc(${base}px + var(--tree-step, 8px) * ${depth})`,
});

// In a narrow sidebar (`data-narrow` on the sidebar's group) a name takes a
// second line before it is cut; its row's title holds it whole.
const TREE_NAME =
  "truncate group-data-[narrow=true]/sidebar:line-clamp-2 group-data-[narrow=true]/sidebar:whitespace-normal group-data-[narrow=true]/sidebar:break-words";

export function CollectionFolderTree({
  folder,
  depth,
  collapsed,
  toggle,
  pick,
  onDelete,
}: {
  folder: ApiFolder;
  depth: number;
  collapsed: ReadonlySet<string>;
  toggle(id: string): void;
  pick(request: ApiRequest): void;
  onDelete?: (request: ApiRequest) => void;
}) {
  return (
    <>
      {folder.requests.map((r) => (
        // The delete button lies over the row's end, so showing it moves nothing under the pointer.
        <div key={r.id} className="group relative flex items-center hover:bg-accent/60">
          <button
            type="button"
            className="flex min-w-0 flex-1 items-center gap-1.5 py-1 pr-2 text-left text-xs"
            style={indent(depth)}
            title={r.description ? `${r.name}: ${r.description}` : r.name}
            data-testid={`api-request-${r.id}`}
            onClick={() => pick(r)}
          >
            <span className={cn("w-9 shrink-0 text-right font-mono text-[10px] font-semibold", methodColor(r.method))}>
              {r.method}
            </span>
            <span className={TREE_NAME} data-testid="api-request-name">
              {r.name}
            </span>
          </button>
          {onDelete ? (
            <button
              type="button"
              aria-label={`Delete request ${r.name}`}
              title="Delete request"
              className="absolute right-1 top-1/2 hidden -translate-y-1/2 rounded bg-accent p-0.5 text-muted-foreground hover:text-red-600 group-focus-within:block group-hover:block"
              onClick={() => onDelete(r)}
            >
              <Trash2 className="size-3" />
            </button>
          ) : null}
        </div>
      ))}
      {folder.folders.map((f) => {
        const open = !collapsed.has(f.id);
        return (
          <div key={f.id}>
            <button
              type="button"
              className="flex w-full items-center gap-1 py-1 pr-2 text-left text-xs font-medium hover:bg-accent/60"
              style={indent(depth)}
              aria-expanded={open}
              onClick={() => toggle(f.id)}
            >
              {open ? <ChevronDown className="size-3 shrink-0" /> : <ChevronRight className="size-3 shrink-0" />}
              <span className={TREE_NAME} title={f.name}>
                {f.name}
              </span>
            </button>
            {open ? (
              <CollectionFolderTree
                folder={f}
                depth={depth + 1}
                collapsed={collapsed}
                toggle={toggle}
                pick={pick}
                onDelete={onDelete}
              />
            ) : null}
          </div>
        );
      })}
    </>
  );
}

export function useToggleSet(): [ReadonlySet<string>, (id: string) => void] {
  const [set, setSet] = useState<ReadonlySet<string>>(new Set());
  const toggle = (id: string) =>
    setSet((s) => {
      const next = new Set(s);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });
  return [set, toggle];
}

export const POSTMAN_MAX_BYTES = 20_971_520;

type ImportedCollection = Extract<PostmanImport, { ok: true }>;

/** Reads a picked Postman file; a failure is shown as a toast and gives null. */
export async function readPostmanFile(file: File, target: PostmanTarget): Promise<ImportedCollection | null> {
  const failed = (description: string) => {
    toastError("Postman import failed", { description });
    return null;
  };
  if (file.size > POSTMAN_MAX_BYTES) return failed("File is too large (max 20 MB).");
  try {
    const result = importPostmanCollection(JSON.parse(await file.text()), target);
    return result.ok ? result : failed(result.error);
  } catch (e) {
    return failed(e instanceof Error ? e.message : String(e));
  }
}

/** Adds the import to the controller's collections, with the outcome as a toast. */
function finishImport(controllerId: string, imported: ImportedCollection, choice?: DuplicateChoice) {
  const { name, requests, notes } = commitPostmanImport(
    apiCollectionsStore,
    apiVariablesStore,
    controllerId,
    imported,
    choice,
  );
  if (notes.length === 0) toastSuccess(`Imported “${name}” (${requests} requests)`);
  else
    toastSuccess(`Imported “${name}” (${requests} requests, ${notes.length} note(s))`, {
      description: notes.slice(0, 3).join(" · "),
    });
}

/** The question before an import takes the name of a collection the controller has. */
function DuplicateImportDialog({
  controllerId,
  pending,
  onClose,
}: {
  controllerId: string;
  pending: ImportedCollection | null;
  onClose(): void;
}) {
  const collections = useApiCollections((s) => s.byController[controllerId]) ?? [];
  const name = pending?.collection.name ?? "";
  const choose = (choice: DuplicateChoice) => {
    if (pending) finishImport(controllerId, pending, choice);
    onClose();
  };
  return (
    <Dialog open={pending !== null} onOpenChange={(o) => !o && onClose()}>
      <DialogContent role="alertdialog" data-testid="postman-duplicate-dialog" hideClose>
        <DialogHeader>
          <DialogTitle>{`“${name}” is already here`}</DialogTitle>
          <DialogDescription>
            {`This controller already has a collection named “${name}”. Replace it with the imported one, or keep both and name the import “${keepBothName(collections, name)}”.`}
          </DialogDescription>
        </DialogHeader>
        <DialogFooter>
          <Button variant="outline" onClick={onClose}>
            Cancel
          </Button>
          <Button variant="outline" onClick={() => choose("keep-both")}>
            Keep both
          </Button>
          <Button variant="destructive" onClick={() => choose("replace")}>
            Replace
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

export function SavedCollectionsBlock({
  controller,
  depth,
  pick,
}: {
  controller: ApiSession;
  depth: number;
  pick(request: ApiRequest): void;
}) {
  const controllerId = controller.id;
  const collections = useApiCollections((s) => s.byController[controllerId]) ?? [];
  const { createCollection, deleteCollection, deleteRequest } = useApiCollections((s) => s);
  const [duplicate, setDuplicate] = useState<ImportedCollection | null>(null);
  const [collapsed, toggle] = useToggleSet();
  const [confirming, setConfirming] = useState<string | null>(null);
  const [naming, setNaming] = useState(false);
  const [newName, setNewName] = useState("");
  const fileInput = useRef<HTMLInputElement>(null);
  const closeNaming = () => {
    setNewName("");
    setNaming(false);
  };
  const create = () => {
    if (newName.trim() !== "") createCollection(controllerId, newName);
    closeNaming();
  };
  const onFile = (e: ChangeEvent<HTMLInputElement>) => {
    const file = e.target.files?.[0];
    // Reset so that the same file can be picked again.
    e.target.value = "";
    if (!file) return;
    const target = postmanTarget(controller, knownValues(apiVariablesStore.getState(), controllerId));
    void readPostmanFile(file, target).then((imported) => {
      if (!imported) return;
      const list = apiCollectionsStore.getState().byController[controllerId] ?? [];
      if (sameNamedCollection(list, imported.collection.name)) setDuplicate(imported);
      else finishImport(controllerId, imported);
    });
  };
  return (
    <div data-testid="api-user-collections">
      {collections.map((c) => {
        const open = !collapsed.has(c.id);
        return (
          <div key={c.id}>
            <div className="group relative flex items-center hover:bg-accent/60">
              <button
                type="button"
                className="flex min-w-0 flex-1 items-center gap-1 py-1 pr-2 text-left text-xs font-medium"
                style={indent(depth)}
                aria-label={open ? `Collapse ${c.name}` : `Expand ${c.name}`}
                onClick={() => toggle(c.id)}
              >
                {open ? <ChevronDown className="size-3 shrink-0" /> : <ChevronRight className="size-3 shrink-0" />}
                <span className="truncate">{c.name}</span>
                <span className="ml-1 text-muted-foreground">{countRequests(c.root)}</span>
              </button>
              {confirming === c.id ? (
                <span className="mr-1 flex gap-1 text-[11px]">
                  <button
                    type="button"
                    aria-label={`Confirm delete ${c.name}`}
                    title="Confirm delete"
                    className="text-red-600"
                    onClick={() => {
                      setConfirming(null);
                      deleteCollection(controllerId, c.id);
                    }}
                  >
                    Delete
                  </button>
                  <button type="button" aria-label="Cancel delete" title="Cancel" onClick={() => setConfirming(null)}>
                    Cancel
                  </button>
                </span>
              ) : (
                <button
                  type="button"
                  aria-label={`Delete collection ${c.name}`}
                  className="absolute right-1 top-1/2 hidden -translate-y-1/2 rounded bg-accent p-0.5 text-muted-foreground hover:text-red-600 group-focus-within:block group-hover:block"
                  onClick={() => setConfirming(c.id)}
                >
                  <Trash2 className="size-3" />
                </button>
              )}
            </div>
            {open ? (
              countRequests(c.root) === 0 ? (
                <p className="py-1 pr-2 text-[11px] text-muted-foreground" style={indent(depth + 1)}>
                  No saved requests yet — Save from the request builder.
                </p>
              ) : (
                <CollectionFolderTree
                  folder={c.root}
                  depth={depth + 1}
                  collapsed={collapsed}
                  toggle={toggle}
                  pick={pick}
                  onDelete={(r) => deleteRequest(controllerId, c.id, r.id)}
                />
              )
            ) : null}
          </div>
        );
      })}
      {naming ? (
        <div className="flex items-center gap-1 py-1 pr-2" style={indent(depth)}>
          <Input
            autoFocus
            className="h-7 text-xs"
            placeholder="Collection name"
            aria-label="New collection name"
            value={newName}
            onChange={(e) => setNewName(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") create();
              if (e.key === "Escape") {
                e.stopPropagation();
                closeNaming();
              }
            }}
          />
          <Button size="sm" variant="outline" className="h-7" title="Create" onClick={create}>
            Create collection
          </Button>
        </div>
      ) : (
        <div className="flex gap-3 py-1 pr-2 text-[11px]" style={indent(depth)}>
          <button type="button" className="text-primary hover:underline" onClick={() => setNaming(true)}>
            New collection
          </button>
          <button type="button" className="text-primary hover:underline" onClick={() => fileInput.current?.click()}>
            Import Postman
          </button>
        </div>
      )}
      <input
        ref={fileInput}
        type="file"
        accept="application/json,.json"
        className="hidden"
        data-testid="postman-import-input"
        onChange={onFile}
      />
      <DuplicateImportDialog controllerId={controllerId} pending={duplicate} onClose={() => setDuplicate(null)} />
    </div>
  );
}

const NEW_COLLECTION = "__new__";

export function SaveRequestPopover({
  controllerId,
  request,
}: {
  controllerId: string;
  request: { method: string; path: string; headers: KeyValue[]; body: string | null };
}) {
  const collections = useApiCollections((s) => s.byController[controllerId]) ?? [];
  const { createCollection, saveRequest } = useApiCollections((s) => s);
  const [open, setOpen] = useState(false);
  const [name, setName] = useState("");
  const [target, setTarget] = useState(NEW_COLLECTION);
  const [newName, setNewName] = useState("");
  const blank = request.path.trim() === "" && (request.body ?? "").trim() === "";
  const onOpenChange = (o: boolean) => {
    if (o) {
      setName(request.path.trim() || `${request.method} request`);
      setTarget(collections[0]?.id ?? NEW_COLLECTION);
      setNewName("");
    }
    setOpen(o);
  };
  const canSave = name.trim() !== "" && (target !== NEW_COLLECTION || newName.trim() !== "");
  const save = () => {
    if (!canSave) return;
    const collectionId = target === NEW_COLLECTION ? createCollection(controllerId, newName) : target;
    const scrub = request.body === null ? { body: null, scrubbed: [] } : scrubSecretsFromBody(request.body);
    saveRequest(controllerId, collectionId, {
      name: name.trim(),
      method: request.method,
      path: request.path,
      headers: request.headers.filter((h) => h.key.trim() !== "" && !holdsWrittenCredential(h)),
      body: scrub.body,
      destructive: isWriteMethod(request.method),
    });
    if (scrub.scrubbed.length > 0)
      toastInfo(
        `Saved with ${scrub.scrubbed.join(", ")} replaced by a {{variable}} — credentials are never saved to disk.`,
      );
    toastSuccess(`Saved “${name.trim()}”`);
    setOpen(false);
  };
  return (
    <Popover open={open} onOpenChange={onOpenChange}>
      <PopoverTrigger asChild>
        <Button variant="outline" size="sm" disabled={blank} title="Save this request to a collection">
          Save
        </Button>
      </PopoverTrigger>
      <PopoverContent align="end" className="flex w-80 flex-col gap-2 text-xs" data-testid="api-save-popover">
        <label className="flex flex-col gap-1">
          <span className="font-medium">Request name</span>
          <span className="flex items-center gap-2">
            <span className={cn("font-mono font-semibold", methodColor(request.method))}>{request.method}</span>
            <Input
              className="h-7 text-xs"
              placeholder="List offline APs"
              value={name}
              onChange={(e) => setName(e.target.value)}
              onKeyDown={(e) => e.key === "Enter" && save()}
            />
          </span>
        </label>
        <label className="flex flex-col gap-1">
          <span className="font-medium">Collection</span>
          <select
            className="h-7 rounded-md border bg-background px-2"
            value={target}
            onChange={(e) => setTarget(e.target.value)}
          >
            {collections.map((c) => (
              <option key={c.id} value={c.id}>
                {c.name}
              </option>
            ))}
            <option value={NEW_COLLECTION}>+ New collection</option>
          </select>
        </label>
        {target === NEW_COLLECTION ? (
          <label className="flex flex-col gap-1">
            <span className="font-medium">Collection name</span>
            <Input className="h-7 text-xs" value={newName} onChange={(e) => setNewName(e.target.value)} />
          </label>
        ) : null}
        <Button size="sm" disabled={!canSave} onClick={save}>
          Save request
        </Button>
      </PopoverContent>
    </Popover>
  );
}
