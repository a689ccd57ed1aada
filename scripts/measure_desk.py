"""The desk figures of scripts/measure; runs in a throwaway X11 desktop.

With capture_screens=all: Print to every monitor showing its overlay (each
monitor's watched pixel, outside the offered region, dimmed), and the peak
memory of the captures beyond the idle program, per megapixel covered. The
root window is painted grey so that the dimming shows on every monitor.
"""
import ctypes
import os
import re
import statistics
import subprocess
import sys
import time


class common:
    """What this script needs of the X server and the program, as measure.py does it."""
    TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    XK_PRINT, XK_ESCAPE = 0xff61, 0xff1b
    x11 = ctypes.CDLL("libX11.so.6")
    xtst = ctypes.CDLL("libXtst.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XKeysymToKeycode.restype = ctypes.c_ubyte
    x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XGetImage.restype = ctypes.c_void_p
    x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                              ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x11.XGetPixel.restype = ctypes.c_ulong
    x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
    x11.XDestroyImage.argtypes = [ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    display = x11.XOpenDisplay(None)
    root = x11.XDefaultRootWindow(display)

    @staticmethod
    def run(*args):
        return subprocess.run(args, capture_output=True, text=True).stdout

    @staticmethod
    def monitors():
        """(x, y, width, height) of each monitor, the primary first."""
        found = []
        for line in common.run("xrandr", "--listmonitors").splitlines()[1:]:
            m = re.search(r"(\*?)\S*\s+(\d+)/\d+x(\d+)/\d+\+(\d+)\+(\d+)", line)
            if m:
                primary, w, h, x, y = m.group(1) == "*", *map(int, m.groups()[1:])
                found.insert(0, (x, y, w, h)) if primary else found.append((x, y, w, h))
        return found

    @staticmethod
    def pixel(x, y):
        image = common.x11.XGetImage(common.display, common.root, x, y, 1, 1, 0xffffffff, 2)  # ZPixmap
        value = common.x11.XGetPixel(image, 0, 0) & 0xffffff
        common.x11.XDestroyImage(image)
        return value

    @staticmethod
    def press(keysym):
        code = common.x11.XKeysymToKeycode(common.display, keysym)
        start = time.monotonic()
        common.xtst.XTestFakeKeyEvent(common.display, code, 1, 0)
        common.xtst.XTestFakeKeyEvent(common.display, code, 0, 0)
        common.x11.XFlush(common.display)
        return start

    @staticmethod
    def wait_for(check, timeout=20.0, step=0.0005):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if check():
                return
            time.sleep(step)
        raise SystemExit("measure: timed out")

    @staticmethod
    def status(pid, field):
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])  # kB
        return 0

BUILD = sys.argv[1]
CAPTURES = int(sys.argv[2])

monitors = common.monitors()
common.run("xsetroot", "-solid", "#808080")
home = os.environ["HOME"]
os.makedirs(os.path.join(home, ".uploader"), exist_ok=True)
with open(os.path.join(home, ".uploader/kestrelpix.conf"), "w") as f:
    f.write("[General]\nserver=http://127.0.0.1:9/login\nlogin=measure\ncapture_screens=all\n")

# On each monitor, a pixel near its bottom-right corner: clear of the help
# box and of the small region drawn on the primary.
watched = [(x + w - 20, y + h - 20) for (x, y, w, h) in monitors]
grey = [common.pixel(*p) for p in watched]
program = subprocess.Popen([os.path.join(BUILD, "kestrelpix")], stderr=subprocess.DEVNULL)
tray = ["/usr/bin/python3", os.path.join(common.TOP, "tests/support/tray.py")]
common.wait_for(lambda: "_Quit" in common.run(*tray, "menu", str(program.pid)), step=0.05)
time.sleep(1.0)
idle = common.status(program.pid, "VmRSS")

# A first capture draws a small region on the primary and is cancelled; the
# later ones are offered it, and dim everything else on every monitor.
px, py, _, _ = monitors[0]
common.press(common.XK_PRINT)
common.wait_for(lambda: len(common.run("xdotool", "search", "--onlyvisible", "--pid", str(program.pid)).split()) >= len(monitors))
time.sleep(0.5)
common.run("xdotool", "mousemove", str(px + 100), str(py + 100), "mousedown", "1", "mousemove", str(px + 200),
           str(py + 150), "mousemove", str(px + 300), str(py + 200), "mouseup", "1")
time.sleep(0.3)
common.press(common.XK_ESCAPE)
common.wait_for(lambda: all(common.pixel(*p) == g for p, g in zip(watched, grey)))

shown = []
for _ in range(CAPTURES):
    time.sleep(0.3)
    pressed = common.press(common.XK_PRINT)
    common.wait_for(lambda: all(common.pixel(*p) != g for p, g in zip(watched, grey)))
    shown.append((time.monotonic() - pressed) * 1000)
    time.sleep(0.3)
    common.press(common.XK_ESCAPE)
    common.wait_for(lambda: all(common.pixel(*p) == g for p, g in zip(watched, grey)))
peak = common.status(program.pid, "VmHWM")
common.run(*tray, "click", str(program.pid), "_Quit")
program.wait(timeout=10)

megapixels = sum(w * h for (_, _, w, h) in monitors) / 1e6
print("desk of %s: %d captures of every screen" % (" + ".join("%dx%d" % (w, h) for (_, _, w, h) in monitors), CAPTURES))
print("  Print -> every overlay on its screen, median: %.0f ms (beyond the fixed 200 ms: %.0f; goal: at most 30)"
      % (statistics.median(shown), statistics.median(shown) - 200))
print("  memory: %.1f MiB idle, %.1f MiB peak: %.1f MiB beyond idle for %.2f megapixels, %.2f MiB per megapixel"
      % (idle / 1024, peak / 1024, (peak - idle) / 1024, megapixels, (peak - idle) / 1024 / megapixels))
