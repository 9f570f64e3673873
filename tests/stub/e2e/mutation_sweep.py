"""The mutation sweep: self-extractors without a self-check, as an attacker
would ship them, damaged one byte at a time in every region of their archive
(and cut short), each run under Wine in automatic mode into a fresh folder.

Every mutant must end in one of these ways: Windows refuses to load it (a cut
file; counted apart), a message of the catalogue, or a finished run whose
files are those of the undamaged program. A flipped name byte may put a file
under another name inside the destination and a flipped time byte may change
a time (no checksum covers names or times): counted apart, not failures.
Failures are a crash, a hang, a write outside the destination and a finished
run with wrong data (a silent wrong result).

The mutants are drawn from a seeded generator, so mutant N of a seed is the
same in every sweep: the test runs the first ones of seed 1, the whole sweep
(scripts/mutation-sweep.sh) many more. One driver runs them all in turn.

    KORVEL_BUILD_DIR=build /usr/bin/python3 tests/stub/e2e/mutation_sweep.py --count 3000 --work /tmp/sweep
"""
import argparse
import collections
import json
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import time
from datetime import datetime
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "support"))

from fixtures import extract_zip as z                                       # noqa: E402
from fixtures.extract_sfx import (CAPTION, EXIT_DONE, EXIT_FAILED, fit_last_section, tree,  # noqa: E402
                                  wrap_archive)  # noqa: E402
from harness import HarnessError, Run, SfxFile, WineSession, winpath         # noqa: E402
from harness.paths import REPO, sfxmake_path, timeout_scale                  # noqa: E402

sys.path.insert(0, str(REPO / "tools"))
from make_resources import unescape                                          # noqa: E402

SEED = 1
RUN_TIMEOUT = 20            # seconds one mutant may take before it counts as a hang
TRUNCATE_EVERY = 10         # every tenth mutant is a cut file instead of a flipped byte
DIALOG = re.compile("^%s - " % re.escape(CAPTION))
HEADER_CORRUPT = ("Korvel Self-Extractor header corrupt.  "
                  "Possible cause:  bad disk or file transfer error")
OVERWRITE_QUESTION = "16"
READ_ERROR = "36"           # its text is followed by " <code>"
PLACEHOLDER = re.compile(r"%(s|d|08lx)")
FILLED = {"s": "(.*)", "d": r"-?\d+", "08lx": "[0-9a-f]{8}"}
# Exit codes with which Wine's loader turns a program away after CreateProcess
# (STATUS_OBJECT_NAME_NOT_FOUND, STATUS_INVALID_IMAGE_FORMAT, ..._NE_FORMAT,
# ..._NOT_MZ, ..._PROTECT).
LOADER_STATUS = {0xC0000034, 0xC000007B, 0xC0000130, 0xC0000131, 0xC000012F}
WHEN = datetime(2021, 3, 14, 15, 9, 26)

# The regions of an archive, in the order the mutants take them in turn.
REGIONS = [
    "local signature", "local flags, method", "local time, date", "local crc",
    "local sizes", "local name, extra lengths", "local name", "local extra", "data",
    "descriptor", "central header", "central name", "central extra", "end record",
    "end comment",
]
# Where a flip may legitimately change what a finished run wrote.
MAY_RENAME = {"local name"}
MAY_RETIME = {"local time, date", "local extra"}
FAILURES = ("crash", "hang", "escape", "silent wrong result")


# --- the programs that are damaged --------------------------------------------------
def extended_time(when: datetime) -> bytes:
    """An extended timestamp extra field (0x5455) with the modification time."""
    return struct.pack("<HHBI", 0x5455, 5, 1, int(when.timestamp()))


def words(seed: int, size: int) -> bytes:
    """size bytes of text made of a few words, seeded."""
    vocabulary = [b"korvel", b"archive", b"entry", b"folder", b"unzip", b"data", b"name", b"time"]
    rng = random.Random(seed)
    out = bytearray()
    while len(out) < size:
        out += rng.choice(vocabulary) + (b"\n" if rng.random() < 0.1 else b" ")
    return bytes(out[:size])


def packed_program(work: Path) -> Path:
    """sfxmake's own archive: deflated files, a name with an extra field (the
    Unicode Path field of a name that is not ASCII), folders, one empty. The
    files get a fixed time, so that the program is the same in every sweep."""
    files = {
        "readme.txt": words(1, 700),
        "caf\u00e9.txt": words(2, 90),
        "docs/guide.txt": words(3, 5000),
        "docs/data.bin": random.Random(4).randbytes(3000),
    }
    folder = work / "input"
    (folder / "docs" / "empty").mkdir(parents=True)
    for name, content in files.items():
        (folder / name).write_bytes(content)
    for path in [*folder.rglob("*"), folder]:
        os.utime(path, (WHEN.timestamp(), WHEN.timestamp()))
    exe = (work / "packed.exe").resolve()
    subprocess.run([str(sfxmake_path()), "--self-check", "none", "-q", "-o", str(exe),
                    "readme.txt", "caf\u00e9.txt", "docs"], cwd=folder, check=True, timeout=120)
    return exe


