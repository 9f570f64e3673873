"""The end-to-end test harness: the real stub under Wine and Xvfb, driven by
korvel-driver.exe. See tests/stub/e2e/README.md."""
from .builder import make_sfx, write_inputs
from .driver import Control, Run, Window, plain_label
from .paths import (build_dir, drive_tool_path, driver_path, probe_path, screen_dpi, setup_probe_path,
                    sfxmake_path, stub_path, timeout_scale, winpath)
from .session import HarnessError, WineSession
from .sfxfile import SfxFile
from . import sfxfile
