// The form that adds a custom endpoint or edits one.
import { zodResolver } from "@hookform/resolvers/zod";
import { useMutation } from "@tanstack/react-query";
import { useState } from "react";
import { Controller, useForm } from "react-hook-form";
import { commandClient, type LocalEndpointInfo, type LocalEndpointKind } from "../../api";
import { Button } from "../../components/ui/button";
import { Field } from "../../components/ui/field";
import { Input } from "../../components/ui/input";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "../../components/ui/select";
import { errorText } from "../../lib/errorText";
import { toastError, toastSuccess } from "../../lib/toast";
import { ENDPOINT_KIND_LABELS, followName, withThousands } from "./localModels";
import {
  emptyEndpointForm,
  endpointForm,
  endpointFormSchema,
  endpointToSave,
  type EndpointForm,
} from "./settingsForms";

/** Whether the form is open and on which endpoint, its fields, and saving them. */
export function useEndpointEditor(newContext: number, onChanged: () => void) {
  const [formOpen, setFormOpen] = useState(false);
  // The id of the endpoint the form edits; null: the form adds one.
  const [editing, setEditing] = useState<string | null>(null);
  const form = useForm<EndpointForm>({
    resolver: zodResolver(endpointFormSchema),
    defaultValues: emptyEndpointForm(newContext),
  });
  const kind = form.watch("kind");
  const close = () => {
    setFormOpen(false);
    setEditing(null);
    form.reset(emptyEndpointForm(newContext));
  };
  const open = (endpoint: LocalEndpointInfo | null) => {
    setEditing(endpoint?.id ?? null);
    form.reset(endpoint ? endpointForm(endpoint) : emptyEndpointForm(newContext));
    setFormOpen(true);
  };
  const save = useMutation({
    mutationFn: (f: EndpointForm) => commandClient.localEndpointUpsert(endpointToSave(f)),
    onSuccess: () => {
      onChanged();
      close();
      toastSuccess("Endpoint saved");
    },
    onError: (err) => toastError("Couldn't save endpoint", { description: errorText(err) }),
  });
  return { formOpen, editing, form, kind, open, close, save };
}

export type EndpointEditorState = ReturnType<typeof useEndpointEditor>;

export function EndpointEditor({ editor, newContext }: { editor: EndpointEditorState; newContext: number }) {
  const { form, editing, kind, save } = editor;
  return (
    <form
      data-testid="endpoint-form"
      className="grid grid-cols-2 gap-3 rounded-md border p-3"
      onSubmit={(e) => void form.handleSubmit((f) => save.mutate(f))(e)}
    >
      <Field label="Name" htmlFor="endpoint-name">
        <Controller
          control={form.control}
          name="name"
          render={({ field }) => (
            <Input
              id="endpoint-name"
              data-testid="endpoint-name"
              placeholder="Lab vLLM"
              {...field}
              onChange={(e) => {
                const name = e.target.value;
                const { id, name: before } = form.getValues();
                if (editing === null) form.setValue("id", followName(id, before, name));
                field.onChange(name);
              }}
            />
          )}
        />
      </Field>
      <Field
        label="Id (a-z, 0-9, -)"
        htmlFor="endpoint-id"
        help={editing !== null ? "Chats name the endpoint by its id, so it stays as it is." : undefined}
      >
        <Input
          id="endpoint-id"
          data-testid="endpoint-id"
          placeholder="lab-vllm"
          className="font-mono"
          readOnly={editing !== null}
          {...form.register("id")}
        />
      </Field>
      <Field label="Kind">
        <Select value={kind} onValueChange={(k) => form.setValue("kind", k as LocalEndpointKind)}>
          <SelectTrigger data-testid="endpoint-kind" aria-label="Kind">
            <SelectValue />
          </SelectTrigger>
          <SelectContent>
            {(Object.keys(ENDPOINT_KIND_LABELS) as LocalEndpointKind[]).map((k) => (
              <SelectItem key={k} value={k}>
                {ENDPOINT_KIND_LABELS[k]}
              </SelectItem>
            ))}
          </SelectContent>
        </Select>
      </Field>
      <Field
        label="Context window (tokens)"
        htmlFor="endpoint-context"
        help={`The agent's instructions and tools fill part of the window before your first message; ${withThousands(newContext)} tokens leaves room for a conversation. Use the window the server runs with.`}
      >
        <Input id="endpoint-context" data-testid="endpoint-context" inputMode="numeric" {...form.register("context")} />
      </Field>
      <Field
        label={`Base URL${kind === "openai_compat" ? " (include /v1)" : ""}`}
        htmlFor="endpoint-url"
        className="col-span-2"
      >
        <Input
          id="endpoint-url"
          data-testid="endpoint-url"
          className="font-mono"
          placeholder={
            kind === "openai_compat" ? "https://gpu-box.lab.example:8000/v1" : "https://gpu-box.lab.example:11434"
          }
          {...form.register("baseUrl")}
        />
      </Field>
      <div className="col-span-2 flex gap-2">
        <Button type="submit" size="sm" data-testid="endpoint-save" disabled={save.isPending}>
          {editing !== null ? "Save changes" : "Save endpoint"}
        </Button>
        <Button type="button" size="sm" variant="outline" onClick={editor.close}>
          Cancel
        </Button>
      </div>
    </form>
  );
}
