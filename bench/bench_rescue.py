"""Whole-process figures for the rescue mode, each beside the peer a user would
otherwise run, measured in the same run and interleaved (the machine is shared
and noisy, so every figure is a median over rounds, with its spread):

  start-up      `sorvane --rescue-run` on a 1-page statement, beside pdftotext
  100 pages     the 100-page statement, beside pdftotext -layout and mutool draw -F txt
  one by one    one process per statement over the samples and the generated
                statements, beside pdftotext and mutool
  folder        60 statements (1, 10 and 100 pages) as one folder run, beside
                pdftotext run over each file

plus the throughput and peak-memory lines. Wall times come from spawning each
process directly; peak memory from /usr/bin/time, run apart, since a child
spawned from this interpreter would count the interpreter's pages as its own.
A benchmark, not a test: it prints figures and judges nothing but the targets'
"met" or "missed".

    command -p python3 bench/bench_rescue.py [build-dir]      (default: build)
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
SHARED = ROOT.parent / "shared"
MIB = 1024.0


def spawn(argv):
    """Wall seconds and exit status of one process, its output discarded."""
    null = os.open(os.devnull, os.O_RDWR)
    try:
        actions = [(os.POSIX_SPAWN_DUP2, null, 0), (os.POSIX_SPAWN_DUP2, null, 1), (os.POSIX_SPAWN_DUP2, null, 2)]
        start = time.perf_counter()
        pid = os.posix_spawnp(argv[0], argv, os.environ, file_actions=actions)
        _, status, _ = os.wait4(pid, 0)
        return time.perf_counter() - start, os.waitstatus_to_exitcode(status)
    finally:
        os.close(null)


def peak_kib(argv):
    """Peak resident memory of one process, from /usr/bin/time."""
    out = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True).stderr.strip().splitlines()
    return int(out[-1]) if out and out[-1].isdigit() else 0


def needs_password(samples, name):
    """Whether the samples' README table gives the file a password."""
    for line in (samples / "README.md").read_text(encoding="utf-8").splitlines():
        cols = [c.strip(" `") for c in line.split("|")]
        if len(cols) > 3 and cols[1] == name:
            return not cols[3].startswith("(")
    return False


def have(tool):
    return shutil.which(tool) is not None


class Tools:
    """The command lines of ours and the peers; ours writes into a fresh folder each run."""

    def __init__(self, exe, work):
        self.exe = str(exe)
        self.work = work
        self.count = 0

    def ours(self, target):
        self.count += 1
        out = self.work / "out" / str(self.count)
        return [self.exe, "--rescue-run", str(target), str(out)]

    @staticmethod
    def pdftotext(pdf):
        return ["pdftotext", "-layout", str(pdf), "/dev/null"]

    @staticmethod
    def mutool(pdf):
        # To standard output (discarded): `-o /dev/null` makes mutool slower.
        return ["mutool", "draw", "-q", "-F", "txt", str(pdf)]

    def clear(self):
        shutil.rmtree(self.work / "out", ignore_errors=True)


def summary(values, unit="", scale=1.0, digits=1):
    v = sorted(x * scale for x in values)
    return f"median {statistics.median(v):.{digits}f}{unit} (spread {v[0]:.{digits}f}-{v[-1]:.{digits}f})"


def verdict(value, target, at_most=False):
    ok = value <= target if at_most else value >= target
    return "met" if ok else "MISSED"


def rounds_of(runs, rounds):
    """Per round, each named run once, in an order that rotates between rounds;
    returns name -> list of seconds (one per round)."""
    names = list(runs)
    times = {n: [] for n in names}
    for r in range(rounds):
        for k in range(len(names)):
            name = names[(r + k) % len(names)]
            times[name].append(runs[name]())
    return times


def ratios(theirs, ours):
    return [t / o for t, o in zip(theirs, ours) if o > 0]


def startup(tools, one_page):
    runs = {"ours": lambda: spawn(tools.ours(one_page))[0],
            "pdftotext": lambda: spawn(tools.pdftotext(one_page))[0]}
    times = rounds_of(runs, 20)
    tools.clear()
    peak = statistics.median(peak_kib(tools.ours(one_page)) for _ in range(3))
    tools.clear()
    ms = statistics.median(times["ours"]) * 1000
    print("start-up (--rescue-run, 1-page statement, 20 rounds)")
    print(f"  sorvane    {summary(times['ours'], ' ms', 1000)}   peak {peak / MIB:.1f} MiB")
    print(f"  pdftotext  {summary(times['pdftotext'], ' ms', 1000)}")
    print(f"  ratio pdftotext/sorvane {summary(ratios(times['pdftotext'], times['ours']), 'x', digits=2)}")
    print(f"  target <= 3 ms: {verdict(ms, 3, True)}; <= 8 MiB: {verdict(peak / MIB, 8, True)}")


def hundred_pages(tools, pdf):
    runs = {"ours": lambda: spawn(tools.ours(pdf))[0], "pdftotext": lambda: spawn(tools.pdftotext(pdf))[0]}
    if have("mutool"):
        runs["mutool"] = lambda: spawn(tools.mutool(pdf))[0]
    times = rounds_of(runs, 10)
    tools.clear()
    peaks = {"ours": peak_kib(tools.ours(pdf)), "pdftotext": peak_kib(tools.pdftotext(pdf))}
    if have("mutool"):
        peaks["mutool"] = peak_kib(tools.mutool(pdf))
    tools.clear()
    print("100-page statement (10 rounds, paired)")
    for name in runs:
        label = "sorvane" if name == "ours" else name
        print(f"  {label:<10} {summary(times[name], ' ms', 1000)}   peak {peaks[name] / MIB:.1f} MiB")
    r_pt = ratios(times["pdftotext"], times["ours"])
    print(f"  ratio pdftotext/sorvane {summary(r_pt, 'x', digits=2)}   target >= 2x: "
          f"{verdict(statistics.median(r_pt), 2)}")
    if "mutool" in runs:
        r_mu = ratios(times["mutool"], times["ours"])
        print(f"  ratio mutool/sorvane    {summary(r_mu, 'x', digits=2)}   target >= 1.5x: "
              f"{verdict(statistics.median(r_mu), 1.5)}")
    print(f"  peak memory target <= 16 MiB: {verdict(peaks['ours'] / MIB, 16, True)}")


