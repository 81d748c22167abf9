"""Looks at top-level X windows and asks one to close, as a window manager
does (WM_DELETE_WINDOW), through libX11 with ctypes."""

import ctypes
import ctypes.util

_x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")

Window = ctypes.c_ulong
Atom = ctypes.c_ulong


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", Window), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


class XSizeHints(ctypes.Structure):
    _fields_ = [("flags", ctypes.c_long), ("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("min_width", ctypes.c_int), ("min_height", ctypes.c_int),
                ("max_width", ctypes.c_int), ("max_height", ctypes.c_int), ("width_inc", ctypes.c_int),
                ("height_inc", ctypes.c_int), ("min_aspect_x", ctypes.c_int), ("min_aspect_y", ctypes.c_int),
                ("max_aspect_x", ctypes.c_int), ("max_aspect_y", ctypes.c_int), ("base_width", ctypes.c_int),
                ("base_height", ctypes.c_int), ("win_gravity", ctypes.c_int)]


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", Window), ("message_type", Atom),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


_x.XOpenDisplay.restype = ctypes.c_void_p
_x.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x.XCloseDisplay.argtypes = [ctypes.c_void_p]
_x.XDefaultRootWindow.restype = Window
_x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x.XQueryTree.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window), ctypes.POINTER(Window),
                          ctypes.POINTER(ctypes.POINTER(Window)), ctypes.POINTER(ctypes.c_uint)]
_x.XFetchName.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(ctypes.c_char_p)]
_x.XFree.argtypes = [ctypes.c_void_p]
_x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(XWindowAttributes)]
_x.XGetWMNormalHints.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(XSizeHints), ctypes.POINTER(ctypes.c_long)]
_x.XInternAtom.restype = Atom
_x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_x.XSendEvent.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
_x.XFlush.argtypes = [ctypes.c_void_p]

# Windows come and go while the tree is walked (GTK's own helper windows,
# a window that is closing): a request about one that is gone fails with
# BadWindow, which Xlib's default handler answers by ending the process.
# Keep going instead; the failed call reports nothing found.
_XErrorHandler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
_x.XSetErrorHandler.restype = ctypes.c_void_p
_x.XSetErrorHandler.argtypes = [_XErrorHandler]
_ignore_x_errors = _XErrorHandler(lambda display, event: 0)
_x.XSetErrorHandler(_ignore_x_errors)

P_MIN_SIZE = 1 << 4
CLIENT_MESSAGE = 33
IS_VIEWABLE = 2


class Display:
    def __init__(self, name):
        self.d = _x.XOpenDisplay(name.encode())
        if not self.d:
            raise AssertionError("cannot open display " + name)

    def close(self):
        _x.XCloseDisplay(self.d)

    def toplevels(self):
        root, parent = Window(), Window()
        children = ctypes.POINTER(Window)()
        n = ctypes.c_uint()
        _x.XQueryTree(self.d, _x.XDefaultRootWindow(self.d), ctypes.byref(root), ctypes.byref(parent),
                      ctypes.byref(children), ctypes.byref(n))
        out = [children[i] for i in range(n.value)]
        if children:
            _x.XFree(children)
        return out

    def name(self, w):
        p = ctypes.c_char_p()
        if not _x.XFetchName(self.d, w, ctypes.byref(p)) or not p.value:
            return None
        value = p.value.decode("utf-8", "replace")
        _x.XFree(p)
        return value

    def find(self, title):
        """The mapped top-level windows titled `title`."""
        return [w for w in self.toplevels() if self.name(w) == title and self.attributes(w).map_state == IS_VIEWABLE]

    def attributes(self, w):
        a = XWindowAttributes()  # all zero (not viewable) for a window that is gone
        _x.XGetWindowAttributes(self.d, w, ctypes.byref(a))
        return a

    def min_size(self, w):
        hints, supplied = XSizeHints(), ctypes.c_long()
        _x.XGetWMNormalHints(self.d, w, ctypes.byref(hints), ctypes.byref(supplied))
        if not hints.flags & P_MIN_SIZE:
            return None
        return hints.min_width, hints.min_height

    def ask_to_close(self, w):
        ev = XEvent()
        ev.xclient.type = CLIENT_MESSAGE
        ev.xclient.window = w
        ev.xclient.message_type = _x.XInternAtom(self.d, b"WM_PROTOCOLS", 0)
        ev.xclient.format = 32
        ev.xclient.l[0] = _x.XInternAtom(self.d, b"WM_DELETE_WINDOW", 0)
        ev.xclient.l[1] = 0  # CurrentTime
        _x.XSendEvent(self.d, w, 0, 0, ctypes.byref(ev))
        _x.XFlush(self.d)


