// The viewer: one document's view and the engine it waits for.
export { DocumentView, type DocumentViewProps } from "./DocumentView";
export { EngineLoader, type EngineLoaderProps } from "./EngineLoader";
