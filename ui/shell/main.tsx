// The page's start: restore web storage, apply the look, arrange the save-back, mount.
import { createRoot } from 'react-dom/client';
import '../style/tokens.css';
import '../style/palettes.css';
import '../style/layout.css';
import '../style/classes.css';
import '../style/motion.css';
import { applyPalette, applyTheme, readPalette, readTheme } from '../style/theme';
import { importNativeCopy, saveBack } from './storage';
import { AppRoot } from './AppRoot';
import { TooltipLayer } from './TooltipLayer';

async function start(): Promise<void> {
  await importNativeCopy();
  applyTheme(readTheme());
  applyPalette(readPalette());
  saveBack();
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'hidden') saveBack();
  });
  window.addEventListener('pagehide', saveBack);
  const root = document.getElementById('root');
  if (!root) return;
  createRoot(root).render(
    <>
      <AppRoot />
      <TooltipLayer />
    </>,
  );
}

void start();
