// The beacon badge and its settings checks.
export {};
