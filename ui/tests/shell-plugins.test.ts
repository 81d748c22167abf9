// The page modules of the shell's plugins over the fake native side: what
// they send, and how they read the answers, events and failures.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { bytes, failure, fakeShell, json, type FakeShell } from "./fake-shell";

let shell: FakeShell;

beforeEach(() => {
  shell = fakeShell();
  vi.stubGlobal("window", shell.win);
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.resetModules();
});

const commands = () => shell.calls.map((c) => c.command);

describe("window", () => {
  it("operates on the main window by label and reads its state", async () => {
    const { getCurrentWindow } = await import("@/lib/shell/window");
    shell.answer = (command) => json(command === "plugin:window|is_maximized" ? true : null);
    const w = getCurrentWindow();
    await w.minimize();
    await w.toggleMaximize();
    await w.close();
    await w.unminimize();
    await w.show();
    await w.setFocus();
    await expect(w.isMaximized()).resolves.toBe(true);
    expect(commands()).toEqual([
      "plugin:window|minimize",
      "plugin:window|toggle_maximize",
      "plugin:window|close",
      "plugin:window|unminimize",
      "plugin:window|show",
      "plugin:window|set_focus",
      "plugin:window|is_maximized",
    ]);
    expect(shell.calls.every((c) => c.args.label === "main")).toBe(true);
  });
});

describe("deep links", () => {
  it("reads the launch links and hears the handed-over ones", async () => {
    const { getCurrent, onOpenUrl } = await import("@/lib/shell/deep-link");
    let handler = 0;
    shell.answer = (command, args) => {
      if (command === "plugin:deep-link|get_current") return json(["sonvex://share/abc"]);
      if (command === "plugin:event|listen") {
        handler = args.handler as number;
        return json(5);
      }
      return json(null);
    };
    await expect(getCurrent()).resolves.toEqual(["sonvex://share/abc"]);
    const got: string[][] = [];
    const stop = await onOpenUrl((urls) => got.push(urls));
    expect(shell.calls[1].args.event).toBe("deep-link://new-url");
    (shell.win.__SONVEX_IPC__ as { deliver(t: [number, number][], e: string, p: unknown): void }).deliver(
      [[handler, 5]],
      "deep-link://new-url",
      ["sonvex://p/1"],
    );
    expect(got).toEqual([["sonvex://p/1"]]);
    await stop();
    expect(shell.calls.at(-1)).toEqual({ command: "plugin:event|unlisten", args: { event: "deep-link://new-url", eventId: 5 } });
  });
});

describe("dialog, process and app", () => {
  it("the folder chooser, relaunch and the version", async () => {
    const { open } = await import("@/lib/shell/dialog");
    const { relaunch } = await import("@/lib/shell/process");
    shell.answer = (command) => json(command === "plugin:dialog|open" ? "/home/u/Music" : null);
    await expect(open({ directory: true, multiple: false, title: "Choose a folder to sync" })).resolves.toBe(
      "/home/u/Music",
    );
    expect(shell.calls[0].args).toEqual({ options: { directory: true, multiple: false, title: "Choose a folder to sync" } });
    shell.answer = () => json(null);
    await expect(open({ directory: true })).resolves.toBeNull();
    await relaunch();
    expect(commands().at(-1)).toBe("plugin:process|restart");
  });
});

describe("updater", () => {
  it("offers an update and reports its download in the page's shapes", async () => {
    const { check } = await import("@/lib/shell/updater");
    shell.answer = async (command, args) => {
      if (command === "plugin:updater|check") {
        return json({ rid: 4, currentVersion: "0.1.8", version: "0.1.9", date: null, body: "Fixes", rawJson: { version: "0.1.9" } });
      }
      if (command === "plugin:updater|download_and_install") {
        const channel = args.onEvent as number;
        shell.deliver(channel, { event: "Started", data: { contentLength: 100 } });
        shell.deliver(channel, { event: "Progress", data: { chunkLength: 60 } });
        shell.deliver(channel, { event: "Progress", data: { chunkLength: 40 } });
        shell.deliver(channel, { event: "Finished" });
        return json(null);
      }
      return json(null);
    };
    const update = await check();
    expect(update).not.toBeNull();
    expect([update!.version, update!.currentVersion, update!.date, update!.body]).toEqual(["0.1.9", "0.1.8", undefined, "Fixes"]);
    const events: unknown[] = [];
    await update!.downloadAndInstall((e) => events.push(e));
    expect(events).toEqual([
      { event: "Started", data: { contentLength: 100 } },
      { event: "Progress", data: { chunkLength: 60 } },
      { event: "Progress", data: { chunkLength: 40 } },
      { event: "Finished" },
    ]);
    expect(shell.calls[1].args.rid).toBe(4);

    // An unknown length, and a refused package.
    shell.answer = async (command, args) => {
      if (command === "plugin:updater|download_and_install") {
        shell.deliver(args.onEvent as number, { event: "Started", data: { contentLength: null } });
        return failure("The update's signature is not valid: the package does not match it. The update was not installed.");
      }
      return json(null);
    };
    const seen: unknown[] = [];
    await expect(update!.downloadAndInstall((e) => seen.push(e))).rejects.toBe(
      "The update's signature is not valid: the package does not match it. The update was not installed.",
    );
    expect(seen).toEqual([{ event: "Started", data: {} }]);
    await update!.close();
    expect(shell.calls.at(-1)).toEqual({ command: "plugin:resources|close", args: { rid: 4 } });

    shell.answer = () => json(null);
    await expect(check()).resolves.toBeNull();
  });
});

