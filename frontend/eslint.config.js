// ESLint for the front end: the recommended JavaScript and TypeScript rules,
// and one rule of the layout: a subsystem folder of src/ is reached from
// another only through its index.ts (or a sub-folder that has its own).
import js from "@eslint/js";
import tseslint from "typescript-eslint";

const subsystems = ["desk", "documents", "i18n", "ocr", "shell", "viewer", "windows"];
// Folders inside a subsystem that are entry points of their own.
const entryFolders = { shell: ["backend", "dialogs"] };

function pastTheIndex(folder) {
  return subsystems
    .filter((other) => other !== folder)
    .map((other) => {
      const entries = (entryFolders[other] ?? []).join("|");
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
        ].map((name) => [name, "readonly"]),
      ),
    },
  },
  ...subsystems.map((folder) => ({
    files: [`src/${folder}/**/*.{ts,tsx}`],
    rules: { "no-restricted-imports": ["error", { patterns: pastTheIndex(folder) }] },
  })),
);
