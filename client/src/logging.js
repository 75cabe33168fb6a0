// Client log capture: the page globals logTo and logTs, and the station's
// events written to the daily logs.
export {};
