// Lint of the web UI: typescript-eslint's recommended rules, and the import fences that keep each
// layer to its own job. Only platform/ talks to the desktop shell's bridge; only store modules hold
// page-wide state in zustand; the shared components know nothing of the dashboard or of sign-in; the
// layers under app/ (the page's start and routing) know nothing of it, and take what it gives them
// through their own ports; views reach the core through controllers, never by calling `invoke`
// themselves; class names are joined by `cn`, which settles conflicting Tailwind utilities, or by
// `joinClasses` where no two can conflict.
import tseslint from "typescript-eslint";

const TESTS = ["src/**/*.test.ts", "src/**/*.test.tsx", "src/test/**"];
const PLATFORM = ["src/platform/**"];
// The platform module's entry, by alias or by relative path.
const PLATFORM_MODULE = "^(@/|(\\.\\.?/)+)(.*/)?platform(/index)?$";

// Files that still break a fence: views that are next to move to controllers. Each entry is exempt
// from the one fence it is listed under and from nothing else; the list only ever shrinks.
export const allowList = {
  viewInvoke: [],
  componentsUpward: [],
  // The development entry installs the mock bridge when the page runs outside the shell; that
  // belongs behind a platform/ entry of its own once the entry file is free to change.
  bridge: ["src/main.tsx"],
};

// One restriction of imports per fence: where it holds, and what it forbids there.
const importFences = [
  {
    name: "bridge",
    files: "src/**/*.{ts,tsx}",
    ignores: [...PLATFORM, ...TESTS, ...allowList.bridge],
    patterns: [
      {
        regex: PLATFORM_MODULE,
        importNames: ["getBridge", "setBridge"],
        message: "Only platform/ talks to the bridge; call the typed entries of @/platform instead.",
      },
      {
        regex: "^(@/|(\\.\\.?/)+)(.*/)?platform/(bridge|mock)$",
        message: "Only platform/ talks to the bridge; tests may install its mock, everything else calls the typed entries of @/platform.",
      },
    ],
  },
  {
    name: "state",
    files: "src/**/*.{ts,tsx}",
    ignores: ["src/stores/**", "src/**/*Store.ts", "src/dashboard/frame/pageData.ts"],
    patterns: [
      {
        regex: "^zustand(/.*)?$",
        message: "Only store modules (stores/, *Store.ts, the dashboard's page data) hold state in zustand; use their hooks and actions.",
      },
    ],
  },
  {
    name: "componentsUpward",
    files: "src/components/**/*.{ts,tsx}",
    ignores: allowList.componentsUpward,
    patterns: [
      {
        regex: "^(@/|(\\.\\./)+)(dashboard|auth)(/|$)",
        message: "Shared components know nothing of the dashboard or of sign-in; pass what they need as props.",
      },
    ],
  },
  {
    name: "classNames",
    files: "src/**/*.{ts,tsx}",
    ignores: ["src/lib/utils.ts", "src/lib/joinClasses.ts"],
    patterns: [
      {
        regex: "^clsx$",
        message: "Only lib/utils and lib/joinClasses join class names with clsx; use `cn`, which also settles conflicting Tailwind classes (or `joinClasses` for the pill's own classes).",
      },
    ],
  },
  {
    name: "appUpward",
    files: "src/{widget,dashboard,auth,components}/**/*.{ts,tsx}",
    ignores: TESTS,
    patterns: [
      {
        regex: "^(@/|(\\.\\./)+)app(/|$)",
        message: "The page's layers know nothing of app/ (its start and routing); declare the port you need and let app/ provide it.",
      },
    ],
  },
  {
    name: "viewInvoke",
    files: "src/**/*.tsx",
    ignores: [...PLATFORM, ...TESTS, ...allowList.viewInvoke],
    patterns: [
      {
        regex: PLATFORM_MODULE,
        importNames: ["invoke"],
        message: "Views reach the core through a controller or store that is given `invoke`; move the command sequence there.",
      },
    ],
  },
];

/**
 * A rule's options replace those of earlier blocks rather than adding to them, so every combination
 * of fences gets a block of its own that holds all of them. The blocks go from one fence to all, so
 * the last block that matches a file is the one with every fence that holds there.
 */
function fenceBlocks(fences) {
  const subsets = [];
  for (let mask = 1; mask < 1 << fences.length; mask++) subsets.push(fences.filter((_, i) => mask & (1 << i)));
  subsets.sort((a, b) => a.length - b.length);
  return subsets.map((set) => ({
    name: `fences/${set.map((f) => f.name).join("+")}`,
    files: [set.map((f) => f.files)],
    ignores: set.flatMap((f) => f.ignores),
    rules: {
      "no-restricted-imports": [
        "error",
        { patterns: set.flatMap((f) => f.patterns) },
      ],
    },
  }));
}

export default tseslint.config(
  { ignores: ["node_modules/**", "e2e/**", "test-results/**", "public/**"] },
  { files: ["src/**/*.{ts,tsx}"], extends: [tseslint.configs.recommended] },
  ...fenceBlocks(importFences),
  {
    // The bridge's page-side channel: the shell's globals and the request event.
    name: "fences/bridge-channel",
    files: ["src/**/*.{ts,tsx}"],
    ignores: [...PLATFORM, ...TESTS, ...allowList.bridge],
    rules: {
      "no-restricted-syntax": [
        "error",
        {
          selector: "MemberExpression[property.name=/^__ZANDREL_(BRIDGE|IPC|SHELL)__$/]",
          message: "Only platform/ touches the shell's bridge globals.",
        },
        { selector: "MemberExpression[property.name='messageHandlers']", message: "Only platform/ touches the shell's message handler." },
        { selector: "Literal[value='zandrel-request']", message: "Only platform/ sends requests to the shell." },
      ],
    },
  },
);
