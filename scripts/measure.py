"""The inside of scripts/measure; runs in the throwaway desktop."""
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

program = subprocess.Popen([os.path.join(BUILD, "kestrelpix")], stderr=subprocess.DEVNULL)
wait_for(lambda: "_Quit" in run(PY, os.path.join(TOP, "tests/support/tray.py"), "menu", str(program.pid)), step=0.05)
time.sleep(1.0)
idle_kb = status(program.pid, "VmRSS")


def overlay_up():
    return run("xdotool", "search", "--onlyvisible", "--pid", str(program.pid)).strip()


to_overlay, to_link, to_gone = [], [], []
for round_ in range(ROUNDS):
    run("xdotool", "mousemove", "1700", "1000")
    before = run("xclip", "-o", "-selection", "clipboard")
    start = time.monotonic()
    press = subprocess.Popen(["xdotool", "key", "--delay", "0", "Print"])
    wait_for(overlay_up)
    press.wait()
    to_overlay.append((time.monotonic() - start) * 1000)
    x = 300 + 40 * round_
    run("xdotool", "mousemove", str(x), "300", "mousedown", "1", "mousemove", str(x + 600), "700", "mouseup", "1")
    time.sleep(0.2)
    start = time.monotonic()
    press = subprocess.Popen(["xdotool", "key", "--delay", "0", "Return"])
    wait_for(lambda: not overlay_up())
    to_gone.append((time.monotonic() - start) * 1000)
    wait_for(lambda: (lambda text: text != before and text.startswith(url))(
        run("xclip", "-o", "-selection", "clipboard")))
    to_link.append((time.monotonic() - start) * 1000)
    press.wait()
    time.sleep(0.3)

peak_kb = status(program.pid, "VmHWM")
run(PY, os.path.join(TOP, "tests/support/tray.py"), "click", str(program.pid), "_Quit")
program.wait(timeout=10)
picture.kill()
site.kill()

print("screen: 1920x1080, %d rounds, medians; each includes starting xdotool and polling (a few ms)" % ROUNDS)
print("Print Screen -> overlay on screen: %.0f ms (%.0f ms beyond the fixed 200 ms; goal: at most 40)"
      % (statistics.median(to_overlay), statistics.median(to_overlay) - 200))
print("Return -> overlay gone:           %.0f ms" % statistics.median(to_gone))
print("Return -> link on the clipboard:   %.0f ms (stand-in site on this machine)" % statistics.median(to_link))
print("memory: %.1f MiB idle, %.1f MiB peak during captures" % (idle_kb / 1024, peak_kb / 1024))
