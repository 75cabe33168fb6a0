// Short synthesised alerts (incoming connect, chat bell).
import { toneSchedule } from './sound/tones.js';

let context = null;
let listening = false;

function audioContext() {
  if (context) return context;
  const Ctor = globalThis.window?.AudioContext ?? globalThis.window?.webkitAudioContext;
  if (!Ctor) return null;
  try {
    context = new Ctor();
  } catch {
    return null;
  }
  return context;
}

function wake(ctx) {
  if (ctx.state === 'suspended') Promise.resolve(ctx.resume?.()).catch(() => {});
}

// Browsers keep a new audio context silent until a user gesture; every press
// or key wakes it so the next alert is heard.
export function initSound() {
  if (listening || typeof window.addEventListener !== 'function') return;
  listening = true;
  const onGesture = () => {
    const ctx = audioContext();
    if (ctx) wake(ctx);
  };
  window.addEventListener('pointerdown', onGesture, { passive: true, capture: true });
  window.addEventListener('keydown', onGesture, { passive: true, capture: true });
}

export function playSound(name, volume = 70) {
  if (toneSchedule(name, volume, 0).length === 0) return;
  const ctx = audioContext();
  if (!ctx) return;
  wake(ctx);
  for (const tone of toneSchedule(name, volume, ctx.currentTime + 0.01)) {
    const osc = ctx.createOscillator();
    osc.type = tone.type;
    osc.frequency.setValueAtTime(tone.freq, tone.at);
    if (tone.sweepTo) osc.frequency.exponentialRampToValueAtTime(tone.sweepTo, tone.end);
    const gain = ctx.createGain();
    gain.gain.setValueAtTime(0.0001, tone.at);
    gain.gain.exponentialRampToValueAtTime(tone.peak, tone.peakAt);
    gain.gain.exponentialRampToValueAtTime(0.0001, tone.end);
    osc.connect(gain);
    gain.connect(ctx.destination);
    osc.start(tone.at);
    osc.stop(tone.stopAt);
  }
}

// Once per page, whoever else asks for it too.
initSound();
