import type { AppStores } from '../stores';
import { accentPalette } from '../stores/constants';

export function applyTheme(root: HTMLElement, theme: unknown): void {
  // A settings object without a theme looks like "system".
  if (theme === 'system' || theme == null) root.removeAttribute('data-theme');
  else root.setAttribute('data-theme', String(theme));
}

export function applyAccent(root: HTMLElement, accent: unknown): void {
  for (const [name, value] of Object.entries(accentPalette(accent))) root.style.setProperty(name, value);
}

/** Keeps the root element's theme attribute and accent colours in step with the settings. */
export function startThemeAndAccent(stores: AppStores, root: HTMLElement = document.documentElement): () => void {
  const s = stores.settings.getState().settings;
  applyTheme(root, s.theme);
  applyAccent(root, s.accentColor);
  return stores.settings.subscribe((next, prev) => {
    if (next.settings.theme !== prev.settings.theme) applyTheme(root, next.settings.theme);
    if (next.settings.accentColor !== prev.settings.accentColor) applyAccent(root, next.settings.accentColor);
  });
}
