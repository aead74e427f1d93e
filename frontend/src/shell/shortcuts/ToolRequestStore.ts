import { create } from "zustand";

// A tool key reaches a document's toolbar through here. `n` rises with every
// request, so asking twice for the same tool is two changes the toolbar sees.

export interface ToolRequest {
  documentId: string;
  toolId: string;
  n: number;
}

export interface ToolRequestState {
  req: ToolRequest | null;
}

export const ToolRequestStore = create<ToolRequestState>()(() => ({ req: null }));

let counter = 0;

export function requestTool(documentId: string, toolId: string): void {
  ToolRequestStore.setState({ req: { documentId, toolId, n: ++counter } });
}

/** The tool asked for this document, taking the request; a request for another document stays. */
export function takeToolRequest(documentId: string): string | null {
  const { req } = ToolRequestStore.getState();
  if (!req || req.documentId !== documentId) return null;
  ToolRequestStore.setState({ req: null });
  return req.toolId;
}
