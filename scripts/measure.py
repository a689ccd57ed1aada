"""The inside of scripts/measure; runs in the throwaway desktop.

Keys are pressed through XTEST and the screen is read through GetImage from
this very process, so each figure runs from the key press to the moment the
X server's screen shows the change, with no helper program started in between.
The event loop's stalls are measured from outside too: a second process asks
the program's tray item for a property over D-Bus every 2 ms, which only the
program's GUI thread answers, and logs how long each answer took.
"""
import ctypes
import json
import os
import re
import statistics
import subprocess
import sys
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)
PY = "/usr/bin/python3"
sys.path.insert(0, os.path.join(TOP, "tests/support"))


def probe(pid):
    """Runs as its own process: one line "start-seconds answer-seconds" per answered D-Bus call."""
    import dbus
    import tray
    service, path = tray.item_of(pid)
    item = tray.bus.get_object(service, path)
    while True:
        start = time.monotonic()
        item.Get("org.kde.StatusNotifierItem", "Id", dbus_interface=tray.PROPS, timeout=30)
        end = time.monotonic()
        print("%.6f %.6f" % (start, end), flush=True)
        time.sleep(0.002)


if len(sys.argv) == 3 and sys.argv[1] == "--probe":
    probe(int(sys.argv[2]))

BUILD = sys.argv[1]
STARTS = int(sys.argv[2])
CAPTURES = int(sys.argv[3])
# The uplink of the Return -> link figure at 4K, in Mbit/s.
UPLINK_MBIT = float(os.environ.get("MEASURE_UPLINK_MBIT", "20"))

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
XK_PRINT, XK_RETURN = 0xff61, 0xff0d
# Inside the help box's frame: the overlay paints it on every showing, over any picture.
WATCHED = (1, 1)


def pixel():
    image = x11.XGetImage(display, root, WATCHED[0], WATCHED[1], 1, 1, 0xffffffff, 2)  # ZPixmap
    value = x11.XGetPixel(image, 0, 0) & 0xffffff
    x11.XDestroyImage(image)
    return value


def press(keysym):
    """Presses and releases a key; returns the moment of the press."""
    code = x11.XKeysymToKeycode(display, keysym)
    start = time.monotonic()
    xtst.XTestFakeKeyEvent(display, code, 1, 0)
    xtst.XTestFakeKeyEvent(display, code, 0, 0)
    x11.XFlush(display)
    return start


def wait_for(check, timeout=20.0, step=0.0005):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(step)
    raise SystemExit("measure: timed out")


def run(*args):
    return subprocess.run(args, capture_output=True, text=True).stdout


def status(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])  # kB
    return 0


def memory_detail(pid):
    """The resident memory as the kernel splits it, and the mappings that hold the most, in kB.

    File-backed pages count too: a library's pages are resident once touched,
    or once the kernel maps cached neighbours of a touched page, so the same
    program can show a few hundred kB more after others have read the same
    libraries.
    """
    split = {field: status(pid, field) for field in ("RssAnon", "RssFile", "RssShmem")}
    held, name = {}, None
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            fields = line.split()
            if re.match(r"[0-9a-f]+-[0-9a-f]+$", fields[0]):
                name = os.path.basename(fields[5]) if len(fields) > 5 else "[anonymous]"
            elif fields[0] == "Rss:":
                held[name] = held.get(name, 0) + int(fields[1])
    threads = []
    for task in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/comm" % (pid, task)) as f:
            threads.append(f.read().strip())
    return split, sorted(held.items(), key=lambda item: -item[1]), sorted(threads)


def longest_stall(log, start, end):
    """The longest wait for an answer among the calls that overlap [start, end], in ms."""
    longest = 0.0
    with open(log) as f:
        for line in f:
            asked, answered = map(float, line.split())
            if answered >= start and asked <= end:
                longest = max(longest, answered - asked)
    return longest * 1000