def one_by_one(tools, files):
    names = ["ours", "pdftotext"] + (["mutool"] if have("mutool") else [])
    command = {"ours": tools.ours, "pdftotext": tools.pdftotext, "mutool": tools.mutool}
    totals = {n: [] for n in names}
    for r in range(5):
        sums = dict.fromkeys(names, 0.0)
        for i, pdf in enumerate(files):
            for k in range(len(names)):
                name = names[(r + i + k) % len(names)]
                sums[name] += spawn(command[name](pdf))[0]
        for n in names:
            totals[n].append(sums[n])
        tools.clear()
    print(f"one process per statement ({len(files)} statements, 5 rounds)")
    for n in names:
        label = "sorvane" if n == "ours" else n
        print(f"  {label:<10} {summary(totals[n], ' ms per round', 1000)}")
    r_pt = ratios(totals["pdftotext"], totals["ours"])
    print(f"  ratio pdftotext/sorvane {summary(r_pt, 'x', digits=2)}   target >= 3x: "
          f"{verdict(statistics.median(r_pt), 3)}")
    if "mutool" in names:
        r_mu = ratios(totals["mutool"], totals["ours"])
        print(f"  ratio mutool/sorvane    {summary(r_mu, 'x', digits=2)}   target >= 2x: "
              f"{verdict(statistics.median(r_mu), 2)}")


def folder(tools, folder_dir, pdfs, pages, pdf100):
    def ours():
        return spawn(tools.ours(folder_dir))[0]

    def theirs():
        return sum(spawn(tools.pdftotext(p))[0] for p in pdfs)

    times = rounds_of({"ours": ours, "pdftotext": theirs}, 3)
    tools.clear()
    r = ratios(times["pdftotext"], times["ours"])
    ours_s, theirs_s = statistics.median(times["ours"]), statistics.median(times["pdftotext"])
    print(f"folder of {len(pdfs)} statements, {pages} pages ({os.cpu_count()} cores, 3 rounds)")
    print(f"  sorvane rescue:   {len(pdfs) / ours_s:8.1f} statements/s  {pages / ours_s:8.1f} pages/s   "
          f"{summary(times['ours'], ' ms', 1000, 0)}")
    print(f"  pdftotext -layout:{len(pdfs) / theirs_s:8.1f} statements/s  {pages / theirs_s:8.1f} pages/s   "
          f"{summary(times['pdftotext'], ' ms', 1000, 0)}")
    print(f"  ratio (ours / pdftotext, pages/s): {summary(r, 'x', digits=2)}   target >= 10x: "
          f"{verdict(statistics.median(r), 10)}")
    size_kib = pdf100.stat().st_size // 1024
    peak = peak_kib(tools.ours(pdf100))
    tools.clear()
    print(f"  100-page statement: file {size_kib} KiB, peak memory {peak} KiB "
          f"(target < 4 x file + 50 MiB = {4 * size_kib + 51200} KiB; and <= 16 MiB = 16384 KiB)")


def main():
    build = Path(sys.argv[1] if len(sys.argv) > 1 else "build")
    if not build.is_absolute():
        build = Path.cwd() / build
    exe = build / "src" / "sorvane"
    if not os.access(exe, os.X_OK):
        sys.exit(f"build the program first: cmake --build {build}")
    if not have("pdftotext"):
        sys.exit("pdftotext (poppler-utils) is needed as the peer")
    with tempfile.TemporaryDirectory() as tmp:
        work = Path(tmp)
        maker = [sys.executable, str(ROOT / "tools" / "make_statements.py")]
        subprocess.run(maker + [str(work / "bench"), "--bench"], check=True)
        subprocess.run(maker + [str(work / "fixtures")], check=True)
        bench = {p: work / "bench" / f"bench-{p}p.pdf" for p in (1, 10, 100)}
        tools = Tools(exe, work)

        startup(tools, bench[1])
        hundred_pages(tools, bench[100])

        # Every statement that opens without a password: ours would stop at
        # the password at once, and the peers at it too.
        files = sorted(p for p in (work / "fixtures").glob("*.pdf") if p.name != "protected.pdf")
        files += [bench[1], bench[10]]
        samples = SHARED / "samples"
        if samples.is_dir():
            files += sorted(p for p in samples.glob("*.pdf") if not needs_password(samples, p.name))
        else:
            print(f"(samples absent at {samples}: generated statements only)")
        one_by_one(tools, files)

        folder_dir = work / "folder"
        folder_dir.mkdir()
        copies = 20
        for i in range(1, copies + 1):
            for p in (1, 10, 100):
                shutil.copy(bench[p], folder_dir / f"s{i:02}-{p}p.pdf")
        pdfs = sorted(folder_dir.glob("*.pdf"))
        folder(tools, folder_dir, pdfs, copies * 111, bench[100])


if __name__ == "__main__":
    main()
