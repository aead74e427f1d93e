import { useKeyHelpSections } from "./keyHelpSections";

/** The key-help list in two columns: keys (brand-coloured when the user chose them) and what they do. */
export function KeyHelpList() {
  const sections = useKeyHelpSections();
  return (
    <div className="grid grid-cols-2 gap-x-6 gap-y-4">
      {sections.map((section) => (
        <section key={section.id} data-section={section.id}>
          <h3 className="mb-1 text-xs font-bold text-ink">{section.title}</h3>
          <dl className="grid grid-cols-[auto_1fr] gap-x-3 gap-y-0.5 text-xs">
            {section.rows.map((row, index) => (
              <div key={index} className="contents" data-key-row="">
                <dt className={`whitespace-nowrap font-bold ${row.highlight ? "text-brand" : "text-ink"}`}>
                  {row.keys}
                </dt>
                <dd className="m-0 text-muted">{row.description}</dd>
              </div>
            ))}
          </dl>
        </section>
      ))}
    </div>
  );
}
