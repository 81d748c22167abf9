import { describe, expect, it } from "vitest";
import { answerFailure, plainFailure } from "./plain-failure";

const SENTENCE = "Couldn't save it. Check your connection and try again.";

describe("what a failure tells the user", () => {
  it.each([
    // What browsers and the backend client say for a lost connection.
    ["Chromium's fetch", { message: "Failed to fetch" }],
    ["the table client's fetch", { message: "TypeError: Failed to fetch", status: 0 }],
    ["WebKit's fetch", { message: "Load failed" }],
    ["Firefox's fetch", { message: "NetworkError when attempting to fetch resource." }],
    ["the storage client's unknown error", { name: "StorageUnknownError", message: "Unexpected token" }],
    ["a server's status phrase", { message: "Internal Server Error" }],
    ["any answer of status 500", { message: "relation does not exist", status: 500 }],
    ["a status alone", { message: "HTTP 502 error" }],
    ["an empty object", { message: "{}" }],
    ["no message", {}],
    ["nothing", null],
  ])("%s gives the sentence", (_name, failure) => {
    expect(plainFailure(failure, SENTENCE)).toBe(SENTENCE);
  });

  it.each([
    [{ message: "new row violates row-level security policy for table \"tracks\"", status: 403 }],
    [{ message: "The object exceeded the maximum allowed size", status: 413 }],
    [{ message: "Couldn't reach Sonvex. Check your connection." }],
  ])("a backend's own sentence is kept: %o", (failure) => {
    expect(plainFailure(failure, SENTENCE)).toBe(failure.message);
  });
});

describe("what a failed answer of the site tells the user", () => {
  it.each([
    ["no answer", { unreachable: true } as const, SENTENCE],
    ["a bare phrase", { unreachable: false, status: 500, data: { error: "Internal Server Error" } } as const, SENTENCE],
    ["no error", { unreachable: false, status: 502, data: {} } as const, SENTENCE],
    ["the site's sentence, whatever the status", { unreachable: false, status: 503, data: { error: "Try again later." } } as const, "Try again later."],
  ])("%s", (_name, r, text) => {
    expect(answerFailure(r, SENTENCE)).toBe(text);
  });
});
