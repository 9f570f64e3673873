"""A slice of the mutation sweep (mutation_sweep.py): the first mutants of
its seed, run under Wine in automatic mode. None may crash, hang, write
outside its folder or finish with wrong data; the counts are printed. The
whole sweep is scripts/mutation-sweep.sh."""
import pytest

import mutation_sweep as sweep
from harness import probe_path

SLICE = 160


def test_no_mutant_crashes_hangs_escapes_or_finishes_wrong(stub, tmp_path, wine_session):
    mutation = sweep.Sweep(tmp_path / "sweep", wine_session.prefix)
    run = mutation.baseline(stub)
    mutation.sweep(run, SLICE)
    counts = mutation.counts()
    print("\n" + sweep.summary(counts))
    assert counts["mutants"] == SLICE
    failures = ["%s: %s %s" % (sweep.describe(o.mutant), o.kind, o.detail)
                for o in mutation.failures()]
    assert failures == []
    # the slice reaches the walk, not only the checks at start-up
    assert {"30", "31"} <= set(counts["messages shown"])
    # A file cut inside its DOS header is taken by Wine for a DOS program
    # (winevdm touches the prefix's Temp folder): the loader's verdict.
    cut = sweep.Mutant(SLICE, mutation.bases[1], "cut", None, None, 96)
    assert mutation.run_mutant(run, cut).kind == "refused by the loader"


@pytest.mark.parametrize("tail, verdict, messages", [
    (" exit 0", "", []),
    (" box 0 Korvel Self-Extractor|Unsupported compression method", "", ["29"]),
    (" box 0 Korvel Self-Extractor|Error reading Z:\\x.exe.  Possible cause: bad disk or file "
     "transfer error. <4>", "", ["36 <4>"]),
    (" box 0 Program Error|The program has stopped", "crash", []),
    (" exit 3221225477", "crash", []),
    (" exit 1", "crash", []),                 # a failure without its message
    (" exit 2", "crash", []),                 # nobody declined anything
    (" sleep", "hang", []),
])
def test_runs_are_told_apart(stub, tail, verdict, messages):
    # The probe stands in for a mutant: its boxes are read as the catalogue's
    # (a box answered with OK exits with 1, as the stub does after the
    # message that ended its run), a stranger box or another exit is a crash,
    # and no exit in time a hang.
    probe = probe_path()
    run = stub(probe, " exit 0")
    run.expect_exit(0)
    outcome = sweep.Outcome(None)
    assert sweep.drive_run(run, probe, tail, outcome, sweep.catalogue_messages(),
                           timeout=3) == verdict
    assert outcome.messages == messages
