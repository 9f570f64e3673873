"""Making self-extractors for a test with sfxmake."""
import subprocess
from pathlib import Path

from .paths import sfxmake_path
from .session import HarnessError


def write_inputs(tmp_path, files) -> Path:
    """Writes files, a dict {relative name: bytes or str}, under
    tmp_path/"input" and returns that folder."""
    folder = Path(tmp_path) / "input"
    folder.mkdir(parents=True, exist_ok=True)
    for name, content in files.items():
        target = folder / name
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(content.encode() if isinstance(content, str) else content)
    return folder


def make_sfx(tmp_path, inputs, options=(), out="setup.exe") -> Path:
    """Builds tmp_path/out from inputs and returns its path.

    inputs: a dict {relative name: bytes or str} of files written under
    tmp_path/"input" and given to sfxmake by those relative names (sfxmake
    runs in that folder), or a list of existing paths given as they are.
    options: further sfxmake arguments, e.g. ["--info", "hello", "--auto"]."""
    tool = sfxmake_path()
    if not tool.is_file():
        raise HarnessError("sfxmake not found: %s (is the builder built?)" % tool)
    tmp_path = Path(tmp_path)
    output = (tmp_path / out).resolve()
    output.parent.mkdir(parents=True, exist_ok=True)
    if isinstance(inputs, dict):
        folder = write_inputs(tmp_path, inputs)
        names = [str(name) for name in inputs]
    else:
        folder = None
        names = [str(Path(p).resolve()) for p in inputs]
    command = [str(tool), *[str(o) for o in options], "-o", str(output), *names]
    result = subprocess.run(command, cwd=folder, capture_output=True, timeout=120)
    if result.returncode != 0:
        raise HarnessError("sfxmake failed (%d): %s\n%s" % (
            result.returncode, " ".join(command), result.stderr.decode(errors="replace")))
    return output
