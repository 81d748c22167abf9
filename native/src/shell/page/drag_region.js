// The window plugin's page script: the drag region. A press of the primary
// button on an element carrying data-sonvex-drag-region starts moving the
// window (the window manager follows the pointer while the button is held);
// the second press of a double click toggles maximise instead. With the
// value "true" only presses on the element itself count, not on its
// children; with any other value its children count too, unless the press
// meets a clickable element (link, button, form field, label, editable
// text, focusable element, interactive role) on the way up first.
(() => {
  "use strict";
  const bridge = window.__SONVEX_IPC__;
  if (!bridge) return;
  const ATTRIBUTE = "data-sonvex-drag-region";
  const CLICKABLE = "a[href], button, input, select, textarea, label, summary, [contenteditable]:not([contenteditable='false'])";
  const ROLES = new Set(["button", "link", "checkbox", "radio", "switch", "tab", "menuitem", "menuitemcheckbox",
    "menuitemradio", "option", "slider", "spinbutton", "textbox", "combobox", "searchbox", "treeitem"]);

  function clickable(el) {
    if (el.matches(CLICKABLE)) return true;
    const tab = el.getAttribute("tabindex");
    if (tab !== null && tab.trim() !== "-1") return true;
    const role = el.getAttribute("role");
    return role !== null && ROLES.has(role.trim().toLowerCase());
  }

  // The drag region the press belongs to, or null.
  function regionOf(event) {
    for (const node of event.composedPath()) {
      if (!(node instanceof Element)) continue;
      if (node.hasAttribute(ATTRIBUTE)) {
        if (node.getAttribute(ATTRIBUTE) === "true" && node !== event.target) return null;
        return node;
      }
      if (clickable(node)) return null;
    }
    return null;
  }

  document.addEventListener("mousedown", (event) => {
    if (event.button !== 0 || !regionOf(event)) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    const command = event.detail === 2 ? "plugin:window|internal_toggle_maximize" : "plugin:window|start_dragging";
    bridge.invoke(command, {}).catch(() => {});
  }, true);
})();
