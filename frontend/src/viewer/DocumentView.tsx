import { DocumentStore } from "../shell";

export interface DocumentViewProps {
  documentId: string;
  userName: string;
  active: boolean;
}

// The document's layer; the viewer and its toolbars come with the viewer.
export function DocumentView({ documentId }: DocumentViewProps) {
  const doc = DocumentStore((s) => s.docs.find((d) => d.id === documentId));
  return (
    <div data-view="doc" data-doc={documentId} className="flex h-full items-center justify-center text-sm text-muted">
      {doc?.name}
    </div>
  );
}
