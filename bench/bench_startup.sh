#!/usr/bin/env bash
# Start-up of the rescue mode: `sorvane --rescue-run` on a 1-page statement,
# whole processes, interleaved with /bin/true (what starting any process
# costs on this machine): medians and spread of wall and CPU time, the peak
# memory, and the shared libraries that the program and its window module map.
# A benchmark, not a test.
#   bash bench/bench_startup.sh [build-dir] [runs]      (default: build 41)
#   BASELINE=/path/to/other/sorvane bash bench/bench_startup.sh   adds a program to compare, paired
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
runs="${2:-41}"
exe="$build/src/sorvane"
[ -x "$exe" ] || { echo "build the program first: cmake --build $build"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 tools/make_statements.py "$work/src" --bench >/dev/null

libs() { ldd "$1" | grep -c '=>\|ld-linux' || true; }
printf 'shared libraries mapped: sorvane %d' "$(libs "$exe")"
[ -f "$build/src/sorvane-window.so" ] && printf ', window module %d' "$(libs "$build/src/sorvane-window.so")"
[ -n "${BASELINE:-}" ] && printf ', baseline %d' "$(libs "$BASELINE")"
echo

/usr/bin/python3 - "$work" "$runs" "$(realpath "$exe")" "${BASELINE:-}" <<'PY'
import os, shutil, statistics, subprocess, sys, time
work, runs, exe, baseline = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
statement = os.path.join(work, "src", "bench-1p.pdf")
out = os.path.join(work, "out")
programs = [("sorvane --rescue-run", [exe, "--rescue-run", statement, out])]
if baseline:
    programs.append(("baseline --rescue-run", [os.path.realpath(baseline), "--rescue-run", statement, out]))
programs.append(("/bin/true (process floor)", ["/bin/true"]))

def once(argv):
    shutil.rmtree(out, ignore_errors=True)
    devnull = os.open(os.devnull, os.O_WRONLY)
    t0 = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=[(os.POSIX_SPAWN_DUP2, devnull, 1)])
    _, status, usage = os.wait4(pid, 0)
    t1 = time.perf_counter()
    os.close(devnull)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{argv[0]} failed")
    return (t1 - t0) * 1e3, (usage.ru_utime + usage.ru_stime) * 1e3

def peak_mib(argv):
    # Through /usr/bin/time: a child spawned from here would report this
    # interpreter's peak, which exec carries over.
    shutil.rmtree(out, ignore_errors=True)
    r = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True, check=True)
    return int(r.stderr.strip().splitlines()[-1]) / 1024

for name, argv in programs:  # warm the page cache
    once(argv)
samples = {name: [] for name, _ in programs}
for _ in range(runs):
    for name, argv in programs:
        samples[name].append(once(argv))

def q(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(p * len(values)))]

print(f"start-up, 1-page statement, {runs} runs interleaved; median [p10 .. p90]")
print(f"  {'':28s} {'wall ms':>24s}   {'CPU ms (user+sys)':>24s}   peak MiB")
for name, argv in programs:
    wall = [w for w, _ in samples[name]]
    cpu = [c for _, c in samples[name]]
    peak = statistics.median(peak_mib(argv) for _ in range(5))
    print(f"  {name:28s} {statistics.median(wall):7.2f} [{q(wall, .1):6.2f} .. {q(wall, .9):6.2f}]"
          f"   {statistics.median(cpu):7.2f} [{q(cpu, .1):6.2f} .. {q(cpu, .9):6.2f}]   {peak:6.1f}")
ours = statistics.median(w for w, _ in samples[programs[0][0]])
floor = statistics.median(w for w, _ in samples[programs[-1][0]])
print(f"  sorvane above the process floor: {ours - floor:.2f} ms  (target: 3 ms wall, 8 MiB)")
PY