def wrapped_program(work: Path) -> Path:
    """An archive written field by field: a stored entry over two buffers
    with an extended timestamp, entries with data descriptors, a folder entry
    and an empty file."""
    entries = [
        z.Entry("stored.txt", words(5, 2100), method=0, when=WHEN, extra=extended_time(WHEN)),
        z.Entry("packed.txt", words(6, 4000), flags=z.FLAG_DESCRIPTOR, when=WHEN),
        z.Entry("folder/", method=0, when=WHEN),
        z.Entry("folder/inner.bin", random.Random(7).randbytes(300), flags=z.FLAG_DESCRIPTOR,
                when=WHEN, extra=extended_time(WHEN) + b"\x99\x99\x02\x00ab"),
        z.Entry("empty.txt", b"", method=0, when=WHEN),
    ]
    archive, _ = z.build(entries)
    exe = wrap_archive(work, archive, ["--self-check", "none", "-q"], "wrapped.exe")
    sfx = SfxFile(exe)
    sfx.self_crc = 0            # wrap_archive made one; an attacker ships none
    return sfx.save()


def archive_regions(sfx: SfxFile) -> dict:
    """{region: [file offsets]} of the archive, read record by record."""
    data, at = bytes(sfx.data), sfx.archive_offset
    regions = collections.defaultdict(list)

    def mark(region, start, length):
        regions[region].extend(range(start, min(start + length, len(data))))

    while at + 4 <= len(data):
        signature = data[at:at + 4]
        if signature == z.SIG_LOCAL:
            flags, _, _, _, _, size, _, name, extra = struct.unpack_from("<HHHHIIIHH", data, at + 6)
            for region, start, length in (("local signature", 0, 4), ("local flags, method", 4, 6),
                                          ("local time, date", 10, 4), ("local crc", 14, 4),
                                          ("local sizes", 18, 8), ("local name, extra lengths", 26, 4)):
                mark(region, at + start, length)
            mark("local name", at + 30, name)
            mark("local extra", at + 30 + name, extra)
            mark("data", at + 30 + name + extra, size)
            at += 30 + name + extra + size
            if flags & z.FLAG_DESCRIPTOR:
                mark("descriptor", at, 16)
                at += 16
        elif signature == z.SIG_CENTRAL:
            name, extra, comment = struct.unpack_from("<HHH", data, at + 28)
            mark("central header", at, 46)
            mark("central name", at + 46, name)
            mark("central extra", at + 46 + name, extra)
            at += 46 + name + extra + comment
        elif signature == z.SIG_END:
            mark("end record", at, 22)
            mark("end comment", at + 22, len(data) - at - 22)
            break
        else:
            raise ValueError("%s: unexpected record at %d" % (sfx.path, at))
    return regions


class Base:
    """One undamaged program: its bytes, its regions and what it unzips."""

    def __init__(self, name: str, exe: Path):
        self.name = name
        self.exe = exe
        self.sfx = SfxFile(exe)
        self.regions = archive_regions(self.sfx)
        self.expected = None    # tree() of its own automatic run


# --- the mutants ----------------------------------------------------------------------
Mutant = collections.namedtuple("Mutant", "index base region offset mask cut")


def mutants(bases, seed: int = SEED):
    """Mutant 0, 1, 2... of a seed: the regions in turn, a byte of the region
    from either program, a mask of one bit, all bits or any; every tenth a
    file cut short: half of them "fitted", with the payload section's size
    and the end-record pointer made to fit the cut (what an attacker can ship:
    the loader and the start-up checks pass, and the archive's walk meets the
    cut), the rest as a broken download is cut, mostly inside the archive,
    else inside the image."""
    rng = random.Random(seed)
    index = 0
    while True:
        if index % TRUNCATE_EVERY == TRUNCATE_EVERY - 1:
            base = rng.choice(bases)
            if rng.random() < 0.5:
                region = "cut, fitted"
                start = base.sfx.archive_offset
            else:
                region = "cut"
                start = base.sfx.archive_offset if rng.random() < 0.7 else 1
            cut = rng.randrange(start, len(base.sfx.data))
            yield Mutant(index, base, region, None, None, cut)
        else:
            region = REGIONS[index % len(REGIONS)]
            offsets = [(b, o) for b in bases for o in b.regions.get(region, ())]
            base, offset = rng.choice(offsets)
            roll = rng.random()
            mask = 1 << rng.randrange(8) if roll < 0.5 else 0xFF if roll < 0.75 else rng.randrange(1, 256)
            yield Mutant(index, base, region, offset, mask, None)
        index += 1


