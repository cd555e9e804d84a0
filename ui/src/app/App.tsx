// The root view. The frame (panel switcher, sidebars, workspace, side panels)
// mounts here; until then the window shows a quiet placeholder.
export function App() {
  return (
    <div className="flex h-full w-full flex-col overflow-hidden bg-background text-foreground">
      <main className="flex flex-1 items-center justify-center text-sm text-muted-foreground">
        Velmora
      </main>
    </div>
  );
}
