// The page's panels: the TNC link in the top bar, the four session tabs,
// the unproto monitor and the settings form. This module renders every
// station event; no other module draws them.

import { listen } from './transport.js';
import './sound.js';
import { watchWindow } from './window.js';
import {
  wireConnection, onTncConnected, onTncDisconnected, onSystemMessage,
} from './app/connection.js';
import {
  wireTabs, onSessionConnecting, onSessionConnected, onSessionDisconnected, onSessionSent,
  onSessionIframe, onSessionRetry, onSessionAck, onChatBell,
} from './app/tabs.js';
import { wireMonitor, onUnprotoFrame, onUiSent } from './app/monitor.js';
import { wireSettings, loadSettings, mergeSaveSettings } from './app/settings.js';
import { $ } from './app/state.js';

const HANDLERS = {
  'tnc-connected': onTncConnected,
  'tnc-disconnected': onTncDisconnected,
  'system-message': onSystemMessage,
  'session-connecting': onSessionConnecting,
  'session-connected': onSessionConnected,
  'session-disconnected': onSessionDisconnected,
  'session-sent': onSessionSent,
  'session-iframe': onSessionIframe,
  'session-retry': onSessionRetry,
  'session-ack': onSessionAck,
  'chat-bell': onChatBell,
  'unproto-frame': onUnprotoFrame,
  'ui-sent': onUiSent,
};

// Other modules that write the stored record queue behind the page's own
// merge-saves through this one function.
window.mergeSaveSettings = mergeSaveSettings;

for (const [name, handler] of Object.entries(HANDLERS)) {
  listen(name, (event) => handler({ payload: event?.payload })).catch((e) => {
    console.error(`listen failed for ${name}`, e);
  });
}

function start() {
  wireConnection();
  wireTabs();
  wireMonitor();
  wireSettings();
  watchWindow();
  loadSettings();
  $('host')?.focus();
  // The end of the page's start, for the browser benchmark.
  performance.mark('vyr-page-started');
}

// In a task of its own: evaluating the modules and wiring the panels in one
// task would hold the page's first paint for longer than either alone.
if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', () => setTimeout(start, 0));
else setTimeout(start, 0);
