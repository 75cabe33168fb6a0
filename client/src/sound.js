// Sounds for an incoming connect and the bell.
export {};