describe("http", () => {
  it("sends the request natively and streams the answer's body", async () => {
    const { fetch } = await import("@/lib/shell/http");
    const pieces = [new TextEncoder().encode('{"ok":'), new TextEncoder().encode("true}"), new Uint8Array()];
    shell.answer = (command) => {
      if (command === "plugin:http|fetch") return json(9);
      if (command === "plugin:http|fetch_send") {
        return json({ status: 201, statusText: "Created", url: "https://www.sonvex.invalid/api/x", headers: [["Content-Type", "application/json"]] });
      }
      if (command === "plugin:http|fetch_read_body") return bytes(pieces.shift()!);
      return json(null);
    };
    const r = await fetch("https://www.sonvex.invalid/api/x", {
      method: "post",
      headers: { Authorization: "Bearer t" },
      body: JSON.stringify({ a: 1 }),
    });
    expect([r.status, r.statusText, r.url, r.headers.get("content-type")]).toEqual([
      201,
      "Created",
      "https://www.sonvex.invalid/api/x",
      "application/json",
    ]);
    await expect(r.json()).resolves.toEqual({ ok: true });
    const sent = shell.calls[0].args;
    expect(sent.url).toBe("https://www.sonvex.invalid/api/x");
    expect(sent.method).toBe("POST");
    expect(sent.headers).toContainEqual(["authorization", "Bearer t"]);
    expect(sent.headers).toContainEqual(["content-type", "text/plain;charset=UTF-8"]);
    expect(atob(sent.body as string)).toBe('{"a":1}');
    expect(commands()).toEqual([
      "plugin:http|fetch",
      "plugin:http|fetch_send",
      "plugin:http|fetch_read_body",
      "plugin:http|fetch_read_body",
      "plugin:http|fetch_read_body",
    ]);
  });

  it("sends a form with the boundary its body was written with", async () => {
    const { fetch } = await import("@/lib/shell/http");
    shell.answer = (command) => {
      if (command === "plugin:http|fetch") return json(5);
      if (command === "plugin:http|fetch_send") return json({ status: 204, statusText: "No Content", url: "https://www.sonvex.invalid/api/f", headers: [] });
      return json(null);
    };
    const form = new FormData();
    form.append("avatar", new Blob([new Uint8Array([0xff, 0xd8, 0xff])], { type: "image/jpeg" }), "avatar.jpg");
    await fetch("https://www.sonvex.invalid/api/f", { method: "POST", body: form });
    const sent = shell.calls[0].args as { headers: [string, string][]; body: string };
    const type = sent.headers.find(([k]) => k === "content-type")?.[1] ?? "";
    const boundary = /boundary=(.+)$/.exec(type)?.[1];
    expect(boundary).toBeTruthy();
    const text = atob(sent.body);
    expect(text.startsWith(`--${boundary}\r\n`)).toBe(true);
    expect(text).toContain(`\r\nContent-Disposition: form-data; name="avatar"; filename="avatar.jpg"\r\nContent-Type: image/jpeg\r\n\r\n\xff\xd8\xff\r\n`);
    expect(text.trimEnd().endsWith(`--${boundary}--`)).toBe(true);
  });

  it("passes the scope's refusal on and cancels on abort", async () => {
    const { fetch } = await import("@/lib/shell/http");
    shell.answer = () => failure("url not allowed on the configured scope: https://evil.example/");
    await expect(fetch("https://evil.example/")).rejects.toBe("url not allowed on the configured scope: https://evil.example/");

    let release: (r: unknown) => void = () => {};
    shell.answer = (command) => {
      if (command === "plugin:http|fetch") return json(3);
      if (command === "plugin:http|fetch_send") {
        return new Promise((resolve) => {
          release = resolve;
        }).then(() => failure("Request cancelled"));
      }
      return json(null);
    };
    const controller = new AbortController();
    const pending = fetch("https://www.sonvex.invalid/api/slow", { signal: controller.signal });
    await vi.waitFor(() => expect(commands()).toContain("plugin:http|fetch_send"));
    controller.abort();
    release(null);
    await expect(pending).rejects.toMatchObject({ name: "AbortError" });
    expect(shell.calls.find((c) => c.command === "plugin:http|fetch_cancel")?.args).toEqual({ rid: 3 });
  });
});
