import {
  ArrowRight,
  FileDiff,
  Import,
  KeyRound,
  LogIn,
  LogOut,
  MessageSquare,
  PanelLeft,
  PanelRight,
  Plus,
  RefreshCw,
  Server,
  Settings,
  SquareTerminal,
  X,
  type LucideIcon,
} from "lucide-react";
import { Fragment, useEffect, useMemo, useState } from "react";
import { useCloudMe, useConnectDevice, useDevices, useDisconnectSession } from "../../api";
import { isSignInError } from "../../lib/account";
import { isMacPlatform } from "../../lib/platform";
import {
  Command,
  CommandEmpty,
  CommandGroup,
  CommandInput,
  CommandItem,
  CommandList,
  CommandSeparator,
} from "../../components/ui/command";
import { Dialog, DialogContent, DialogDescription, DialogTitle } from "../../components/ui/dialog";
import { appStore, useAppStore } from "../../stores/appStore";
import { perform } from "../actionContext";
import { shortcutLabel } from "../shortcuts";
import { buildPaletteCommands, fuzzyScore, orderedGroups, searchText, type PaletteCommand } from "./paletteCommands";

const ACTION_ICONS: Record<string, LucideIcon> = {
  "nav-captures": FileDiff,
  "nav-add-device": Plus,
  "nav-import": Import,
  "nav-auth-profiles": KeyRound,
  "nav-settings": Settings,
  "nav-toggle-sidebar": PanelLeft,
  "nav-toggle-chat": MessageSquare,
  "nav-new-chat": MessageSquare,
  "nav-toggle-session-info": PanelRight,
  "nav-refresh-inventory": RefreshCw,
  "nav-signin": LogIn,
  "nav-signout": LogOut,
};

function iconOf(c: PaletteCommand): LucideIcon {
  switch (c.run.kind) {
    case "action":
      return ACTION_ICONS[c.id] ?? ArrowRight;
    case "connect":
      return Server;
    case "focus":
      return SquareTerminal;
    case "close":
      return X;
  }
}

function usePaletteCommands(): PaletteCommand[] {
  const { data: devices } = useDevices();
  const sessions = useAppStore((s) => s.sessions);
  const account = useCloudMe();
  return useMemo(
    () =>
      buildPaletteCommands(devices, sessions, {
        account: account.data,
        error: account.error,
        signInError: account.isError && isSignInError(account.error),
      }),
    [devices, sessions, account.data, account.error, account.isError],
  );
}

export function CommandPalette() {
  const open = useAppStore((s) => s.commandPaletteOpen);
  const scope = useAppStore((s) => s.commandPaletteScope);
  const close = useAppStore((s) => s.closeCommandPalette);
  const connect = useConnectDevice();
  const disconnect = useDisconnectSession();
  const commands = usePaletteCommands();
  const mac = isMacPlatform();

  const [search, setSearch] = useState("");
  useEffect(() => {
    if (!open) setSearch("");
  }, [open]);
  const groups = orderedGroups(
    commands,
    search,
    scope === "sessions" ? ["Sessions"] : ["Navigation", "Devices", "Sessions"],
  );
  const shown = groups
    .map((g) => ({ group: g, items: commands.filter((c) => c.group === g) }))
    .filter((g) => g.items.length > 0);

  const choose = (c: PaletteCommand) => {
    const run = c.run;
    switch (run.kind) {
      case "action":
        perform(run.action);
        break;
      case "connect":
        connect.mutate(run.deviceId);
        break;
      case "focus":
        appStore.getState().setActiveTab(run.sessionId);
        break;
      case "close":
        disconnect.mutate(run.sessionId);
        break;
    }
    close();
  };

  return (
    <Dialog open={open} onOpenChange={(next) => (next ? undefined : close())}>
      <DialogContent hideClose className="max-w-xl overflow-hidden p-0">
        <DialogTitle className="sr-only">Command palette</DialogTitle>
        <DialogDescription className="sr-only">
          Run a navigation command or search for devices and sessions.
        </DialogDescription>
        <Command
          filter={(_value, search, keywords) => fuzzyScore((keywords ?? []).join(" "), search)}
          data-testid="command-palette"
        >
          <CommandInput
            value={search}
            onValueChange={setSearch}
            placeholder={scope === "sessions" ? "Jump to an open session..." : "Type a command or search devices..."}
          />
          <CommandList data-testid="command-palette-list">
            <CommandEmpty>{scope === "sessions" ? "No open sessions to jump to." : "No matches."}</CommandEmpty>
            {shown.map(({ group, items }, i) => (
              <Fragment key={group}>
                {i > 0 ? <CommandSeparator /> : null}
                <CommandGroup heading={group}>
                  {items.map((c) => {
                    const Icon = iconOf(c);
                    return (
                      <CommandItem
                        key={c.id}
                        value={c.id}
                        keywords={[searchText(c)]}
                        data-testid={`command-item-${c.id}`}
                        onSelect={() => choose(c)}
                      >
                        <Icon className="text-muted-foreground" />
                        <div className="flex min-w-0 flex-1 flex-col">
                          <span className="truncate">{c.label}</span>
                          {c.description ? (
                            <span className="truncate text-xs text-muted-foreground">{c.description}</span>
                          ) : null}
                        </div>
                        {c.shortcut ? (
                          <kbd className="ml-auto rounded border bg-muted/50 px-1.5 py-0.5 font-mono text-[10px] text-muted-foreground">
                            {shortcutLabel(c.shortcut, mac)}
                          </kbd>
                        ) : null}
                      </CommandItem>
                    );
                  })}
                </CommandGroup>
              </Fragment>
            ))}
          </CommandList>
        </Command>
      </DialogContent>
    </Dialog>
  );
}
