// A React context for an object the page builds once and hands down (the sign-in store, the page's
// start, the pill's first frame and settings): what its provider renders, and a hook that fails loudly
// when a view renders outside the provider, instead of running on a stand-in.
import { createContext, createElement, useContext, type ReactElement, type ReactNode } from "react";

export interface RequiredContext<T> {
  /** The element that gives `value` to the views in `children`. */
  provide(value: T, children?: ReactNode): ReactElement;
  /** The value of the nearest provider. */
  use(): T;
}

/** `what` and `provider` name the value and its provider in the error of a view outside it. */
export function requiredContext<T>(what: string, provider: string): RequiredContext<T> {
  const Context = createContext<T | null>(null);
  return {
    provide: (value, children) => createElement(Context.Provider, { value }, children),
    use() {
      const value = useContext(Context);
      if (value === null) throw new Error(`No ${what}: render inside ${provider}`);
      return value;
    },
  };
}
