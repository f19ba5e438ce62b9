// First-model setup shown before the dashboard pages when no speech model is on disk.
import { useState } from "react";
import { Button } from "@/components/ui";
import { errorText, invoke } from "@/platform";

export default function ModelSetupScreen({ onComplete }: { onComplete: () => void }) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const check = async () => {
    setBusy(true);
    setError(null);
    try {
      if (await invoke("any_model_downloaded")) onComplete();
      else setError("No speech model is downloaded yet.");
    } catch (err) {
      setError(errorText(err) || "Could not check the model files.");
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="flex h-full flex-col items-center justify-center gap-4 p-8 text-center" data-testid="model-setup">
      <h1 className="text-heading font-semibold">Set up a speech model</h1>
      <p className="max-w-md text-body text-muted-foreground">Zandrel needs a local speech model before it can transcribe.</p>
      {error && <p className="text-caption text-destructive">{error}</p>}
      <Button onClick={check} disabled={busy}>
        Check again
      </Button>
    </div>
  );
}
