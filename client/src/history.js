// Input history and the suggestion panels under the compose fields.
export {};
