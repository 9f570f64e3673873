"""Where the end-to-end tests find what they run: the build folder and the
programs in it, from environment variables that ctest sets, with defaults for
a run by hand from the repository's usual build folder."""
import os
from pathlib import Path

REPO = Path(__file__).resolve().parents[3]


def build_dir() -> Path:
    """KORVEL_BUILD_DIR, default <repo>/build."""
    return Path(os.environ.get("KORVEL_BUILD_DIR") or REPO / "build").resolve()


def _program(variable: str, default: Path) -> Path:
    return Path(os.environ.get(variable) or default).resolve()


def stub_path() -> Path:
    """KORVEL_STUB, default <build>/windows/korvel-stub.exe."""
    return _program("KORVEL_STUB", build_dir() / "windows" / "korvel-stub.exe")


def driver_path() -> Path:
    """KORVEL_DRIVER, default <build>/windows/korvel-driver.exe."""
    return _program("KORVEL_DRIVER", build_dir() / "windows" / "korvel-driver.exe")


def probe_path() -> Path:
    """KORVEL_PROBE, default <build>/windows/korvel-probe.exe."""
    return _program("KORVEL_PROBE", build_dir() / "windows" / "korvel-probe.exe")


def setup_probe_path() -> Path:
    """KORVEL_SETUP_PROBE, default <build>/windows/korvel-setup-probe.exe."""
    return _program("KORVEL_SETUP_PROBE", build_dir() / "windows" / "korvel-setup-probe.exe")


def drive_tool_path() -> Path:
    """KORVEL_DRIVE_TOOL, default <build>/windows/korvel-drive.exe."""
    return _program("KORVEL_DRIVE_TOOL", build_dir() / "windows" / "korvel-drive.exe")


def sfxmake_path() -> Path:
    """KORVEL_SFXMAKE, default <build>/builder/sfxmake."""
    return _program("KORVEL_SFXMAKE", build_dir() / "builder" / "sfxmake")


def winpath(path) -> str:
    """The Windows name of a host path under Wine: the Unix root is drive Z:."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def timeout_scale() -> float:
    """KORVEL_E2E_TIMEOUT_SCALE stretches every wait on a slow machine (default 1)."""
    try:
        return max(float(os.environ.get("KORVEL_E2E_TIMEOUT_SCALE", "1")), 0.1)
    except ValueError:
        return 1.0


def screen_dpi():
    """KORVEL_E2E_DPI: the screen scale, in pixels per inch, of the Wine
    prefix of a session (None when unset: the prefix as Wine makes it, 96)."""
    value = os.environ.get("KORVEL_E2E_DPI")
    return int(value) if value else None
