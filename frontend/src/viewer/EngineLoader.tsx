import { MainApp } from "../shell";

export interface EngineLoaderProps {
  userName: string;
}

// Until the viewer engine is loaded here, the main layout is drawn at once.
export function EngineLoader({ userName }: EngineLoaderProps) {
  return <MainApp userName={userName} />;
}
