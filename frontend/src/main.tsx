import "./shell/styles.css";
import { exposeForAutomation } from "./shell/bridge";
import { bootstrapApp } from "./shell/bootstrap";

exposeForAutomation();
void bootstrapApp();
