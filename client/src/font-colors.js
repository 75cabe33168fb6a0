// Per-theme monitor colours and their dialog.
export {};
