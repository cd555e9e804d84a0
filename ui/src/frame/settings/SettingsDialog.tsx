import {
  Cpu,
  FileCog,
  Info,
  KeyRound,
  MessageSquare,
  RefreshCw,
  Settings,
  ShieldCheck,
  UserRound,
  Wrench,
  type LucideIcon,
} from "lucide-react";
import { useEffect, useState, type ComponentType } from "react";
import { Button } from "../../components/ui/button";
import { Tabs, TabsContent, TabsList, TabsTrigger } from "../../components/ui/tabs";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from "../../components/ui/dialog";
import { useAppStore } from "../../stores/appStore";
import { AboutTab } from "./AboutTab";
import { AccountTab } from "./AccountTab";
import { AgentChatTab } from "./AgentChatTab";
import { ByokTab } from "./ByokTab";
import { DevelopersTab } from "./DevelopersTab";
import { GeneralTab } from "./GeneralTab";
import { LocalModelsTab } from "./LocalModelsTab";
import { NetworkTab } from "./NetworkTab";
import { PoliciesTab } from "./PoliciesTab";
import { UpdatesTab } from "./UpdatesTab";

interface SettingsTab {
  value: string;
  label: string;
  icon: LucideIcon;
  pane: ComponentType;
}

export const SETTINGS_TABS: readonly SettingsTab[] = [
  { value: "general", label: "General", icon: Settings, pane: GeneralTab },
  { value: "agent-chat", label: "Agent Chat", icon: MessageSquare, pane: AgentChatTab },
  { value: "account", label: "Account", icon: UserRound, pane: AccountTab },
  { value: "byok", label: "BYOK", icon: KeyRound, pane: ByokTab },
  { value: "local-models", label: "Local models", icon: Cpu, pane: LocalModelsTab },
  { value: "policies", label: "Policies", icon: FileCog, pane: PoliciesTab },
  { value: "network", label: "Network", icon: ShieldCheck, pane: NetworkTab },
  { value: "updates", label: "Updates", icon: RefreshCw, pane: UpdatesTab },
  { value: "developers", label: "Developers", icon: Wrench, pane: DevelopersTab },
  { value: "about", label: "About", icon: Info, pane: AboutTab },
];

function SettingsTabs({ initialTab }: { initialTab: string | null }) {
  const [tab, setTab] = useState(initialTab ?? "general");
  // A request to open at a tab is honoured even while the dialog is open.
  useEffect(() => setTab(initialTab ?? "general"), [initialTab]);
  return (
    <Tabs value={tab} onValueChange={setTab} orientation="vertical" className="flex min-h-0 flex-1 border-y">
      <TabsList
        aria-label="Settings sections"
        className="flex w-44 shrink-0 flex-col gap-0.5 overflow-y-auto border-r bg-muted/20 p-2"
      >
        {SETTINGS_TABS.map(({ value, label, icon: Icon }) => (
          <TabsTrigger
            key={value}
            value={value}
            data-testid={`settings-tab-${value}`}
            className="flex w-full items-center gap-2.5 rounded-md px-2.5 py-1.5 text-left text-sm text-muted-foreground outline-none transition-colors hover:bg-accent/60 hover:text-foreground focus-visible:ring-2 focus-visible:ring-ring data-[state=active]:bg-accent data-[state=active]:font-medium data-[state=active]:text-foreground"
          >
            <Icon className="size-4 shrink-0" />
            {label}
          </TabsTrigger>
        ))}
      </TabsList>
      {SETTINGS_TABS.map(({ value, pane: Pane }) => (
        <TabsContent key={value} value={value} className="min-w-0 flex-1 overflow-y-auto p-5 outline-none">
          <Pane />
        </TabsContent>
      ))}
    </Tabs>
  );
}

export function SettingsDialog() {
  const open = useAppStore((s) => s.settingsDialogOpen);
  const initialTab = useAppStore((s) => s.settingsInitialTab);
  const close = useAppStore((s) => s.closeSettingsDialog);
  return (
    <Dialog open={open} onOpenChange={(next) => (next ? undefined : close())}>
      <DialogContent
        data-testid="settings-dialog"
        hideClose
        className="flex h-[min(44rem,85vh)] max-w-[60rem] flex-col gap-0 p-0"
      >
        <DialogHeader className="px-5 py-4">
          <DialogTitle>Settings</DialogTitle>
          <DialogDescription>
            Preferences of this window, and program settings — some apply on the next launch.
          </DialogDescription>
        </DialogHeader>
        <SettingsTabs initialTab={initialTab} />
        <DialogFooter className="px-5 py-3">
          <Button variant="outline" size="sm" onClick={close}>
            Close
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
