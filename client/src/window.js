// Desktop only: reports the window's size and position to the station once
// the operator has stopped resizing or moving it for a second.

import { invoke, listen, isWeb } from './transport.js';
import { saveWindowState } from './app/window-state.js';

const SETTLE_MS = 1000;
let timer = null;

function restart() {
  clearTimeout(timer);
  timer = setTimeout(() => saveWindowState(invoke), SETTLE_MS);
}

export function watchWindow() {
  if (isWeb) return;
  listen('window-resized', restart).catch(() => {});
  listen('window-moved', restart).catch(() => {});
}
