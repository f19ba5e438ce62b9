import { MockBridge } from "@/platform/mock";
import { setBridge } from "@/platform";

/** Installs a fresh mock bridge as the page's bridge. */
export function installMock(options?: ConstructorParameters<typeof MockBridge>[0]): MockBridge {
  const mock = new MockBridge(options);
  setBridge(mock);
  return mock;
}

/** Lets pending promise callbacks run (several turns, for chained awaits). */
export async function flush(turns = 10): Promise<void> {
  for (let i = 0; i < turns; i++) await Promise.resolve();
}
