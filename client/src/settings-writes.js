// Every write of the stored settings record from the page goes through this
// one queue: each load-change-save starts only after the previous one has
// saved, so no two overwrite each other's keys.

let tail = Promise.resolve();

// Runs task() after every earlier queued task has settled; resolves or
// rejects with the task's own result.
export function queueSettingsWrite(task) {
  const run = tail.then(() => task());
  tail = run.catch(() => {});
  return run;
}
