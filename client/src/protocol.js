// The protocol choice: which command family the page speaks to the station,
// decided at each call from the current settings, and the settings form's
// protocol list.

const KISS = {
  open: 'kiss_connect', close: 'kiss_disconnect',
  sessionOpen: 'ax25_connect', sessionClose: 'ax25_disconnect',
  data: 'ax25_send_iframe', ui: 'ax25_send_ui',
};
const AGWPE = {
  open: 'agw_connect', close: 'agw_disconnect_server',
  sessionOpen: 'agw_ax25_connect', sessionClose: 'agw_disconnect',
  data: 'agw_send_data', ui: 'agw_send_ui',
};

export function isAgwpe(settings) {
  return settings?.protocol === 'AGWPE';
}

export function commandFamily(settings) {
  return isAgwpe(settings) ? AGWPE : KISS;
}

export const DEFAULT_PORTS = Object.freeze({ AGWPE: '8000', KISS: '8001' });

// On the operator's choice only: propose the protocol's usual port and show
// the KISS parameters only for KISS.
export function applyProtocolDefaults() {
  const select = document.getElementById('set-protocol');
  const port = document.getElementById('set-port');
  if (!select) return;
  const agw = select.value === 'AGWPE';
  const value = agw ? DEFAULT_PORTS.AGWPE : DEFAULT_PORTS.KISS;
  if (port) {
    port.value = value;
    port.placeholder = value;
  }
  document.getElementById('kiss-settings-group')?.classList.toggle('hidden', agw);
}

// Shows a protocol in the styled list without touching the port.
export function showProtocol(value) {
  const select = document.getElementById('set-protocol');
  if (select) select.value = value;
  const item = [...document.querySelectorAll('#cs-protocol-options .cs-opt')]
    .find((o) => o.dataset.value === value);
  const text = document.querySelector('#cs-protocol-selected .cs-text');
  if (item && text) text.textContent = item.textContent;
}

function wireProtocolList() {
  const box = document.getElementById('cs-protocol-selected');
  const list = document.getElementById('cs-protocol-options');
  const select = document.getElementById('set-protocol');
  if (!box || !list || !select) return;
  const close = () => {
    box.classList.remove('open');
    list.classList.remove('open');
  };
  box.addEventListener('click', (e) => {
    e.stopPropagation();
    box.classList.toggle('open');
    list.classList.toggle('open');
  });
  for (const item of list.querySelectorAll('.cs-opt')) {
    item.addEventListener('click', (e) => {
      e.stopPropagation();
      select.value = item.dataset.value;
      const text = box.querySelector('.cs-text');
      if (text) text.textContent = item.textContent;
      close();
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
  }
  document.addEventListener('click', close);
}

if (typeof window !== 'undefined' && typeof document !== 'undefined') {
  window.applyProtocolDefaults = applyProtocolDefaults;
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', wireProtocolList);
  else wireProtocolList();
}
