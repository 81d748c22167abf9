// What a user can use of the page, checked inside the page itself: one
// function expression that both the Chromium tests (ui/browser/visible.spec.ts)
// and the real window's tests (native/tests/shell/test_page_visible_e2e.py)
// read from this file and run in the page.
//
// visibleCheck({ scope }) looks at every button, link and field under the
// element that `scope` selects (the whole document without it), and at
// every element that holds text of its own. Each is brought into view
// (scrollIntoView, centred) and must have a box of at least one pixel each
// way and be what the pointer reaches at its centre (elementFromPoint, the
// element itself or something inside it). Buttons and fields with text
// must reach a WCAG 2 contrast ratio of 4.5 between their computed text
// colour and the background composed from their own and their ancestors'
// background colours (3 for large text: 24 px, or 18.66 px bold); disabled
// controls are exempt, as WCAG has it. Not offered, and so not checked:
// what is not rendered (display: none, visibility: hidden) and what is
// fully transparent until hovered. What is drawn for the eye alone
// (aria-hidden) is looked at like the rest. A field hidden the accessible
// way (a 1 px clipped box, as a switch's checkbox) is seen through its
// label. A text under something fully transparent still counts as seen; a
// control under it does not, since a click would not reach it.
//
// The answer: { failures: [text], checked: n, fields: [{ id, name, region,
// width, large }] }. Each field that shows a value (select, filled input or
// text area) is marked with data-visible-check=<id>, and `region` is where
// its text is drawn, in CSS pixels from its border box (`width` wide): the
// runner takes a screenshot of it and calls
// visibleCheck({ png, region, width, large }), which answers (a promise)
// { ratio, ok } read from the pixels the engine drew: the commonest colour
// in the region is the background, the colour farthest from it the text.
// That is what shows a native control drawn light under light text, which
// computed colours never do.
(function visibleCheck(arg) {
  "use strict";
  arg = arg || {};

  const channel = (v) => {
    const c = v / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  const luminance = (rgb) => 0.2126 * channel(rgb[0]) + 0.7152 * channel(rgb[1]) + 0.0722 * channel(rgb[2]);
  const ratioOf = (a, b) => {
    const [la, lb] = [luminance(a), luminance(b)];
    return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
  };

  if (arg.png) return pixelContrast(arg);

  // Any CSS colour (oklch, rgb, a name) as sRGB bytes with alpha 0..1,
  // through a canvas, which converts what the engine parses.
  const paint = document.createElement("canvas");
  paint.width = paint.height = 1;
  const pctx = paint.getContext("2d", { willReadFrequently: true });
  const colourCache = new Map();
  function rgba(css) {
    if (colourCache.has(css)) return colourCache.get(css);
    pctx.clearRect(0, 0, 1, 1);
    pctx.fillStyle = "rgba(0, 0, 0, 0)";
    pctx.fillStyle = css;
    pctx.fillRect(0, 0, 1, 1);
    const d = pctx.getImageData(0, 0, 1, 1).data;
    const c = [d[0], d[1], d[2], d[3] / 255];
    colourCache.set(css, c);
    return c;
  }
  const over = (top, under) => [0, 1, 2].map((i) => top[i] * top[3] + under[i] * (1 - top[3]));

  // The colour behind an element's text: its own and its ancestors'
  // background colours laid over one another, down to the first opaque
  // one (or the canvas, the root's background, else white).
  function backgroundOf(el) {
    const layers = [];
    for (let e = el; e; e = e.parentElement) {
      const c = rgba(getComputedStyle(e).backgroundColor);
      if (c[3] > 0) layers.push(c);
      if (c[3] >= 1) break;
    }
    let base = [255, 255, 255];
    if (!layers.length || layers[layers.length - 1][3] < 1) {
      const root = rgba(getComputedStyle(document.documentElement).backgroundColor);
      const body = rgba(getComputedStyle(document.body).backgroundColor);
      if (root[3] > 0) base = over(root, base);
      else if (body[3] > 0) base = over(body, base);
    }
    for (let i = layers.length - 1; i >= 0; i--) base = over(layers[i], base);
    return base;
  }

  function name(el) {
    const text = (el.getAttribute("aria-label") || el.textContent || el.getAttribute("placeholder") || el.getAttribute("title") || el.getAttribute("href") || "").trim().replace(/\s+/g, " ");
    const id = el.id ? "#" + el.id : "";
    return `<${el.tagName.toLowerCase()}${id}> "${text.slice(0, 48)}"`;
  }

  function rendered(el) {
    if (el.getClientRects().length === 0) return false;
    return getComputedStyle(el).visibility !== "hidden";
  }
  function transparent(el) {
    for (let e = el; e; e = e.parentElement) if (parseFloat(getComputedStyle(e).opacity) === 0) return true;
    return false;
  }
  // The 1 px clipped box of a control hidden the accessible way.
  function clippedAway(el) {
    const r = el.getBoundingClientRect();
    const s = getComputedStyle(el);
    return r.width <= 1 && r.height <= 1 && s.position === "absolute" && (s.clip !== "auto" || s.clipPath !== "none" || s.overflow === "hidden");
  }
  // The box to aim at: the first line box of an inline element that wraps,
  // else the whole border box; clipped to the viewport.
  function target(el) {
    const rects = [...el.getClientRects()].filter((r) => r.width > 0 && r.height > 0);
    const r = rects.length > 1 && getComputedStyle(el).display === "inline" ? rects[0] : el.getBoundingClientRect();
    const left = Math.max(r.left, 0);
    const top = Math.max(r.top, 0);
    const right = Math.min(r.right, window.innerWidth);
    const bottom = Math.min(r.bottom, window.innerHeight);
    return { box: r, x: (left + right) / 2, y: (top + bottom) / 2, inView: right > left && bottom > top };
  }
  function onTop(el, x, y, kind) {
    const hit = document.elementFromPoint(x, y);
    if (!hit) return "nothing";
    if (hit === el || el.contains(hit)) return null;
    // A text under something drawn fully transparent (a control shown on
    // hover) is still read; a control under it is not what a click reaches.
    if (kind === "text" && transparent(hit)) return null;
    // A control's label, or a text the pointer passes through, reaches
    // the control or the element beneath it: that is still the element.
    if (el.labels && [...el.labels].some((l) => l === hit || l.contains(hit))) return null;
    if (hit.tagName === "LABEL" && hit.control === el) return null;
    if (getComputedStyle(el).pointerEvents === "none" && hit.contains(el)) return null;
    return name(hit);
  }
  function large(el) {
    const s = getComputedStyle(el);
    const size = parseFloat(s.fontSize);
    return size >= 24 || (size >= 18.66 && parseInt(s.fontWeight, 10) >= 700);
  }
  function shownValue(el) {
    if (el.tagName === "SELECT") return el.selectedIndex >= 0 ? el.options[el.selectedIndex].text : "";
    if (el.tagName === "TEXTAREA") return el.value;
    if (el.tagName === "INPUT" && !/^(checkbox|radio|range|color|file|image|button|submit|reset)$/.test(el.type)) return el.value;
    return null;
  }
  // Where a field's value is drawn: from the start of its content box, as
  // wide as the value's text in the field's font, its content box high.
  function textRegion(el, value) {
    const s = getComputedStyle(el);
    const px = (v) => parseFloat(v) || 0;
    pctx.font = `${s.fontStyle} ${s.fontWeight} ${s.fontSize} ${s.fontFamily}`;
    const box = el.getBoundingClientRect();
    const x = px(s.borderLeftWidth) + px(s.paddingLeft);
    const y = px(s.borderTopWidth) + px(s.paddingTop);
    const w = Math.min(pctx.measureText(value.split("\n")[0]).width, box.width - x - px(s.paddingRight) - px(s.borderRightWidth));
    const h = box.height - y - px(s.paddingBottom) - px(s.borderBottomWidth);
    return { x, y, w: Math.max(w, 1), h: Math.max(h, 1) };
  }

  const scope = arg.scope ? document.querySelector(arg.scope) : document.body;
  if (!scope) return { failures: [`nothing matches ${arg.scope}`], checked: 0, fields: [] };
  const CONTROLS = "a[href], button, input:not([type=hidden]), select, textarea, [role=button], [role=switch], [role=link], [role=menuitem], [role=tab], [role=checkbox]";
  const controls = new Set(scope.querySelectorAll(CONTROLS));
  const texts = [...scope.querySelectorAll("*")].filter(
    (e) => !controls.has(e) && !(e instanceof SVGElement) && e.tagName !== "SCRIPT" && e.tagName !== "STYLE" && e.tagName !== "OPTION" && [...e.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim() !== ""),
  );
  const failures = [];
  const fields = [];
  let checked = 0;
  const scrollX = window.scrollX;
  const scrollY = window.scrollY;
  for (const [kind, list] of [["control", [...controls]], ["text", texts]]) {
    for (let el of list) {
      if (!rendered(el) || transparent(el)) continue;
      if (clippedAway(el)) {
        const label = el.closest("label") || (el.labels && el.labels[0]);
        if (!label) continue;
        el = label;
      }
      checked += 1;
      el.scrollIntoView({ block: "center", inline: "nearest" });
      const t = target(el);
      if (t.box.width < 1 || t.box.height < 1) {
        failures.push(`${kind} ${name(el)}: its box is ${Math.round(t.box.width)} x ${Math.round(t.box.height)} px`);
        continue;
      }
      if (!t.inView) {
        failures.push(`${kind} ${name(el)}: cannot be brought into view`);
        continue;
      }
      const covered = onTop(el, t.x, t.y, kind);
      if (covered) {
        failures.push(`${kind} ${name(el)}: ${covered} lies over its centre`);
        continue;
      }
      if (kind !== "control" || el.disabled || el.getAttribute("aria-disabled") === "true") continue;
      const isField = /^(INPUT|SELECT|TEXTAREA)$/.test(el.tagName);
      if (!isField && el.tagName !== "BUTTON") continue;
      const value = isField ? shownValue(el) : el.textContent.trim();
      if (!value) continue;
      const need = large(el) ? 3 : 4.5;
      const ratio = ratioOf(rgba(getComputedStyle(el).color), backgroundOf(el));
      if (ratio < need) failures.push(`control ${name(el)}: text contrast ${ratio.toFixed(2)} below ${need}`);
      if (isField) {
        const id = String(fields.length);
        el.setAttribute("data-visible-check", id);
        fields.push({ id, name: name(el), region: textRegion(el, value), width: el.getBoundingClientRect().width, large: need === 3 });
      }
    }
  }
  window.scrollTo(scrollX, scrollY);
  return { failures, checked, fields };

  // The contrast read from a screenshot (a PNG, base64) within `region`:
  // CSS pixels of a picture that shows `width` CSS pixels across (the
  // field's own screenshot, or the window's with the region moved to the
  // field's place), scaled to the picture's own pixels.
  async function pixelContrast({ png, region, large: isLarge }) {
    const img = new Image();
    img.src = "data:image/png;base64," + png;
    await img.decode();
    const canvas = document.createElement("canvas");
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    const ctx = canvas.getContext("2d", { willReadFrequently: true });
    ctx.drawImage(img, 0, 0);
    const scale = arg.width ? img.naturalWidth / arg.width : 1;
    const x0 = Math.max(0, Math.floor(region.x * scale));
    const y0 = Math.max(0, Math.floor(region.y * scale));
    const w = Math.max(1, Math.min(img.naturalWidth - x0, Math.ceil(region.w * scale)));
    const h = Math.max(1, Math.min(img.naturalHeight - y0, Math.ceil(region.h * scale)));
    const px = ctx.getImageData(x0, y0, w, h).data;
    const counts = new Map();
    for (let i = 0; i < px.length; i += 4) {
      const key = (px[i] << 16) | (px[i + 1] << 8) | px[i + 2];
      counts.set(key, (counts.get(key) || 0) + 1);
    }
    let background = 0;
    let most = -1;
    for (const [key, n] of counts) if (n > most) [background, most] = [key, n];
    const bg = [(background >> 16) & 255, (background >> 8) & 255, background & 255];
    let ratio = 1;
    for (const key of counts.keys()) ratio = Math.max(ratio, ratioOf([(key >> 16) & 255, (key >> 8) & 255, key & 255], bg));
    return { ratio, ok: ratio >= (isLarge ? 3 : 4.5) };
  }
})
