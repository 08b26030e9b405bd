#!/usr/bin/python3
"""Splits the X screen into RandR monitors: x11-monitors.py NAME:WxH+X+Y[*] ...  (* = primary).

Xvfb has one output; monitors are what clients (Qt's QScreen, window managers) see as screens.
`xrandr --setmonitor` does not take on Xvfb 21, so this calls XRRSetMonitor directly."""
import ctypes
import ctypes.util
import re
import sys


class XRRMonitorInfo(ctypes.Structure):
    _fields_ = [("name", ctypes.c_ulong), ("primary", ctypes.c_int), ("automatic", ctypes.c_int),
                ("noutput", ctypes.c_int), ("x", ctypes.c_int), ("y", ctypes.c_int),
                ("width", ctypes.c_int), ("height", ctypes.c_int), ("mwidth", ctypes.c_int),
                ("mheight", ctypes.c_int), ("outputs", ctypes.POINTER(ctypes.c_ulong))]


def main(specs):
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    xrr = ctypes.CDLL(ctypes.util.find_library("Xrandr") or "libXrandr.so.2")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xrr.XRRSetMonitor.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XRRMonitorInfo)]
    dpy = x11.XOpenDisplay(None)
    if not dpy:
        sys.exit("x11-monitors: cannot open the display")
    root = x11.XDefaultRootWindow(dpy)
    # The output's own automatic monitor would remain as a third, screen-sized one: the first
    # monitor takes the output over (a deleted automatic monitor is refused with BadValue).
    class XRRScreenResources(ctypes.Structure):
        _fields_ = [("timestamp", ctypes.c_ulong), ("configTimestamp", ctypes.c_ulong), ("ncrtc", ctypes.c_int),
                    ("crtcs", ctypes.POINTER(ctypes.c_ulong)), ("noutput", ctypes.c_int),
                    ("outputs", ctypes.POINTER(ctypes.c_ulong))]
    xrr.XRRGetScreenResourcesCurrent.restype = ctypes.POINTER(XRRScreenResources)
    xrr.XRRGetScreenResourcesCurrent.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    resources = xrr.XRRGetScreenResourcesCurrent(dpy, root)
    first_output = (ctypes.c_ulong * 1)()
    has_output = bool(resources) and resources.contents.noutput > 0
    if has_output:
        first_output[0] = resources.contents.outputs[0]
    for index, spec in enumerate(specs):
        m = re.fullmatch(r"([\w-]+):(\d+)x(\d+)\+(\d+)\+(\d+)(\*?)", spec)
        if not m:
            sys.exit(f"x11-monitors: bad monitor '{spec}' (NAME:WxH+X+Y[*])")
        name, w, h, x, y, primary = m.groups()
        info = XRRMonitorInfo(name=x11.XInternAtom(dpy, name.encode(), 0), primary=1 if primary else 0,
                              automatic=0, noutput=1 if index == 0 and has_output else 0, x=int(x), y=int(y), width=int(w), height=int(h),
                              mwidth=int(w) * 254 // 960, mheight=int(h) * 254 // 960,
                              outputs=ctypes.cast(first_output, ctypes.POINTER(ctypes.c_ulong)) if index == 0 and has_output else None)
        xrr.XRRSetMonitor(dpy, root, ctypes.byref(info))
    x11.XSync(dpy, 0)
    x11.XCloseDisplay(dpy)


if __name__ == "__main__":
    main(sys.argv[1:])
