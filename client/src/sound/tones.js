// The alert presets and how loud and when each tone plays. Built from
// oscillators, so the page ships no audio files.

const PRESETS = new Map([
  ['none', []],
  ['ding', [
    { freq: 880, start: 0, dur: 0.75, type: 'sine', gain: 1 },
    { freq: 1760, start: 0, dur: 0.35, type: 'sine', gain: 0.25 },
  ]],
  ['double', [
    { freq: 880, start: 0, dur: 0.55, type: 'sine', gain: 1 },
    { freq: 1760, start: 0, dur: 0.25, type: 'sine', gain: 0.22 },
    { freq: 880, start: 0.18, dur: 0.55, type: 'sine', gain: 0.9 },
    { freq: 1760, start: 0.18, dur: 0.25, type: 'sine', gain: 0.2 },
  ]],
  ['chime', [
    { freq: 659.25, start: 0, dur: 0.5, type: 'sine', gain: 0.9 },
    { freq: 880, start: 0.14, dur: 0.7, type: 'sine', gain: 0.85 },
  ]],
  ['beep', [{ freq: 1000, start: 0, dur: 0.14, type: 'square', gain: 0.5 }]],
  ['chirp', [{ freq: 500, sweepTo: 1250, start: 0, dur: 0.2, type: 'sine', gain: 0.8 }]],
]);

export const PRESET_NAMES = [...PRESETS.keys()];

// The volume setting (0-100, possibly text) as a gain factor 0..1.
export function volumeFactor(volume) {
  const n = Number(volume);
  if (!Number.isFinite(n)) return 0;
  return Math.min(100, Math.max(0, n)) / 100;
}

// When and how loud each tone of a preset plays, from t0 (seconds of the
// audio clock). A short attack and an exponential tail keep it click-free.
// Unknown presets give no tones: old settings may name one that is gone.
export function toneSchedule(name, volume, t0) {
  const tones = PRESETS.get(name) ?? [];
  const vol = volumeFactor(volume);
  if (vol === 0) return [];
  return tones.map((tone) => {
    const at = t0 + tone.start;
    return {
      type: tone.type ?? 'sine',
      freq: tone.freq,
      sweepTo: tone.sweepTo ?? null,
      at,
      peakAt: at + 0.012,
      end: at + tone.dur,
      stopAt: at + tone.dur + 0.02,
      peak: Math.max(0.0002, tone.gain * vol * 0.35),
    };
  });
}