# --- a window manager's frames, and input as a user gives it (XTest) ---------

_xtst = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")
_xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
_xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
_xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
_x.XTranslateCoordinates.argtypes = [ctypes.c_void_p, Window, Window, ctypes.c_int, ctypes.c_int,
                                     ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int), ctypes.POINTER(Window)]
_x.XStringToKeysym.restype = ctypes.c_ulong
_x.XStringToKeysym.argtypes = [ctypes.c_char_p]
_x.XKeysymToKeycode.restype = ctypes.c_ubyte
_x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]


class Desktop(Display):
    """A display with a window manager: top-level windows sit inside frames,
    so windows are looked for in the whole tree."""

    def children(self, w):
        root, parent = Window(), Window()
        children = ctypes.POINTER(Window)()
        n = ctypes.c_uint()
        _x.XQueryTree(self.d, w, ctypes.byref(root), ctypes.byref(parent), ctypes.byref(children), ctypes.byref(n))
        out = [children[i] for i in range(n.value)]
        if children:
            _x.XFree(children)
        return out

    def find_all(self, title):
        found, todo = [], [_x.XDefaultRootWindow(self.d)]
        while todo:
            w = todo.pop()
            for c in self.children(w):
                if self.name(c) == title and self.attributes(c).map_state == IS_VIEWABLE:
                    found.append(c)
                todo.append(c)
        return found

    def position(self, w):
        """The window's top-left corner on the screen."""
        x, y, child = ctypes.c_int(), ctypes.c_int(), Window()
        _x.XTranslateCoordinates(self.d, w, _x.XDefaultRootWindow(self.d), 0, 0, ctypes.byref(x), ctypes.byref(y),
                                 ctypes.byref(child))
        return x.value, y.value

    def move_pointer(self, x, y):
        _xtst.XTestFakeMotionEvent(self.d, -1, x, y, 0)
        _x.XSync(self.d, 0)

    def button(self, press, number=1):
        _xtst.XTestFakeButtonEvent(self.d, number, 1 if press else 0, 0)
        _x.XSync(self.d, 0)

    def key(self, name, press):
        code = _x.XKeysymToKeycode(self.d, _x.XStringToKeysym(name.encode()))
        _xtst.XTestFakeKeyEvent(self.d, code, 1 if press else 0, 0)
        _x.XSync(self.d, 0)

    def tap(self, name, modifiers=()):
        for m in modifiers:
            self.key(m, True)
        self.key(name, True)
        self.key(name, False)
        for m in reversed(modifiers):
            self.key(m, False)

    KEYSYMS = {"/": "slash", ".": "period", "-": "minus", "_": "underscore", " ": "space"}

    def type_text(self, text):
        for ch in text:
            if ch.isalnum() and ch.isascii():
                if ch.isupper():
                    self.tap(ch.lower(), ["Shift_L"])
                else:
                    self.tap(ch)
            elif ch == "_":
                self.tap("minus", ["Shift_L"])
            else:
                self.tap(self.KEYSYMS[ch])


_x.XGetInputFocus.argtypes = [ctypes.c_void_p, ctypes.POINTER(Window), ctypes.POINTER(ctypes.c_int)]
_x.XGetTransientForHint.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window)]
_x.XSetInputFocus.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_ulong]
REVERT_TO_PARENT = 2


def transient_for(display, w):
    """The window that `w` is a dialog of, or None."""
    parent = Window()
    if not _x.XGetTransientForHint(display.d, w, ctypes.byref(parent)):
        return None
    return parent.value


def give_focus(display, w):
    """Gives `w` the keyboard, as a window manager gives it a new dialog."""
    _x.XSetInputFocus(display.d, w, REVERT_TO_PARENT, 0)
    _x.XSync(display.d, 0)


def _parent(display, w):
    root, parent = Window(), Window()
    children = ctypes.POINTER(Window)()
    n = ctypes.c_uint()
    if not _x.XQueryTree(display, w, ctypes.byref(root), ctypes.byref(parent), ctypes.byref(children), ctypes.byref(n)):
        return 0
    if children:
        _x.XFree(children)
    return parent.value


def has_focus(desktop, w):
    """Whether the keyboard focus is in window `w` (or a window inside it)."""
    f, revert = Window(), ctypes.c_int()
    _x.XGetInputFocus(desktop.d, ctypes.byref(f), ctypes.byref(revert))
    current = f.value
    root = _x.XDefaultRootWindow(desktop.d)
    while current and current != root:
        if current == w:
            return True
        current = _parent(desktop.d, current)
    return False


Desktop.has_focus = has_focus
Desktop.transient_for = transient_for
Desktop.give_focus = give_focus
