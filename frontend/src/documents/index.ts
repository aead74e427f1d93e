// Documents: the home view and the actions that open, save and close them.
export { HomeView } from "./HomeView";
export { documentActions, useDocumentActions, type DocumentActions } from "./useDocumentActions";
export { VersionPanel } from "./VersionPanel";
export { type DocumentEngine, type EngineLoad, documentEngine, setDocumentEngine } from "./engine";
export { type DocumentMode, DocumentModes, PendingEdits, resetRegistries } from "./registries";
export { errorText } from "./useDocumentActions";
