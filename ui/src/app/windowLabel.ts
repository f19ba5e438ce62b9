// Which window this page runs in. The root view chooses the pill or the dashboard by it; when the
// core cannot say, the page reports it and shows the pill.
import { invoke as platformInvoke, type Invoke } from "@/platform";
import { reportError, setTelemetryTag } from "@/telemetry";

export interface WindowLabelDeps {
  invoke: Invoke;
  report(err: unknown): void;
  tag(label: string): void;
}

const defaultDeps: WindowLabelDeps = {
  invoke: platformInvoke,
  report: (err) => void reportError(err, { category: "ui", tags: { "ui.failure_source": "get_window_label" } }),
  tag: (label) => setTelemetryTag("window.label", label),
};

export async function readWindowLabel(deps: WindowLabelDeps = defaultDeps): Promise<string> {
  try {
    const label = await deps.invoke("get_window_label");
    deps.tag(label);
    return label;
  } catch (err) {
    console.error("Failed to get window label:", err);
    deps.report(err);
    return "main";
  }
}
