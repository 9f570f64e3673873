"""A program under test, run through korvel-driver.exe under Wine: every
window it shows is recorded, each must be expected by the test in turn, and
every wait is bounded so that a hang fails the test instead of stalling it."""
import collections
import json
import re
import subprocess
import threading
import time
from pathlib import Path

from .paths import driver_path, timeout_scale, winpath
from .session import END_WITH_PARENT, HarnessError, stop_process

BUTTON_CLASS = "button"
MESSAGE_TEXT_ID = 65535   # the Static that holds a message box's text
SS_ICON = 0x3
SS_TYPEMASK = 0x1F
STM_GETICON = 0x171


def plain_label(text: str) -> str:
    """A control text without its mnemonic marks: "&Unzip" -> "Unzip", "&&" -> "&"."""
    return re.sub(r"&(.)", r"\1", text or "")


class Control:
    """One child control as the driver last saw it."""

    def __init__(self, record: dict):
        self.record = record
        self.hwnd = record["hwnd"]
        self.parent = record.get("parent")
        self.id = record["id"]
        self.cls = record["class"]
        self.text = record["text"]
        self.style = record["style"]
        self.exstyle = record.get("exstyle", 0)
        self.visible = record["visible"]
        self.enabled = record["enabled"]
        self.rect = tuple(record["rect"])
        self.check = record.get("check")

    @property
    def label(self) -> str:
        return plain_label(self.text)

    def __repr__(self):
        return "Control(id=%d, class=%r, text=%r%s%s)" % (
            self.id, self.cls, self.text, "" if self.visible else ", hidden",
            "" if self.enabled else ", disabled")


class Window:
    """A top-level window of the program. Its properties show the latest state
    that the driver reported, so they follow the window while it changes."""

    def __init__(self, run, record: dict):
        self.run = run
        self.hwnd = record["hwnd"]
        self.record = record
        self.closed = False
        self.history = [record]

    def _update(self, record: dict):
        self.record = record
        self.history.append(record)

    @property
    def caption(self) -> str:
        return self.record["caption"]

    @property
    def cls(self) -> str:
        return self.record["class"]

    @property
    def style(self) -> int:
        return self.record["style"]

    @property
    def owner(self) -> int:
        return self.record["owner"]

    @property
    def enabled(self) -> bool:
        return self.record["enabled"]

    @property
    def rect(self) -> tuple:
        return tuple(self.record["rect"])

    @property
    def controls(self) -> list:
        return [Control(c) for c in self.record["controls"]]

    @property
    def texts(self) -> list:
        """The texts of all controls, in z order."""
        return [c["text"] for c in self.record["controls"]]

    @property
    def text(self):
        """A message box's text (its Static with id 65535), else None."""
        for c in self.record["controls"]:
            if c["id"] == MESSAGE_TEXT_ID and c["class"].lower() == "static":
                return c["text"]
        return None

    @property
    def buttons(self) -> list:
        """Labels of the visible push buttons (not check boxes), '&' removed, in z order."""
        return [Control(c).label for c in self.record["controls"]
                if c["class"].lower() == BUTTON_CLASS and c["visible"] and (c["style"] & 0xF) <= 1]

    def has_icon(self) -> bool:
        """Whether an icon shows (a message box's MB_ICON* flags): an SS_ICON
        Static that holds one. The Static itself is there in every box."""
        return any(c.cls.lower() == "static" and (c.style & SS_TYPEMASK) == SS_ICON
                   and self.run.send(c.hwnd, STM_GETICON) for c in self.controls)

    def control(self, id_or_label) -> Control:
        """The control with this id, or the button with this label."""
        for c in self.controls:
            if (c.id == id_or_label if isinstance(id_or_label, int)
                    else c.cls.lower() == BUTTON_CLASS and c.label == id_or_label):
                return c
        raise HarnessError("window %r has no control %r; it has %r" % (self.caption, id_or_label, self.controls))

    def press(self, button):
        """Clicks a button given by its label ("OK", "Unzip") or its id."""
        control = self.control(button)
        self.run.command("click %d %d" % (self.hwnd, control.id))

    def set_text(self, id: int, text: str):
        self.run.command("settext %d %d %s" % (self.hwnd, id, text))

    def check(self, id: int, state: int = 1):
        self.run.command("check %d %d %d" % (self.hwnd, id, state))

    def post(self, msg: int, wparam: int = 0, lparam: int = 0):
        self.run.post(self.hwnd, msg, wparam, lparam)

    def send(self, msg: int, wparam: int = 0, lparam: int = 0) -> int:
        return self.run.send(self.hwnd, msg, wparam, lparam)

    def refresh(self):
        """Asks the driver for this window's state now instead of at the next change."""
        self.run.command("snapshot")
        return self

    def wait_for(self, condition, timeout: float = 10, what: str = "the condition"):
        """Waits until condition(window) holds; fails if the window closes or time runs out."""
        return self.run._wait(lambda: condition(self), timeout,
                              lambda: "window %r: %s not met within %.0f s; it shows %r"
                              % (self.caption, what, timeout, self.texts),
                              window=self)

    def wait_closed(self, timeout: float = 10):
        self.run._wait(lambda: self.closed, timeout,
                       lambda: "window %r still open after %.0f s" % (self.caption, timeout))

    def describe(self) -> str:
        return "window %r (class %r) with texts %r" % (self.caption, self.cls,
                                                       [t for t in self.texts if t])

    def __repr__(self):
        return "Window(%s)" % self.describe()


