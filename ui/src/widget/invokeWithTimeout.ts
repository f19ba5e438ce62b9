import { invoke, type CommandArgs, type CommandName, type CommandResult } from "@/platform";

/**
 * Calls a command and settles with its answer or, when the limit passes first, fails with
 * "{command} timed out after {seconds}s". The native command is not cancelled; a late answer
 * is ignored.
 */
export function invokeWithTimeout<K extends CommandName>(
  command: K,
  args: CommandArgs<K>,
  limitMs: number,
  call: (command: K, args: CommandArgs<K>) => Promise<CommandResult<K>> = (c, a) =>
    (invoke as (c: K, a: CommandArgs<K>) => Promise<CommandResult<K>>)(c, a),
): Promise<CommandResult<K>> {
  return new Promise((resolve, reject) => {
    let settled = false;
    const timer = setTimeout(() => {
      if (settled) return;
      settled = true;
      reject(`${command} timed out after ${Math.round(limitMs / 1000)}s`);
    }, limitMs);
    call(command, args).then(
      (value) => {
        if (settled) return;
        settled = true;
        clearTimeout(timer);
        resolve(value);
      },
      (err) => {
        if (settled) return;
        settled = true;
        clearTimeout(timer);
        reject(err);
      },
    );
  });
}
