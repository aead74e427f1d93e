import { useMemo } from "react";
import { LICENCE_NOTICE, readLicenceNotice } from "./licences";

/** The components of other authors, read once from the compiled-in notice. */
export function LicenceList({ text = LICENCE_NOTICE }: { text?: string }) {
  const blocks = useMemo(() => readLicenceNotice(text), [text]);
  return (
    <div data-licences="" className="flex flex-col gap-2 text-xs">
      {blocks.map((block, index) => {
        if (block.kind === "heading") {
          return (
            <h4 key={index} className="mt-2 text-xs font-bold text-brand">
              {block.text}
            </h4>
          );
        }
        if (block.kind === "paragraph") {
          return (
            <p key={index} className="text-muted">
              {block.text}
            </p>
          );
        }
        return (
          <table key={index} className="w-full border-collapse">
            <tbody>
              {block.rows.map((row, r) => (
                <tr key={r} className={r === 0 ? "font-bold" : undefined}>
                  {row.map((cell, c) => (
                    <td key={c} className="border-b border-line px-1 py-0.5 align-top">
                      {cell}
                    </td>
                  ))}
                </tr>
              ))}
            </tbody>
          </table>
        );
      })}
    </div>
  );
}
