"""One Wine prefix and one Xvfb screen for a whole test session. The prefix
lives in the build folder and is made once; the screen, the prefix's Wine
server and everything running in the prefix are stopped at the end."""
import os
import select
import subprocess
from pathlib import Path

from .paths import REPO, build_dir, screen_dpi


class HarnessError(AssertionError):
    """A failure found by the harness: an unexpected window, a hang, a wrong exit."""


# A command prefix under which a child gets SIGTERM when the test process
# dies, so that a run killed from outside (a ctest timeout) leaves no X server
# or driver behind. setpriv (util-linux) sets it and then executes the child;
# no Python code runs between fork and exec.
END_WITH_PARENT = ["setpriv", "--pdeathsig", "TERM"]


def start_xvfb(timeout: float = 30.0):
    """Starts Xvfb on a free display; returns (process, display name)."""
    read_end, write_end = os.pipe()
    try:
        process = subprocess.Popen(
            [*END_WITH_PARENT, "Xvfb", "-displayfd", str(write_end),
             "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
            pass_fds=(write_end,), stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    finally:
        os.close(write_end)
    number = b""
    try:
        while not number.endswith(b"\n"):
            ready, _, _ = select.select([read_end], [], [], timeout)
            chunk = os.read(read_end, 64) if ready else b""
            if not chunk:
                stop_process(process)
                raise HarnessError("Xvfb did not report a display within %.0f s" % timeout)
            number += chunk
    finally:
        os.close(read_end)
    return process, ":" + number.decode().strip()


def stop_process(process, grace: float = 5.0):
    """Ends a process that this harness started, by its pid, and reaps it."""
    if process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(grace)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait(grace)


class WineSession:
    """The prefix <build>/wineprefix and a private X screen.

    `env` is the environment for every Wine process of the session: the
    caller's environment (TZ and LC_* pass through) with WINEPREFIX,
    WINEDEBUG=-all and DISPLAY set.

    `dpi` (default KORVEL_E2E_DPI) sets the screen scale of the prefix in
    pixels per inch, its LogPixels. Any scale but 96 has a prefix of its own,
    <build>/wineprefix-<dpi>dpi, so that the other sessions, which share
    <build>/wineprefix, keep 96."""

    def __init__(self, prefix: Path = None, dpi: int = None):
        self.dpi = dpi if dpi is not None else screen_dpi()
        name = "wineprefix" if self.dpi in (None, 96) else "wineprefix-%ddpi" % self.dpi
        self.prefix = Path(prefix or build_dir() / name).resolve()
        self.xvfb = None
        self.display = None
        self.env = None

    def start(self):
        subprocess.run([str(REPO / "scripts" / "wine-prefix.sh"), str(self.prefix)],
                       check=True, timeout=600)
        self.xvfb, self.display = start_xvfb()
        self.env = dict(os.environ)
        self.env.update(WINEPREFIX=str(self.prefix), WINEDEBUG="-all", DISPLAY=self.display,
                        WINEDLLOVERRIDES="mscoree,mshtml=")
        # A server that outlives each program by a few seconds keeps the next
        # start quick, and still ends by itself if this session is killed.
        subprocess.run(["wineserver", "-p10"], env=self.env, timeout=60, check=False)
        # There is no window manager on the Xvfb screen: a managed window
        # that hides would wait 2 s for one to confirm it. Unmanaged windows
        # keep their own positions and hide at once.
        subprocess.run(["wine", "reg", "add", "HKCU\\Software\\Wine\\X11 Driver", "/v", "Managed",
                        "/d", "N", "/f"], env=self.env, timeout=120, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if self.dpi is not None:
            # Wine reads the scale once per process, at its start, from here.
            subprocess.run(["wine", "reg", "add", "HKCU\\Control Panel\\Desktop", "/v", "LogPixels",
                            "/t", "REG_DWORD", "/d", str(self.dpi), "/f"], env=self.env,
                           timeout=120, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return self

    def stop(self):
        if self.env is not None:
            # Ends this prefix's server and every process still in the prefix.
            subprocess.run(["wineserver", "-k"], env=self.env, timeout=60, check=False)
            try:
                subprocess.run(["wineserver", "-w"], env=self.env, timeout=30, check=False)
            except subprocess.TimeoutExpired:
                pass
        if self.xvfb is not None:
            stop_process(self.xvfb)
            self.xvfb = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        return False
