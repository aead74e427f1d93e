import { useEffect, useState } from "react";
import { useLocale } from "../i18n";
import { EngineLoader } from "../viewer";
import { backend } from "./backend";
import { DialogHost } from "./dialogs";
import { checkEngine, type EngineProblem } from "./engineCheck";
import { ErrorScreen, LoadingScreen } from "./screens";

export function Root() {
  const { t } = useLocale();
  const [userName, setUserName] = useState<string | null>(null);
  // undefined until the engine check has answered.
  const [problem, setProblem] = useState<EngineProblem | null | undefined>(undefined);

  useEffect(() => {
    let live = true;
    backend.userName().then(
      (name) => live && setUserName(typeof name === "string" ? name : ""),
      () => live && setUserName(""),
    );
    void checkEngine().then((found) => live && setProblem(found));
    return () => {
      live = false;
    };
  }, []);

  // The main layout waits for the check too: mounted and then replaced, it
  // would already have taken the files waiting to be opened.
  let screen;
  if (problem) screen = <ErrorScreen message={t(problem.key, problem.params)} />;
  else if (userName === null || problem === undefined) screen = <LoadingScreen />;
  else screen = <EngineLoader userName={userName} />;
  return (
    <>
      {screen}
      <DialogHost />
    </>
  );
}