def _matches(expected, actual) -> bool:
    if expected is None:
        return True
    if isinstance(expected, re.Pattern):
        return actual is not None and expected.search(actual) is not None
    return actual == expected


def _fits(window, caption, text, cls) -> bool:
    texts = [window.text] if window.text is not None else window.texts
    return (_matches(caption, window.caption) and _matches(cls, window.cls)
            and (text is None or any(_matches(text, t) for t in texts)))


class Run:
    """One program started through the driver. Use as a context manager: at its
    end anything still running is killed, and the test fails if the program
    did not exit or showed windows that the test did not expect."""

    def __init__(self, session, exe, command_tail: str = "", cwd=None, env=None,
                 win_env=None, log_dir=None, program=None):
        self.session = session
        self.exe = Path(exe)
        self.command_line = '"%s"%s' % (program or winpath(exe), command_tail)
        self.events = []            # every event the driver reported, in order
        self.windows = []           # every "window" event, in order
        self.exit_code = None
        self.start_error = None     # why the latest start_next failed, else None
        self._by_hwnd = {}
        self._unconsumed = collections.deque()
        self._allowed = []
        self._replies = collections.deque()
        self._condition = threading.Condition()
        self._driver_gone = False
        self._closed = False
        self._stderr_path = Path(log_dir or ".") / ("driver-%d.log" % id(self))
        if not self.exe.is_file():
            raise HarnessError("program to test not found: %s (is it built?)" % self.exe)
        driver = driver_path()
        if not driver.is_file():
            raise HarnessError("korvel-driver.exe not found: %s (is the Windows side built?)" % driver)
        process_env = dict(session.env)
        process_env.update(env or {})
        self._stderr = open(self._stderr_path, "wb")
        self._driver = subprocess.Popen([*END_WITH_PARENT, "wine", str(driver)],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=self._stderr, cwd=cwd, env=process_env)
        self._reader = threading.Thread(target=self._read_events, daemon=True)
        self._reader.start()
        try:
            self._wait(lambda: any(e["event"] == "ready" for e in self.events), 60 / timeout_scale(),
                       lambda: "the driver did not start within 60 s")
            for name, value in (win_env or {}).items():
                self.command("env %s" % name if value is None else "env %s=%s" % (name, value))
            self.pid = self.command("start " + self.command_line)["pid"]
        except BaseException:
            self.close()
            raise

    # --- events ---------------------------------------------------------------
    def _read_events(self):
        for raw in self._driver.stdout:
            try:
                event = json.loads(raw.decode("utf-8"))
            except (ValueError, UnicodeDecodeError):
                event = {"event": "noise", "line": raw.decode("utf-8", "replace")}
            with self._condition:
                self._handle(event)
                self._condition.notify_all()
        with self._condition:
            self._driver_gone = True
            self._condition.notify_all()

    def _handle(self, event: dict):
        self.events.append(event)
        kind = event["event"]
        if kind == "window":
            self.windows.append(event)
            window = self._by_hwnd.get(event["hwnd"])
            if window is None or window.closed:
                window = Window(self, event)
                self._by_hwnd[event["hwnd"]] = window
                if not any(allowed(window) for allowed in self._allowed):
                    self._unconsumed.append(window)
            else:
                window._update(event)
        elif kind == "closed":
            window = self._by_hwnd.get(event["hwnd"])
            if window is not None:
                window.closed = True
        elif kind == "exited":
            self.exit_code = event["code"]
        elif kind in ("ok", "error", "started"):
            self._replies.append(event)

    def _wait(self, done, timeout: float, message, window=None):
        """Waits, under the lock, until done() holds; a failure explains itself."""
        deadline = time.monotonic() + timeout * timeout_scale()
        with self._condition:
            while not done():
                if window is not None and window.closed:
                    raise HarnessError(message() + " (the window closed)")
                remaining = deadline - time.monotonic()
                if remaining <= 0 or self._driver_gone:
                    raise HarnessError(message() + self._state() + self._screenshot())
                self._condition.wait(min(remaining, 0.5))
            return done()

    def _screenshot(self) -> str:
        """Saves the screen next to the driver's log; returns a note for the failure."""
        path = self._stderr_path.with_suffix(".png")
        try:
            subprocess.run(["import", "-display", self.session.display, "-window", "root", str(path)],
                           timeout=15, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            return "\n  screen: %s" % path
        except (OSError, subprocess.SubprocessError):
            return ""

    def _state(self) -> str:
        open_windows = [w.describe() for w in self._by_hwnd.values() if not w.closed]
        state = "\n  program %s; open windows: %s" % (
            "running" if self.exit_code is None else "exited with code %d" % self.exit_code,
            open_windows or "none")
        if self._driver_gone:
            state += "\n  the driver has ended; its log: %s" % self._stderr_path
        return state

    # --- commands -------------------------------------------------------------
    def command(self, line: str) -> dict:
        """Sends one driver command and returns its answer; an error fails the test."""
        if "\n" in line or "\r" in line:
            raise HarnessError("a driver command is one line: %r" % line)
        with self._condition:
            self._replies.clear()
            try:
                self._driver.stdin.write(line.encode("utf-8") + b"\n")
                self._driver.stdin.flush()
            except (BrokenPipeError, ValueError):
                raise HarnessError("the driver has ended; cannot send %r%s" % (line, self._state()))
        reply = self._wait(lambda: self._replies and self._replies[0], 30,
                           lambda: "no answer from the driver to %r" % line)
        if reply["event"] == "error":
            raise HarnessError("driver command %r failed: %s" % (line, reply["message"]))
        return reply

    def post(self, hwnd: int, msg: int, wparam: int = 0, lparam: int = 0):
        self.command("post %d %d %d %d" % (hwnd, msg, wparam, lparam))

    def send(self, hwnd: int, msg: int, wparam: int = 0, lparam: int = 0) -> int:
        return self.command("send %d %d %d %d" % (hwnd, msg, wparam, lparam))["result"]

    def kill(self):
        self.command("kill")

    def measure(self, text: str, height: int, face: str, width: int = 0) -> dict:
        """The size of text in a font of that height (LOGFONT's lfHeight) and
        face, measured by the driver: `cx`, `cy` (on one line, or broken at
        words within width pixels), and the font's dialog base units
        `base_x`, `base_y`."""
        escaped = text.replace("\\", "\\\\").replace("\n", "\\n")
        return self.command("measure %d %d %s|%s" % (height, width, face, escaped))

    # --- expectations -----------------------------------------------------------
    def allow_windows(self, caption=None, text=None, cls=None):
        """Windows that match may come (or not) without being expected: for a
        window that can open and close between two polls, such as the main
        dialog of an automatic run. They are still recorded in `windows`."""
        with self._condition:
            self._allowed.append(lambda w: _fits(w, caption, text, cls))
            kept = [w for w in self._unconsumed if not _fits(w, caption, text, cls)]
            self._unconsumed.clear()
            self._unconsumed.extend(kept)

    def expect_window(self, caption=None, text=None, cls=None, timeout: float = 15) -> Window:
        """The next new window, which must match: caption (exact, or a compiled
        regex searched), text (a message box's text, or else any control's
        text), cls (window class). A different window, the program's exit or
        no window in time fails the test at once."""
        found = []

        def next_window():
            if self._unconsumed:
                found.append(self._unconsumed.popleft())
                return True
            if self.exit_code is not None:
                raise HarnessError("expected a window (caption %r, text %r) but the program exited "
                                   "with code %d" % (caption, text, self.exit_code))
            return False

        self._wait(next_window, timeout, lambda: "no window within %.0f s (caption %r, text %r): "
                   "the program hangs or shows nothing" % (timeout, caption, text))
        window = found[0]

        # A window may be caught while its texts are still being set; give it
        # a moment to settle before calling it unexpected.
        try:
            self._wait(lambda: _fits(window, caption, text, cls), 2, lambda: "")
        except HarnessError:
            raise HarnessError("unexpected %s; expected caption %r, text %r%s"
                               % (window.describe(), caption, text, self._state())) from None
        return window

    def await_window(self, timeout: float = 15):
        """The next new window, whatever it is, or None once the program has
        exited without showing another: for a caller that sorts the windows
        itself. No window and no exit within the timeout fails."""
        found = []

        def next_window_or_exit():
            if self._unconsumed:
                found.append(self._unconsumed.popleft())
                return True
            return self.exit_code is not None

        self._wait(next_window_or_exit, timeout,
                   lambda: "no window and no exit within %.0f s" % timeout)
        return found[0] if found else None

    def start_next(self, exe, command_tail: str = ""):
        """Starts another program in the same driver, once this one has exited
        and every window it showed has been expected: many short runs in turn
        then pay for one driver start. The run's windows, events, allowed
        windows and exit code start afresh."""
        with self._condition:
            if self.exit_code is None and self.start_error is None:
                raise HarnessError("cannot start %s: the program before is still running" % exe)
            if self._unconsumed:
                raise HarnessError("windows that the test did not expect: %s"
                                   % [w.describe() for w in self._unconsumed])
            self.events, self.windows, self._allowed = [], [], []
            self._by_hwnd.clear()
            self.exit_code = None
        self.exe = Path(exe)
        self.command_line = '"%s"%s' % (winpath(exe), command_tail)
        self.start_error = None
        try:
            self.pid = self.command("start " + self.command_line)["pid"]
        except HarnessError as error:
            # CreateProcess refused the program (a file that Windows will not
            # load, say); the driver is ready for the next one.
            self.start_error = str(error)
            raise

    def expect_exit(self, code=0, timeout: float = 30) -> int:
        """Waits for the program to end; a window that the test has not
        expected first, a hang or another exit code fails the test."""
        def exited():
            if self._unconsumed:
                raise HarnessError("unexpected %s while waiting for the program to exit%s"
                                   % (self._unconsumed[0].describe(), self._state()))
            return self.exit_code is not None

        self._wait(exited, timeout, lambda: "the program did not exit within %.0f s" % timeout)
        if code is not None and self.exit_code != code:
            raise HarnessError("the program exited with code %d, expected %d" % (self.exit_code, code))
        return self.exit_code

    def wait_until(self, condition, timeout: float = 10, what: str = "the condition"):
        """Waits until condition() holds (checked whenever an event arrives)."""
        return self._wait(condition, timeout, lambda: "%s: not met within %.0f s" % (what, timeout))

    @property
    def open_windows(self) -> list:
        with self._condition:
            return [w for w in self._by_hwnd.values() if not w.closed]

    # --- the end --------------------------------------------------------------
    def close(self):
        """Ends the program (and all it started) and the driver; idempotent."""
        if self._closed:
            return
        self._closed = True
        try:
            self._driver.stdin.write(b"quit\n")
            self._driver.stdin.close()
        except (BrokenPipeError, ValueError, OSError):
            pass
        try:
            self._driver.wait(20)
        except subprocess.TimeoutExpired:
            stop_process(self._driver)
        self._reader.join(10)
        self._stderr.close()

    def __enter__(self):
        return self

    def __exit__(self, exc_type, exc, tb):
        try:
            if exc_type is None:
                if self.exit_code is None and self.start_error is None:
                    self.expect_exit(code=None, timeout=5)
                with self._condition:
                    left = list(self._unconsumed)
                if left:
                    raise HarnessError("windows that the test did not expect: %s"
                                       % [w.describe() for w in left])
        finally:
            self.close()
        return False
