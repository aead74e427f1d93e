// Documents: the home view and the actions that open, save and close them.
export { HomeView } from "./HomeView";
export { documentActions, useDocumentActions, type DocumentActions } from "./useDocumentActions";
