"""The inside of scripts/measure on the Wayland desktop (measure.py is the X11 one)."""
import json
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)
BUILD = sys.argv[1]
ROUNDS = int(sys.argv[2])
PY = "/usr/bin/python3"


def run(*args):
    return subprocess.run(args, capture_output=True, text=True).stdout


def wait_for(check, timeout=15.0, step=0.002):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(step)
    raise SystemExit("measure: timed out")


def status(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])  # kB
    return 0


site = subprocess.Popen([PY, os.path.join(TOP, "tests/site/standin_site.py"), "--port", "0"],
                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
url = json.loads(site.stdout.readline())["url"]
home = os.environ["HOME"]
os.makedirs(os.path.join(home, ".uploader"), exist_ok=True)
with open(os.path.join(home, ".uploader/kestrelpix.conf"), "w") as f:
    f.write("[General]\nserver=%s/login\nlogin=measure\n" % url)

picture = subprocess.Popen([os.path.join(BUILD, "tests/show_picture"), "desktop"], stdout=subprocess.PIPE, text=True)
assert picture.stdout.readline().strip() == "ready"

# As a user's session starts it: the program picks its platform itself.
environment = dict(os.environ)
environment.pop("QT_QPA_PLATFORM", None)
# Each line of its log starts with the monotonic clock, the one time.monotonic() reads.
environment["QT_MESSAGE_PATTERN"] = "%{time boot} %{message}"
log_path = os.path.join(home, "kestrelpix.log")
program = subprocess.Popen([os.path.join(BUILD, "kestrelpix")], env=environment, stderr=open(log_path, "w"))
wait_for(lambda: "_Quit" in run(PY, os.path.join(TOP, "tests/support/tray.py"), "menu", str(program.pid)), step=0.05)
time.sleep(1.0)
idle_kb = status(program.pid, "VmRSS")


# The seat's pointer: a device of the tests' own, one command per line.
pointer = subprocess.Popen([os.path.join(BUILD, "tests/virtual_pointer")], stdin=subprocess.PIPE,
                           stdout=subprocess.PIPE, text=True)
assert pointer.stdout.readline().strip() == "ready"


def point(*words):
    pointer.stdin.write(" ".join(str(w) for w in words) + "\n")
    pointer.stdin.flush()
    assert pointer.stdout.readline().strip() == "ok"


def nodes(node):
    yield node
    for child in node.get("nodes", []) + node.get("floating_nodes", []):
        yield from nodes(child)


def overlay_up():
    tree = json.loads(run("swaymsg", "-t", "get_tree"))
    return any(n.get("pid") == program.pid and n.get("visible") and n.get("fullscreen_mode") for n in nodes(tree))


def clipboard():
    return run("wl-paste", "--no-newline")


def key(name):
    return subprocess.Popen(["wtype", "-k", name])


def drag(x):
    point("move", x, 300)
    point("press", "left")
    point("move", x + 300, 500)
    point("move", x + 600, 700)
    point("release", "left")


def logged_at(text):
    """When the program logged each line that says `text`."""
    with open(log_path) as f:
        return [float(line.split()[0]) for line in f if text in line]


def logged(text, word):
    """The number before the word on every line of the program's log that says `text`."""
    with open(log_path) as f:
        return [int(line.split()[line.split().index(word) - 1]) for line in f if text in line]


to_overlay, to_link, to_gone, pressed_at, up_at = [], [], [], [], []
for round_ in range(ROUNDS):
    before = clipboard()
    start = time.monotonic()
    press = key("Print")
    wait_for(overlay_up)
    up = time.monotonic()
    press.wait()
    to_overlay.append((up - start) * 1000)
    pressed_at.append(start)
    up_at.append(up)
    drag(300 + 40 * round_)
    time.sleep(0.2)
    start = time.monotonic()
    press = key("Return")
    wait_for(lambda: not overlay_up())
    to_gone.append((time.monotonic() - start) * 1000)
    wait_for(lambda: (lambda text: text != before and text.startswith(url))(clipboard()))
    to_link.append((time.monotonic() - start) * 1000)
    press.wait()
    time.sleep(0.3)

peak_kb = status(program.pid, "VmHWM")
run(PY, os.path.join(TOP, "tests/support/tray.py"), "click", str(program.pid), "_Quit")
program.wait(timeout=10)
picture.kill()
site.kill()
pointer.stdin.close()
pointer.wait(timeout=5)

# The portal's own time, where the photograph came from it (not from sway's screen copy).
portal_times = logged("screenshot portal answered in", "ms")
portal = statistics.median(portal_times) if portal_times else 0
first_frame = statistics.median(logged("first frame painted", "ms"))
beyond = statistics.median(to_overlay) - 200 - portal
print("screen: 1920x1080, %d rounds, medians" % ROUNDS)
print("Print -> overlay on screen:        %.0f ms (the desktop runs kestrelpix --capture, then the fixed 200 ms)"
      % statistics.median(to_overlay))
print("  of which the Screenshot portal:  %.0f ms; beyond 200 ms and the portal: %.0f ms"
      % (portal, beyond) if portal_times else "  the photograph from sway's screen copy; beyond 200 ms: %.0f ms" % beyond)
print("  of that: the key's way to the program (wtype starting, the desktop's binding, kestrelpix --capture): %.0f ms"
      % statistics.median((asked - pressed) * 1000 for asked, pressed in zip(logged_at("deliverCaptureRequest"), pressed_at)))
print("           in the program after the %s (the first frame):                 %.0f ms"
      % ("portal's answer, decoding" if portal_times else "request", first_frame - portal))
print("           the compositor showing the frame, and this script seeing it through swaymsg:        %.0f ms"
      % statistics.median((up - painted) * 1000 for painted, up in zip(logged_at("first frame painted"), up_at)))
print("Return -> overlay gone:           %.0f ms" % statistics.median(to_gone))
print("Return -> link on the clipboard:   %.0f ms (stand-in site on this machine)" % statistics.median(to_link))
print("memory: %.1f MiB idle, %.1f MiB peak during captures" % (idle_kb / 1024, peak_kb / 1024))
