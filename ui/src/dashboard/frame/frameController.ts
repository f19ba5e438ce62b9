// The frame's own commands: the count of pending suggestions beside the Dictionary entry and
// quitting from the account menu.
import { Observable } from "@/lib/observable";
import type { CommandDeps } from "./commandDeps";

export interface FrameState {
  suggestionCount: number;
}

export class FrameController extends Observable<FrameState> {
  constructor(private readonly deps: Pick<CommandDeps, "invoke">) {
    super({ suggestionCount: 0 });
  }

  /** Counts the pending suggestions again; a failure keeps the last count. */
  refreshCount = (): void => {
    this.deps
      .invoke("vocabulary_suggestions")
      .then((list) => this.patch({ suggestionCount: list.length }))
      .catch(() => undefined);
  };

  quit(): void {
    this.deps.invoke("quit_app").catch((err) => console.error("Failed to quit Zandrel:", err));
  }
}
