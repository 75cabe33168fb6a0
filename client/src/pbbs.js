// The message board's local admin console.
export {};
