import { useEffect, useState } from 'react';
import { loadClientVersion, windowTitle } from './windowTitle';

// Placeholder root until the shell's screens arrive; it already keeps the window title.
export function App() {
  const [version, setVersion] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    void loadClientVersion().then((value) => {
      if (live) setVersion(value);
    });
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    document.title = windowTitle(version);
  }, [version]);

  return (
    <main style={{ fontFamily: 'system-ui, sans-serif', padding: 32 }}>
      <h1>Brushwell</h1>
      <p>创作台正在准备中…</p>
    </main>
  );
}
