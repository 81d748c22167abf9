import { describe, expect, it } from "vitest";
import { plainFailure } from "./plain-failure";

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
