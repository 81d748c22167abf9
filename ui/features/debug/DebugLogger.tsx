"use client";
import { useEffect } from "react";
import { useAppPathname } from "@/lib/router";
import { invokeCommand } from "@/lib/native";
import { describeArgument, logDebug } from "./log";

// Forwards route changes, uncaught errors, rejected promises and console
// errors to the debug log, and runs the stream self-test once.
export function DebugLogger() {
  const path = useAppPathname();

  useEffect(() => {
    logDebug(`route ${path}`);
  }, [path]);

  useEffect(() => {
    invokeCommand("debug_selftest_stream").catch((e: unknown) => logDebug(`selftest error ${e instanceof Error ? e.message : String(e)}`));

    const onError = (e: ErrorEvent) => logDebug(`error ${e.message} @ ${e.filename}:${e.lineno}`);
    const onRejection = (e: PromiseRejectionEvent) => {
      const r = e.reason as { stack?: unknown } | undefined;
      logDebug(`unhandled ${r && typeof r.stack === "string" ? r.stack : String(e.reason)}`);
    };
    window.addEventListener("error", onError);
    window.addEventListener("unhandledrejection", onRejection);
    const previous = console.error;
    console.error = (...args: unknown[]) => {
      logDebug(`console.error ${args.map(describeArgument).join(" ")}`);
      previous(...args);
    };
    return () => {
      console.error = previous;
      window.removeEventListener("error", onError);
      window.removeEventListener("unhandledrejection", onRejection);
    };
  }, []);

  return null;
}
