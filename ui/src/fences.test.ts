// @vitest-environment node
import { beforeAll, describe, expect, it } from "vitest";
import { fileURLToPath } from "node:url";
import { ESLint } from "eslint";

const ui = fileURLToPath(new URL("..", import.meta.url));
const eslint = new ESLint({ cwd: ui });

/** The fence messages ESLint gives for `code` placed at `path`. */
async function fences(path: string, code: string): Promise<string[]> {
  const [result] = await eslint.lintText(code, { filePath: `${ui}${path}` });
  return result.messages
    .filter((m) => m.ruleId === "no-restricted-imports" || m.ruleId === "no-restricted-syntax")
    .map((m) => m.message.replace(/^.*?(Only|Views|Shared|The page's)/, "$1").split(/[;.]/)[0]);
}

const INVOKE = 'import { invoke } from "@/platform";\nexport const run = () => invoke("quit_app");\n';
const VIEWS = "Views reach the core through a controller or store that is given `invoke`";
const BRIDGE = "Only platform/ talks to the bridge";
const APP = "The page's layers know nothing of app/ (its start and routing)";

describe("import fences", () => {
  // The first lint loads the configuration and the TypeScript parser, which takes seconds on a busy
  // machine; do it once here so that each case below only lints.
  beforeAll(async () => {
    await eslint.lintText("export {};\n", { filePath: `${ui}src/warm.ts` });
  }, 120_000);

  it.each([
    ["a view calling invoke", "src/dashboard/settings/SomeView.tsx", INVOKE, [VIEWS]],
    ["a view reaching the platform by a relative path", "src/dashboard/SomeView.tsx", 'import { invoke } from "../platform";\nvoid invoke;\n', [VIEWS]],
    ["a controller calling invoke", "src/dashboard/settings/someController.ts", INVOKE, []],
    ["the pill's frame, like any view", "src/widget/App.tsx", INVOKE, [VIEWS]],
    ["the development entry, the one file left to move", "src/main.tsx", 'import { MockBridge } from "./platform/mock";\nvoid MockBridge;\n', []],
    ["a view using other platform entries", "src/dashboard/SomeView.tsx", 'import { opener } from "@/platform";\nvoid opener;\n', []],
    ["a component importing the dashboard", "src/components/Thing.tsx", 'import { platformKind } from "@/dashboard/format";\nvoid platformKind;\n', ["Shared components know nothing of the dashboard or of sign-in"]],
    ["a kit component importing sign-in", "src/components/ui/thing.ts", 'import { useAuth } from "../../auth/authStore";\nvoid useAuth;\n', ["Shared components know nothing of the dashboard or of sign-in"]],
    ["a component with two faults", "src/components/Thing.tsx", `${INVOKE}import { useAuth } from "@/auth/authStore";\nvoid useAuth;\n`, [VIEWS, "Shared components know nothing of the dashboard or of sign-in"]],
    ["a module holding state in zustand", "src/dashboard/frame/thing.ts", 'import { createStore } from "zustand/vanilla";\nvoid createStore;\n', ["Only store modules (stores/, *Store"]],
    ["a store module", "src/dashboard/someStore.ts", 'import { createStore } from "zustand/vanilla";\nvoid createStore;\n', []],
    ["the page-data store", "src/dashboard/frame/pageData.ts", 'import { useStore } from "zustand";\nvoid useStore;\n', []],
    ["a module choosing the bridge", "src/widget/thing.ts", 'import { getBridge } from "@/platform";\nvoid getBridge;\n', [BRIDGE]],
    ["a module reaching the transport", "src/app/thing.ts", 'import { NativeBridge } from "@/platform/bridge";\nvoid NativeBridge;\n', [BRIDGE]],
    ["a test installing the mock", "src/widget/thing.test.ts", 'import { MockBridge } from "@/platform/mock";\nimport { setBridge } from "@/platform";\nsetBridge(new MockBridge());\n', []],
    ["the platform module itself", "src/platform/thing.ts", 'import { getBridge } from "./bridge";\nvoid getBridge;\n', []],
    ["a page answering the shell's channel", "src/dashboard/thing.ts", "window.__ZANDREL_IPC__ = undefined;\n", ["Only platform/ touches the shell's bridge globals"]],
    ["a page posting to the message handler", "src/dashboard/thing.ts", 'declare const webkit: any;\nwebkit.messageHandlers.x.postMessage("");\n', ["Only platform/ touches the shell's message handler"]],
    ["a view joining class names with plain clsx", "src/widget/Thing.tsx", 'import { clsx as cn } from "clsx";\nexport const c = cn("a");\n', ["Only lib/utils and lib/joinClasses join class names with clsx"]],
    ["the class-name helper itself", "src/lib/utils.ts", 'import { clsx } from "clsx";\nexport const c = clsx("a");\n', []],
    ["the plain joiner of the pill's classes", "src/lib/joinClasses.ts", 'import { clsx } from "clsx";\nexport const c = clsx("a");\n', []],
    ["the pill reaching the page's start", "src/widget/Thing.tsx", 'import { PageStart } from "@/app/pageStart";\nvoid PageStart;\n', [APP]],
    ["a dashboard module reaching app/ by a relative path", "src/dashboard/frame/thing.ts", 'import { PageStart } from "../../app/pageStart";\nvoid PageStart;\n', [APP]],
    ["a sign-in screen reaching the routing", "src/auth/Thing.tsx", 'import { AuthWrapper } from "@/app/AuthWrapper";\nvoid AuthWrapper;\n', [APP]],
    ["a shared component reaching app/", "src/components/Thing.tsx", 'import { usePageStart } from "@/app/PageStartProvider";\nvoid usePageStart;\n', [APP]],
    ["the entry building the page's start", "src/entry.ts", 'import { PageStart } from "./app/pageStart";\nvoid PageStart;\n', []],
    ["a dashboard test composing the page", "src/dashboard/thing.test.tsx", 'import { PageStart } from "@/app/pageStart";\nvoid PageStart;\n', []],
    ["a page sending the request event", "src/dashboard/thing.ts", 'document.dispatchEvent(new CustomEvent("zandrel-request"));\n', ["Only platform/ sends requests to the shell"]],
  ])("%s", async (_what, path, code, expected) => {
    expect(await fences(path, code)).toEqual(expected);
  });
});
