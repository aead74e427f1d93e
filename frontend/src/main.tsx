import { createRoot } from "react-dom/client";
import { exposeForAutomation } from "./shell/bridge";

exposeForAutomation();

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(<h1>Sorrelwick</h1>);
}