site_log = os.path.join(os.environ["KESTRELPIX_DESKTOP_ROOT"], "site.log")
site = subprocess.Popen([PY, os.path.join(TOP, "tests/site/standin_site.py"), "--port", "0", "--log", site_log],
                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
url = json.loads(site.stdout.readline())["url"]
home = os.environ["HOME"]
os.makedirs(os.path.join(home, ".uploader"), exist_ok=True)
with open(os.path.join(home, ".uploader/kestrelpix.conf"), "w") as f:
    f.write("[General]\nserver=%s/login\nlogin=measure\n" % url)

picture = subprocess.Popen([os.path.join(BUILD, "tests/show_picture"), "desktop"], stdout=subprocess.PIPE, text=True)
assert picture.stdout.readline().strip() == "ready"
width, height = (int(v) for v in os.environ.get("KESTRELPIX_DESKTOP_SIZE", "1920x1080").split("x"))
background = pixel()

def site_mode(upload):
    request = urllib.request.Request(url + "/_admin/config", data=json.dumps({"upload": upload}).encode(),
                                     headers={"Content-Type": "application/json"}, method="POST")
    urllib.request.urlopen(request).read()


def unsent():
    folder = os.path.join(os.environ.get("XDG_DATA_HOME", os.path.join(home, ".local/share")), "kestrelpix/unsent")
    return set(os.listdir(folder)) if os.path.isdir(folder) else set()


first, later, to_link, stalls, idle, peak, details = [], [], [], [], [], [], []
kept_stalls = []
for start_ in range(STARTS):
    program = subprocess.Popen([os.path.join(BUILD, "kestrelpix")], stderr=subprocess.DEVNULL)
    tray = [PY, os.path.join(TOP, "tests/support/tray.py")]
    wait_for(lambda: "_Quit" in run(*tray, "menu", str(program.pid)), step=0.05)
    time.sleep(1.0)
    idle.append(status(program.pid, "VmRSS"))
    if os.environ.get("MEASURE_MEMORY_DETAIL"):
        details.append(memory_detail(program.pid))
    probe_log = os.path.join(os.environ["KESTRELPIX_DESKTOP_ROOT"], "probe-%d.log" % start_)
    with open(probe_log, "w") as out:
        prober = subprocess.Popen([PY, os.path.abspath(__file__), "--probe", str(program.pid)], stdout=out)
    time.sleep(0.5)

    for capture in range(CAPTURES):
        run("xdotool", "mousemove", str(width - 200), str(height - 80))
        before = run("xclip", "-o", "-selection", "clipboard")
        pressed = press(XK_PRINT)
        wait_for(lambda: pixel() != background)
        (first if capture == 0 else later).append((time.monotonic() - pressed) * 1000)
        if capture == 0:
            # The whole screen; later captures are offered the same region again.
            run("xdotool", "mousemove", "0", "0", "mousedown", "1", "mousemove", str(width // 2), str(height // 2),
                "mousemove", str(width - 1), str(height - 1), "mouseup", "1", "mousemove", str(width - 200),
                str(height - 80))
        time.sleep(0.3)
        pressed = press(XK_RETURN)
        wait_for(lambda: (lambda text: text != before and text.startswith(url))(
            run("xclip", "-o", "-selection", "clipboard")))
        done = time.monotonic()
        to_link.append((done - pressed) * 1000)
        time.sleep(0.1)
        stalls.append(longest_stall(probe_log, pressed, done))
        wait_for(lambda: pixel() == background)
        time.sleep(0.3)

    # The same capture once more, its upload refused by the site: the shot is
    # kept on disk, and the event loop must not wait for that either.
    site_mode("not-ok")
    before_kept = unsent()
    pressed = press(XK_PRINT)
    wait_for(lambda: pixel() != background)
    time.sleep(0.3)
    pressed = press(XK_RETURN)
    wait_for(lambda: unsent() != before_kept)
    time.sleep(0.3)
    kept_stalls.append(longest_stall(probe_log, pressed, time.monotonic()))
    wait_for(lambda: pixel() == background)
    site_mode("ok")

    peak.append(status(program.pid, "VmHWM"))
    prober.kill()
    prober.wait()
    run(*tray, "click", str(program.pid), "_Quit")
    program.wait(timeout=10)



def set_site(**settings):
    import urllib.request
    urllib.request.urlopen(urllib.request.Request(url + "/_admin/config", data=json.dumps(settings).encode(),
                                                  method="POST"), timeout=10).read()


def uploads_logged():
    with open(site_log) as f:
        return [entry for entry in map(json.loads, f) if entry.get("kind") == "upload"]


def uplink(writer, look, captures):
    """Return -> link for full-screen captures with one PNG writer, split into its steps by the program's log.

    With `look` Return comes 0.3 s after the overlay shows, time for the picture to be encoded while the user
    looks at it; without, at once, before it settles, so that it is encoded after Return."""
    environment = dict(os.environ)
    # Each line of the log starts with the monotonic clock, the one time.monotonic() reads.
    environment["QT_MESSAGE_PATTERN"] = "%{time boot} %{message}"
    environment["KESTRELPIX_PNG_WRITER"] = writer
    log_path = os.path.join(os.environ["KESTRELPIX_DESKTOP_ROOT"], "uplink-%s.log" % writer)
    program = subprocess.Popen([os.path.join(BUILD, "kestrelpix")], env=environment, stderr=open(log_path, "w"))
    tray = [PY, os.path.join(TOP, "tests/support/tray.py")]
    wait_for(lambda: "_Quit" in run(*tray, "menu", str(program.pid)), step=0.05)
    time.sleep(1.0)
    background = pixel()
    returns, links = [], []
    uploads_before = len(uploads_logged())
    for capture in range(captures):
        run("xdotool", "mousemove", str(width - 200), str(height - 80))
        before = run("xclip", "-o", "-selection", "clipboard")
        press(XK_PRINT)
        wait_for(lambda: pixel() != background)
        if capture == 0:
            run("xdotool", "mousemove", "0", "0", "mousedown", "1", "mousemove", str(width // 2), str(height // 2),
                "mousemove", str(width - 1), str(height - 1), "mouseup", "1", "mousemove", str(width - 200),
                str(height - 80))
        if look or capture == 0:
            time.sleep(0.3)
        returns.append(press(XK_RETURN))
        wait_for(lambda: (lambda text: text != before and text.startswith(url))(
            run("xclip", "-o", "-selection", "clipboard")), timeout=60, step=0.002)
        links.append(time.monotonic())
        wait_for(lambda: pixel() == background)
        time.sleep(0.5)
    run(*tray, "click", str(program.pid), "_Quit")
    program.wait(timeout=10)

    with open(log_path) as f:
        # The clock is padded with spaces on the left.
        lines = [(float(line.split()[0]), line) for line in f if line.split()[:1] and line.split()[0][:1].isdigit()]

    def first_after(start, text):
        return next((t for t, line in lines if t >= start and text in line), None)

    uploads = uploads_logged()[uploads_before:]
    steps = {name: [] for name in ("to uploader", "encode", "login", "handed over", "on the wire", "site",
                                   "answer", "clipboard", "total", "without the site", "wire time")}
    sizes = []
    ahead = 0
    # The first capture draws its region before Return: it is left out.
    for pressed, link, upload in list(zip(returns, links, uploads))[1:]:
        started, start_line = next(((t, line) for t, line in lines
                                    if t >= pressed and "FileUploader::startUpload" in line), (None, ""))
        if "startUploadEncoded" in start_line:
            # The bytes were made while the user looked: waiting for them, if at all, is in "to uploader".
            ahead += 1
            encoded = started
        else:
            encoded = first_after(started, "image size: ")
        login = first_after(started, "FileUploader::authReply")
        handed = first_after(started, ' req "')
        answered = first_after(handed, "FileUploader::chunkUploaded")
        steps["to uploader"].append(started - pressed)
        steps["encode"].append(encoded - started)
        steps["login"].append((login - started) if login else 0.0)
        steps["handed over"].append(handed - max(encoded, login or 0.0))
        steps["on the wire"].append(upload["body_done"] - handed)
        site_work = upload.get("checked", upload["body_done"]) - upload["body_done"]
        steps["site"].append(site_work)
        steps["answer"].append(answered - upload["body_done"] - site_work)
        steps["clipboard"].append(link - answered)
        steps["total"].append(link - pressed)
        steps["without the site"].append(link - pressed - site_work)
        sizes.append(int(upload.get("body_length", 0)))
        steps["wire time"].append(int(upload.get("body_length", 0)) * 8 / (UPLINK_MBIT * 1e6))
    return ({name: statistics.median(values) * 1000 for name, values in steps.items()}, statistics.median(sizes),
            ahead, len(sizes))


# Per desktop: our writer with the picture encoded while the user looks, our writer encoding at
# Return, and Qt's writer encoding at Return.
UPLINK_RUNS = (("libdeflate", True), ("libdeflate", False), ("qt", False))
uplink_figures = {}
if (width, height) == (3840, 2160):
    set_site(rate_mbit=UPLINK_MBIT)
    for shown in ("text-desktop", "dark-editor"):
        picture.kill()
        picture.wait()
        picture = subprocess.Popen([os.path.join(BUILD, "tests/show_picture"), shown], stdout=subprocess.PIPE,
                                   text=True)
        assert picture.stdout.readline().strip() == "ready"
        uplink_figures[shown] = [(writer, look) + uplink(writer, look, CAPTURES + 1) for writer, look in UPLINK_RUNS]
    set_site(rate_mbit=0)

picture.kill()
site.kill()


def ms(values):
    return ", ".join("%.0f" % v for v in values)


print("screen %dx%d: %d program starts, %d captures each (full-screen PNG); figures from the key press "
      "to the screen showing it" % (width, height, STARTS, CAPTURES))
print("  Print -> overlay on screen, first capture after start: %s ms (beyond the fixed 200 ms: %s; goal: at most 40)"
      % (ms(first), ms(v - 200 for v in first)))
print("  Print -> overlay on screen, later captures, median:     %.0f ms (beyond 200 ms: %.0f; goal: at most 40), "
      "slowest %.0f" % (statistics.median(later), statistics.median(later) - 200, max(later)))
print("  Return -> link on the clipboard, median:                %.0f ms (stand-in site on this machine)"
      % statistics.median(to_link))
print("  longest event-loop stall during an upload:              %.0f ms (median over uploads %.0f; goal: at most 20)"
      % (max(stalls), statistics.median(stalls)))
print("  longest event-loop stall while a failed upload is kept: %.0f ms (%.1fx the uploaded ones; "
      "goal: at most 1.5x and under 100 ms; one per start: %s)"
      % (max(kept_stalls), max(kept_stalls) / max(max(stalls), 1.0), ms(kept_stalls)))
print("  memory: %.1f MiB idle (goal: at most 30), %.1f MiB peak" % (max(idle) / 1024, max(peak) / 1024))
for start_, (split, held, threads) in enumerate(details):
    print("    idle, start %d: %.1f MiB anonymous, %.1f MiB of files, %.1f MiB shared; %d threads (%s)"
          % (start_ + 1, split["RssAnon"] / 1024, split["RssFile"] / 1024, split["RssShmem"] / 1024, len(threads),
             ", ".join(threads)))
    print("      held most (kB): " + ", ".join("%s %d" % item for item in held[:10]))
for shown, figures in uplink_figures.items():
    print("  Return -> link at %g Mbit/s, full-screen capture of the %s, medians over %d captures (ms):"
          % (UPLINK_MBIT, shown.replace("-", " "), CAPTURES))
    print("    %-11s %-10s %8s %10s %7s %6s %12s %12s %5s %7s %10s %7s %17s %10s" % (
        "writer", "encoded", "body KB", "to upload", "encode", "login", "handed over", "on the wire", "site",
        "answer", "clipboard", "total", "without the site", "wire time"))
    for writer, look, steps, size, ahead, count in figures:
        print("    %-11s %-10s %8.0f %10.0f %7.0f %6.0f %12.0f %12.0f %5.0f %7.0f %10.0f %7.0f %17.0f %10.0f" % (
            writer, ("ahead %d/%d" % (ahead, count)) if look or ahead else "at Return", size / 1024, steps["to uploader"],
            steps["encode"], steps["login"], steps["handed over"], steps["on the wire"], steps["site"],
            steps["answer"], steps["clipboard"], steps["total"], steps["without the site"], steps["wire time"]))
    ahead_, at_return, qts = figures[0][2], figures[1][2], figures[2][2]
    print("    encoded ahead: %.2fx the wire time of the bytes sent (goal: at most 1.1x), %.2fx of Qt's writer at "
          "Return (goal: at most 0.65x); without the stand-in site's own work" % (
              ahead_["without the site"] / ahead_["wire time"], ahead_["without the site"] / qts["without the site"]))
    print("    encoded at Return: %.2fx the wire time, %.2fx of Qt's writer (%.2fx with the site's own work)" % (
        at_return["without the site"] / at_return["wire time"], at_return["without the site"] / qts["without the site"],
        at_return["total"] / qts["total"]))
