// ESLint for the front end: the recommended JavaScript and TypeScript rules,
// and one rule of the layout: a subsystem folder of src/ is reached from
// another only through its index.ts (or a sub-folder that has its own).
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import js from "@eslint/js";
import tseslint from "typescript-eslint";

const here = path.dirname(fileURLToPath(import.meta.url));
// Every folder of src/ is a subsystem.
const subsystems = fs
  .readdirSync(path.join(here, "src"), { withFileTypes: true })
  .filter((entry) => entry.isDirectory())
  .map((entry) => entry.name);

// Folders inside a subsystem that have an index.ts of their own are entry
// points too (shell/backend, shell/dialogs, ...).
function entryFolders(folder) {
  const root = path.join(here, "src", folder);
  if (!fs.existsSync(root)) return [];
  return fs
    .readdirSync(root, { recursive: true, withFileTypes: true })
    .filter((entry) => entry.isFile() && /^index\.tsx?$/.test(entry.name))
    .map((entry) =>
      path
        .relative(root, entry.parentPath ?? entry.path)
        .split(path.sep)
        .join("/"),
    )
    .filter((dir) => dir !== "");
}

function pastTheIndex(folder) {
  return subsystems
    .filter((other) => other !== folder)
    .map((other) => {
      const entries = entryFolders(other).join("|");
      const allowed = entries ? `(?!(${entries})$)` : "";
      return {
        regex: `^(\\.\\./)+${other}/${allowed}.+`,
        message: `Import ${other} through its index.ts, not its files.`,
      };
    });
}

export default tseslint.config(
  { ignores: ["dist/", "node_modules/", "public/", "coverage/"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    // The compiler knows the names of every environment better than a list.
    files: ["**/*.{ts,tsx}"],
    rules: {
      "no-undef": "off",
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_" }],
    },
  },
  {
    // Scripts run by Node, and the e2e page script run in the browser.
    files: ["**/*.{js,mjs}"],
    languageOptions: {
      globals: Object.fromEntries(
        [
          "process",
          "console",
          "URL",
          "Buffer",
          "setTimeout",
          "clearTimeout",
          "fetch",
          "AbortSignal",
          "window",
          "document",
          "getComputedStyle",
          "Response",
          "Request",
          "Headers",
          "TextEncoder",
          "TextDecoder",
          "localStorage",
          "KeyboardEvent",
        ].map((name) => [name, "readonly"]),
      ),
    },
  },
  ...subsystems.map((folder) => ({
    files: [`src/${folder}/**/*.{ts,tsx}`],
    rules: { "no-restricted-imports": ["error", { patterns: pastTheIndex(folder) }] },
  })),
);
