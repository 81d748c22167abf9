// The opener plugin's page script: a click with the primary button, without
// Meta or Alt and not handled by the page, on a link that opens a new window
// (target "_blank", or Ctrl or Shift held) to an http, https, mailto or tel
// address is cancelled, and the address goes to the desktop's default
// handler instead. Registered on the document so that it runs after the
// page's own handlers.
(() => {
  "use strict";
  const bridge = window.__SONVEX_IPC__;
  if (!bridge) return;
  const schemes = new Set(["http:", "https:", "mailto:", "tel:"]);
  document.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.target instanceof Element ? event.target.closest("a[href], area[href]") : null;
    if (!link) return;
    if (link.target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try {
      url = new URL(link.href);
    } catch {
      return;
    }
    if (!schemes.has(url.protocol)) return;
    event.preventDefault();
    bridge.invoke("plugin:opener|open_url", { url: url.href }).catch(() => {});
  });
})();
