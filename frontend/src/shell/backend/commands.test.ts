// @vitest-environment node
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { commands } from "./commands";

interface TableRow {
  name: string;
  args: { name: string; kind: string }[];
  rawRequest: boolean;
}

// The back end's own table, as the build's sw-invoke prints it.
function backEndTable(): TableRow[] {
  const program = resolve(process.env.SW_BUILD_DIR ?? resolve(__dirname, "../../../../build"), "sw-invoke");
  if (!existsSync(program)) throw new Error(`${program} is missing: build the back end first (make build)`);
  return JSON.parse(execFileSync(program, ["--table"], { encoding: "utf8" })) as TableRow[];
}

describe("the command map", () => {
  const table = backEndTable();

  it("names the back end's commands, no more and no fewer", () => {
    expect(Object.keys(commands).sort()).toEqual(table.map((row) => row.name).sort());
  });

  it("gives each command the members and kinds the back end takes, in its order", () => {
    for (const row of table) {
      const shape = commands[row.name as keyof typeof commands];
      if (row.rawRequest) {
        expect(shape, row.name).toBe("raw");
      } else {
        expect(Object.entries(shape), row.name).toEqual(row.args.map((arg) => [arg.name, arg.kind]));
      }
    }
  });
});
