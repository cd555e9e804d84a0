// The request body, for the methods that send one.
export function BodyEditor({ body, onChange }: { body: string; onChange(body: string): void }) {
  return (
    <label className="flex flex-col gap-1.5 text-xs font-medium">
      Body
      <textarea
        aria-label="Body"
        className="h-28 rounded-md border bg-background p-2 font-mono text-xs"
        placeholder='{ "key": "value" }'
        value={body}
        onChange={(e) => onChange(e.target.value)}
      />
    </label>
  );
}