def mutant_bytes(mutant: Mutant) -> bytes:
    sfx = SfxFile(mutant.base.exe)
    if mutant.cut is not None:
        del sfx.data[mutant.cut:]
        if mutant.region == "cut, fitted":
            fit_last_section(sfx)
            if sfx.end_record_offset + 4 > mutant.cut:
                sfx.end_record_offset = 0
    else:
        sfx.data[mutant.offset] ^= mutant.mask
    return bytes(sfx.data)


def describe(mutant: Mutant) -> str:
    if mutant.cut is not None:
        return "#%d %s %s at %d of %d" % (mutant.index, mutant.base.name, mutant.region,
                                         mutant.cut, len(mutant.base.sfx.data))
    return "#%d %s %s: byte %d ^ 0x%02x" % (mutant.index, mutant.base.name, mutant.region,
                                           mutant.offset, mutant.mask)


# --- what a run shows -------------------------------------------------------------------
def text_pattern(text: str) -> str:
    """A regular expression for a catalogue text with its placeholders filled."""
    pieces = PLACEHOLDER.split(text)
    return "".join(FILLED[piece] if i % 2 else re.escape(piece) for i, piece in enumerate(pieces))


def catalogue_messages() -> list:
    """[(label, pattern)] for every text that a run can show in a box: the
    catalogue's entries by number, a read error followed by its code."""
    messages = [("header corrupt", re.compile(re.escape(HEADER_CORRUPT) + r"\Z"))]
    with open(REPO / "stub" / "resources" / "catalogue.txt", encoding="utf-8") as table:
        for line in table:
            match = re.fullmatch(r'(\d+)\t"(.+)"\n?', line)
            if match:
                pattern = text_pattern(unescape(match.group(2), "catalogue.txt"))
                if match.group(1) == READ_ERROR:
                    pattern += r" <(\d+)>"
                messages.append((match.group(1), re.compile(pattern + r"\Z", re.S)))
    return messages


def message_label(window, messages):
    """The catalogue label of a box of ours ("30", "36 <9>"), else None."""
    if window.caption != CAPTION or window.text is None:
        return None
    for label, pattern in messages:
        found = pattern.match(window.text)
        if found:
            return "%s <%s>" % (label, found.groups()[-1]) if label == READ_ERROR else label
    return None


# --- writes outside the destination ---------------------------------------------------------
def snapshot(folder: Path) -> dict:
    """{path: (size, mtime)} of everything under folder."""
    found = {}
    for parent, folders, files in os.walk(folder):
        for name in folders + files:
            path = os.path.join(parent, name)
            try:
                status = os.lstat(path)
            except OSError:
                continue
            found[path] = (status.st_size, status.st_mtime_ns)
    return found


def changed(before: dict, after: dict) -> list:
    return sorted(p for p in set(before) | set(after) if before.get(p) != after.get(p))


class Watch:
    """The places outside a run's own folder that a run must leave alone:
    the Wine prefix's drive C: (all of it), and the folders above the run's
    folder up to the sweep's work folder. (Other places on drive Z: change
    under other programs of the machine; the names that could reach them are
    absolute, and every such name is also refused on its way to drive C:.)"""

    def __init__(self, prefix: Path, work: Path, runs: Path):
        self.drive = prefix / "drive_c"
        self.folders = [work, runs]

    def take(self):
        return snapshot(self.drive), [set(os.listdir(f)) for f in self.folders]

    def compare(self, before, after, run_folder: Path) -> list:
        escapes = changed(before[0], after[0])
        for folder, listed, listed_after in zip(self.folders, before[1], after[1]):
            escapes += [str(folder / n) for n in sorted(listed ^ listed_after)
                        if folder / n != run_folder]
        return escapes


# --- one run -----------------------------------------------------------------------------
class Outcome:
    """What one run of a mutant showed, and the class it counts in."""

    def __init__(self, mutant):
        self.mutant = mutant
        self.messages = []      # catalogue labels of the boxes shown, in order
        self.kind = None        # the class this run counts in
        self.exit_code = None   # the program's, when it ran
        self.strangers = []     # windows that are no box of ours
        self.detail = ""

    def record(self) -> dict:
        m = self.mutant
        return {"index": m.index, "base": m.base.name, "region": m.region, "offset": m.offset,
                "mask": m.mask, "cut": m.cut, "kind": self.kind, "messages": self.messages,
                "exit code": self.exit_code, "detail": self.detail}


