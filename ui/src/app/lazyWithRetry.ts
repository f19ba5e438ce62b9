// The helper lives in lib/ so that views below the app shell can use it without reaching up;
// this name stays for the shell's own modules.
export * from "@/lib/lazyWithRetry";
