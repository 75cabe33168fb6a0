// The desktop window's size and position as the station stores them.

// One report through `call` (the transport's invoke).
export async function saveWindowState(call) {
  try {
    if (await call('window|is_maximized')) {
      // The size before maximising is not known here; the start-up treats a
      // stored size of 0 as none.
      await call('save_window_state', { width: 0, height: 0, x: 0, y: 0, maximized: true });
      return;
    }
    const size = await call('window|outer_size');
    // A minimised or hidden window can report 0×0; keep the last good size.
    if (!size || !(size.width >= 400) || !(size.height >= 300)) return;
    const pos = await call('window|outer_position');
    await call('save_window_state', {
      width: size.width, height: size.height, x: pos?.x ?? 0, y: pos?.y ?? 0, maximized: false,
    });
  } catch {
    // The next resize or move tries again.
  }
}
