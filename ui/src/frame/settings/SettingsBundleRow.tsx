import { useState } from "react";
import { rejectionText } from "../../lib/errorText";
import { toastError, toastSuccess } from "../../lib/toast";
import { Button } from "../../components/ui/button";
import { BundleCollisionDialog, type CollisionQuestion } from "./BundleCollisionDialog";
import { applySettingsBundle, exportSettingsBundle, pickSettingsBundle, type ChooseExisting } from "./settingsBundle";
import { SettingsRow } from "./SettingsRow";

export function SettingsBundleRow() {
  const [busy, setBusy] = useState(false);
  const [question, setQuestion] = useState<CollisionQuestion | null>(null);
  const chooseExisting: ChooseExisting = (collisions) =>
    new Promise((resolve) =>
      setQuestion({
        collisions,
        answer: (choices) => {
          setQuestion(null);
          resolve(choices);
        },
      }),
    );
  const runExport = async () => {
    setBusy(true);
    try {
      const message = await exportSettingsBundle();
      if (message !== null) toastSuccess("Settings exported", { description: message });
    } catch (err) {
      toastError("Export failed", { description: rejectionText(err) });
    } finally {
      setBusy(false);
    }
  };
  const runImport = async () => {
    setBusy(true);
    try {
      const path = await pickSettingsBundle();
      const message = path === null ? null : await applySettingsBundle(path, chooseExisting);
      if (message !== null) toastSuccess("Settings imported", { description: message });
    } catch (err) {
      toastError("Import failed", { description: rejectionText(err) });
    } finally {
      setBusy(false);
    }
  };
  return (
    <SettingsRow
      testId="settings-bundle-row"
      title="Export / import settings"
      help="Move your preferences and saved connections to another machine. Passwords are never included — they stay in your OS keychain — and neither are host-key fingerprints, so the new machine verifies each device itself the first time it connects."
    >
      <Button size="sm" variant="outline" disabled={busy} onClick={() => void runExport()}>
        Export…
      </Button>
      <Button size="sm" variant="outline" disabled={busy} onClick={() => void runImport()}>
        Import…
      </Button>
      <BundleCollisionDialog question={question} />
    </SettingsRow>
  );
}
