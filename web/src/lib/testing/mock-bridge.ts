// A stand-in for the shell's global interface object, for page tests. It behaves like the real
// one: commands answer asynchronously, failures reject with plain strings, events reach every
// current listener of their name.
import { BRIDGE_GLOBAL, type ShellBridge, type UnlistenFn } from '../backend-api';

export type CommandHandler = (args: Record<string, unknown>) => unknown | Promise<unknown>;

export interface InvokeCall {
  name: string;
  args: Record<string, unknown>;
}

export interface MockBridge extends ShellBridge {
  calls: InvokeCall[];
  /** Answers `name` with the handler's value; a handler that throws a string makes the call reject with it. */
  handle(name: string, handler: CommandHandler): void;
  /** Makes `listen` for this event reject with the given text. */
  failListen(event: string, reason: string): void;
  emit(event: string, payload: unknown): void;
  listenerCount(event: string): number;
  callsTo(name: string): InvokeCall[];
}

export function installMockBridge(): MockBridge {
  const handlers = new Map<string, CommandHandler>();
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const listenFailures = new Map<string, string>();
  const calls: InvokeCall[] = [];

  const mock: MockBridge = {
    calls,
    handle(name, handler) {
      handlers.set(name, handler);
    },
    failListen(event, reason) {
      listenFailures.set(event, reason);
    },
    async invoke(name, args) {
      calls.push({ name, args });
      const handler = handlers.get(name);
      if (!handler) throw `Command ${name} not found`;
      return await handler(args);
    },
    async listen(event, handler) {
      const failure = listenFailures.get(event);
      if (failure !== undefined) throw failure;
      const set = listeners.get(event) ?? new Set();
      listeners.set(event, set);
      // A wrapper keeps two subscriptions of one function apart.
      const entry = (payload: unknown) => handler(payload);
      set.add(entry);
      const unlisten: UnlistenFn = () => {
        set.delete(entry);
      };
      return unlisten;
    },
    __emit(event, payload) {
      for (const handler of [...(listeners.get(event) ?? [])]) handler(payload);
    },
    emit(event, payload) {
      mock.__emit!(event, payload);
    },
    listenerCount(event) {
      return listeners.get(event)?.size ?? 0;
    },
    callsTo(name) {
      return calls.filter((c) => c.name === name);
    }
  };

  (window as unknown as Record<string, unknown>)[BRIDGE_GLOBAL] = mock;
  return mock;
}

export function removeMockBridge(): void {
  delete (window as unknown as Record<string, unknown>)[BRIDGE_GLOBAL];
}
