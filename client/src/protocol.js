// Protocol choice in the settings (AGWPE or KISS) and its defaults.
export {};