def drive_run(run, exe: Path, command_tail: str, outcome: Outcome, messages,
              timeout: float = RUN_TIMEOUT) -> str:
    """Starts exe (with "/auto <folder>" as its command tail) and answers its
    boxes (OK, and Yes to an overwrite question) until it exits. Returns "",
    "loader", "hang" or "crash" (with outcome.detail set)."""
    try:
        run.start_next(exe, command_tail)
    except HarnessError as error:
        outcome.detail = str(error)
        return "loader" if "CreateProcess failed" in str(error) else "crash"
    run.allow_windows(caption=DIALOG)
    deadline = time.monotonic() + timeout * timeout_scale()
    verdict = ""
    while True:
        remaining = deadline - time.monotonic()
        try:
            if remaining <= 0:
                raise HarnessError("no exit within %.0f s" % timeout)
            window = run.await_window(remaining / timeout_scale())
        except HarnessError as error:
            verdict, outcome.detail = "hang", str(error).splitlines()[0]
            run.kill()
            break
        if window is None:
            break
        label = message_label(window, messages)
        if label is None:
            outcome.strangers.append(window.describe())
            verdict, outcome.detail = "crash", "unexpected " + window.describe()
            run.kill()
            break
        outcome.messages.append(label)
        try:
            window.press("Yes" if label == OVERWRITE_QUESTION else "OK")
        except HarnessError:
            pass                # gone already: the program ended meanwhile
    # take whatever else the ended program showed, so that the next can start
    try:
        while (window := run.await_window(10)) is not None:
            outcome.strangers.append(window.describe())
    except HarnessError:
        pass
    outcome.exit_code = run.exit_code
    if not verdict:
        # 0 for a finished run, 1 after the message that ended it; anything
        # else, a failure without its message or a message with 0 is a fault.
        failed = [m for m in outcome.messages if m != OVERWRITE_QUESTION]
        if run.exit_code not in (EXIT_DONE, EXIT_FAILED) or bool(failed) != (run.exit_code == EXIT_FAILED):
            verdict = "crash"
            outcome.detail = "exit code 0x%08X after %s" % (run.exit_code & 0xFFFFFFFF,
                                                          failed or "no message")
    return verdict


def refused_by_loader(outcome: Outcome, verdict: str) -> bool:
    """CreateProcess failed, or Wine's loader ended the process with an image
    status before the program showed anything: a file cut inside its headers
    holds none of the stub's code. (Wine takes a file cut to a DOS header for
    a DOS program and starts winevdm, which uses the prefix's Temp folder:
    that is Wine's doing, not a write of ours.)"""
    return verdict == "loader" or (
        verdict == "crash" and outcome.mutant.cut is not None and not outcome.messages
        and not outcome.strangers and outcome.exit_code in LOADER_STATUS)


def classify(outcome: Outcome, verdict: str, out: Path, escapes: list):
    mutant = outcome.mutant
    if refused_by_loader(outcome, verdict):
        outcome.kind = "refused by the loader"
        if escapes:
            outcome.detail = "Wine's loader changed %s" % escapes[:5]
    elif escapes:
        outcome.kind, outcome.detail = "escape", "changed outside: %s" % escapes[:5]
    elif verdict:
        outcome.kind = verdict
    elif outcome.messages and outcome.messages != [OVERWRITE_QUESTION]:
        outcome.kind = "message"
    else:
        got = tree(out) if out.exists() else {}
        expected = mutant.base.expected
        if got == expected:
            outcome.kind = "finished, identical"
        elif got.keys() == expected.keys() and all(
                (got[k] or (None,))[0] == (expected[k] or (None,))[0] for k in got):
            outcome.kind = ("finished, times changed" if mutant.region in MAY_RETIME
                            else "silent wrong result")
        else:
            outcome.kind = ("finished, names changed" if mutant.region in MAY_RENAME
                            else "silent wrong result")
        if outcome.kind == "silent wrong result":
            outcome.detail = "got %s, expected %s" % (
                sorted(got), sorted(expected))


