// Desktop only: reports the window's size and position to the station once
// the operator has stopped resizing or moving it for a second.

import { invoke, listen, isWeb } from './transport.js';

const SETTLE_MS = 1000;
let timer = null;

export async function saveWindowState() {
  try {
    if (await invoke('window|is_maximized')) {
      await invoke('save_window_state', { width: 0, height: 0, x: 0, y: 0, maximized: true });
      return;
    }
    const size = await invoke('window|outer_size');
    // A minimised or hidden window can report 0×0; keep the last good size.
    if (!size || size.width < 400 || size.height < 300) return;
    const pos = await invoke('window|outer_position');
    await invoke('save_window_state', {
      width: size.width, height: size.height, x: pos?.x ?? 0, y: pos?.y ?? 0, maximized: false,
    });
  } catch {
    // The next resize or move tries again.
  }
}

function restart() {
  clearTimeout(timer);
  timer = setTimeout(saveWindowState, SETTLE_MS);
}

export function watchWindow() {
  if (isWeb) return;
  listen('window-resized', restart).catch(() => {});
  listen('window-moved', restart).catch(() => {});
}
