// The page's end of the shell's IPC, injected at document start into the
// application's own pages (and nowhere else: a page at any other origin gets
// no bridge, and the shell refuses its calls anyway). The shell appends the
// call with its configuration: ({origin, ipc}).
//
// invoke(command, payload, {headers}) posts to <ipc><command>:
//   a plain value        -> JSON body, application/json
//   ArrayBuffer or view  -> raw body, application/octet-stream
//   Blob                 -> its bytes as a raw body
// and settles with the JSON (or ArrayBuffer) answer, or rejects with the
// shell's failure value (a message string).
//
// Events: registerCallback(fn) gives the id that "plugin:event|listen" takes
// as `handler`; the shell calls deliver(targets, event, payload).
//
// compositing: false when the window paints without accelerated
// compositing, where backdrop filters are not drawn.
(config) => {
  "use strict";
  if (window.location.origin !== config.origin || Object.prototype.hasOwnProperty.call(window, "__SONVEX_IPC__")) {
    return;
  }
  const RAW = "application/octet-stream";
  const callbacks = new Map();
  let nextCallback = 1;

  async function encode(payload) {
    if (payload instanceof ArrayBuffer || ArrayBuffer.isView(payload)) return [payload, RAW];
    // A Blob given to fetch as the body crashes the web view's handler of
    // custom schemes; its bytes are sent instead.
    if (typeof Blob !== "undefined" && payload instanceof Blob) return [await payload.arrayBuffer(), RAW];
    return [JSON.stringify(payload === undefined ? {} : payload), "application/json"];
  }

  async function invoke(command, payload, options) {
    const [body, type] = await encode(payload);
    const headers = new Headers(options && options.headers ? options.headers : undefined);
    headers.set("Content-Type", type);
    const response = await fetch(config.ipc + encodeURIComponent(command), { method: "POST", body, headers });
    const kind = response.headers.get("Content-Type") || "";
    const value = kind.startsWith(RAW) ? await response.arrayBuffer() : JSON.parse(await response.text());
    if (response.ok) return value;
    throw value;
  }

  function registerCallback(fn) {
    const id = nextCallback++;
    callbacks.set(id, fn);
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function deliver(targets, event, payload) {
    for (const [handler, id] of targets) {
      const fn = callbacks.get(handler);
      if (!fn) continue;
      try {
        fn({ event, id, payload });
      } catch (error) {
        console.error(error);
      }
    }
  }

  Object.defineProperty(window, "__SONVEX_IPC__", {
    value: Object.freeze({ invoke, registerCallback, unregisterCallback, deliver, compositing: config.compositing !== false }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
}