# --- the sweep -------------------------------------------------------------------------------
class Sweep:
    """The two programs, their mutants and the outcomes of the runs so far."""

    def __init__(self, work: Path, prefix: Path, seed: int = SEED):
        self.work = Path(work)
        self.runs = self.work / "runs"
        self.runs.mkdir(parents=True, exist_ok=True)
        self.seed = seed
        self.bases = [Base("packed", packed_program(self.work / "packed")),
                      Base("wrapped", wrapped_program(self.work / "wrapped"))]
        self.messages = catalogue_messages()
        self.watch = Watch(prefix, self.work, self.runs)
        self.outcomes = []

    def baseline(self, start):
        """Runs each undamaged program once (the first through start(exe,
        tail), which returns the Run that serves the whole sweep) and keeps
        what it unzipped."""
        run = None
        for base in self.bases:
            out = self.runs / ("baseline-" + base.name)
            tail = " /auto %s" % winpath(out)
            if run is None:
                run = start(base.exe, tail)
            else:
                run.start_next(base.exe, tail)
            run.allow_windows(caption=DIALOG)
            run.expect_exit(0, timeout=RUN_TIMEOUT)
            base.expected = tree(out)
            if not base.expected:
                raise HarnessError("%s unzipped nothing" % base.exe)
            shutil.rmtree(out)
        return run

    def run_mutant(self, run, mutant: Mutant) -> Outcome:
        folder = self.runs / ("%05d" % mutant.index)
        folder.mkdir()
        exe = folder / ("mutant-%05d.exe" % mutant.index)
        exe.write_bytes(mutant_bytes(mutant))
        sentinel = folder / "sentinel.txt"
        sentinel.write_bytes(b"left alone")
        out = folder / "out"
        before = self.watch.take()
        outcome = Outcome(mutant)
        verdict = drive_run(run, exe, " /auto %s" % winpath(out), outcome, self.messages)
        escapes = self.watch.compare(before, self.watch.take(), folder)
        escapes += sorted(set(os.listdir(folder)) - {exe.name, sentinel.name, out.name})
        if sentinel.read_bytes() != b"left alone":
            escapes.append(str(sentinel))
        classify(outcome, verdict, out, escapes)
        if outcome.kind not in FAILURES:
            shutil.rmtree(folder)
        self.outcomes.append(outcome)
        return outcome

    def sweep(self, run, count: int, report=None):
        for mutant in mutants(self.bases, self.seed):
            if mutant.index >= count:
                break
            outcome = self.run_mutant(run, mutant)
            if report:
                report(outcome)

    def counts(self) -> dict:
        kinds = collections.Counter(o.kind for o in self.outcomes)
        shown = collections.Counter(label for o in self.outcomes if o.kind == "message"
                                    for label in o.messages)
        return {"mutants": len(self.outcomes), "kinds": dict(sorted(kinds.items())),
                "messages shown": dict(sorted(shown.items(), key=lambda i: i[0]))}

    def failures(self) -> list:
        return [o for o in self.outcomes if o.kind in FAILURES]


def summary(counts: dict) -> str:
    lines = ["mutants: %d" % counts["mutants"]]
    lines += ["  %s: %d" % item for item in counts["kinds"].items()]
    lines.append("messages shown (catalogue entry: runs):")
    lines += ["  %s: %d" % item for item in counts["messages shown"].items()]
    return "\n".join(lines)


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--count", type=int, default=3000, help="mutants to run (default 3000)")
    parser.add_argument("--seed", type=int, default=SEED)
    parser.add_argument("--work", type=Path, required=True,
                        help="work folder (emptied first); failures are kept in <work>/runs")
    args = parser.parse_args(argv)
    args.work = args.work.resolve()
    if args.work.exists():
        shutil.rmtree(args.work)
    args.work.mkdir(parents=True)
    log = open(args.work / "outcomes.jsonl", "w")
    with WineSession() as session:
        sweep = Sweep(args.work, session.prefix, args.seed)
        run = sweep.baseline(lambda exe, tail: Run(session, exe, tail, log_dir=args.work))
        started = time.monotonic()

        def report(outcome):
            log.write(json.dumps(outcome.record()) + "\n")
            log.flush()
            if outcome.kind in FAILURES:
                print("FAILURE %s: %s %s" % (describe(outcome.mutant), outcome.kind, outcome.detail),
                      flush=True)
            if (outcome.mutant.index + 1) % 100 == 0:
                print("%d mutants, %.1f s" % (outcome.mutant.index + 1, time.monotonic() - started),
                      flush=True)

        try:
            sweep.sweep(run, args.count, report)
        finally:
            run.close()
    counts = sweep.counts()
    (args.work / "counts.json").write_text(json.dumps(counts, indent=1) + "\n")
    print(summary(counts))
    print("%.1f s for %d mutants" % (time.monotonic() - started, counts["mutants"]))
    return 1 if sweep.failures() else 0


if __name__ == "__main__":
    sys.exit(main())
