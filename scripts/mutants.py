#!/usr/bin/env python3
"""The mutation table: small faults the tests must catch.

Each fault in tests/mutants/faults.toml names a file, a text that occurs in it
exactly once, the text put in its place (the fault), the promise it breaks,
the test targets to build and a ctest -R filter. For each fault this script
puts the fault into a copy of the source tree (build/mutants/tree, never the
checkout itself), rebuilds the named targets in build/mutants/build, runs the
filtered tests and puts the file back. A fault is caught when a test fails.

    scripts/mutants.py              every fault; exit 1 when one is missed
    scripts/mutants.py ID...        only these faults
    scripts/mutants.py --check      each original text still occurs exactly once (seconds, for CI)
    scripts/mutants.py --head       the copy is made from the last commit, not the working tree
    scripts/mutants.py --workers 3  three copies and build folders side by side

Before the faults, the unchanged copy is built and its filtered tests run:
a test that fails without any fault would catch every fault, so the run stops.
"""

import argparse
import concurrent.futures
import filecmp
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time
import tomllib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TABLE = os.path.join(ROOT, "tests", "mutants", "faults.toml")
WORK = os.path.join(ROOT, "build", "mutants")
KEYS = {"id", "file", "original", "fault", "breaks", "targets", "tests"}
OPTIONAL = {"timeout"}


def load_table():
    with open(TABLE, "rb") as f:
        faults = tomllib.load(f).get("fault", [])
    return faults


def table_problems(faults, tree=ROOT):
    """Everything that keeps the table from applying to `tree`."""
    problems = []
    seen = set()
    cmake = open(os.path.join(tree, "tests", "CMakeLists.txt"), encoding="utf-8").read()
    targets = set(re.findall(r"^vantor_test\((\w+)", cmake, re.M)) | {"vantor", "terminal_probe"}
    for n, fault in enumerate(faults, 1):
        name = fault.get("id", f"entry {n}")
        missing = KEYS - fault.keys()
        unknown = fault.keys() - KEYS - OPTIONAL
        if missing or unknown:
            problems.append(f"{name}: missing {sorted(missing)}, unknown {sorted(unknown)}")
            continue
        if name in seen:
            problems.append(f"{name}: the id is used twice")
        seen.add(name)
        if fault["original"] == fault["fault"]:
            problems.append(f"{name}: the fault is the original text")
        for target in fault["targets"]:
            if target not in targets:
                problems.append(f"{name}: no test target {target} in tests/CMakeLists.txt")
        try:
            re.compile(fault["tests"])
        except re.error as e:
            problems.append(f"{name}: the tests filter is no regular expression ({e})")
        path = os.path.join(tree, fault["file"])
        if not os.path.isfile(path):
            problems.append(f"{name}: {fault['file']} is not there")
            continue
        count = open(path, encoding="utf-8").read().count(fault["original"])
        if count != 1:
            problems.append(f"{name}: the original text occurs {count} times in {fault['file']}, not once")
    return problems


# ---------------------------------------------------------------- the copies

def source_files(source):
    """Relative paths of the files to copy: the tree less build/ and .git."""
    files = []
    for folder, dirs, names in os.walk(source):
        rel = os.path.relpath(folder, source)
        if rel == ".":
            dirs[:] = [d for d in dirs if d not in ("build", ".git")]
        files.extend(os.path.normpath(os.path.join(rel, name)) for name in names)
    return files


def sync(source, tree):
    """Makes `tree` hold what `source` holds. Files whose bytes are already the
    same keep their times, so the build after it redoes only what changed; a
    file copied gets the time of now, so it is always rebuilt."""
    os.makedirs(tree, exist_ok=True)
    wanted = set(source_files(source))
    for rel in wanted:
        src, dst = os.path.join(source, rel), os.path.join(tree, rel)
        if os.path.islink(src):
            if not os.path.islink(dst) or os.readlink(dst) != os.readlink(src):
                if os.path.lexists(dst):
                    os.remove(dst)
                os.makedirs(os.path.dirname(dst), exist_ok=True)
                os.symlink(os.readlink(src), dst)
            continue
        if os.path.isfile(dst) and not os.path.islink(dst) and filecmp.cmp(src, dst, shallow=False):
            continue
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        if os.path.lexists(dst):
            os.remove(dst)
        shutil.copyfile(src, dst)
        shutil.copymode(src, dst)
    for rel in set(source_files(tree)) - wanted:
        os.remove(os.path.join(tree, rel))


def head_source():
    """The last commit's files, unpacked under build/mutants/head."""
    where = os.path.join(WORK, "head")
    shutil.rmtree(where, ignore_errors=True)
    os.makedirs(where)
    with tempfile.TemporaryFile() as archive:
        subprocess.run(["git", "-C", ROOT, "archive", "HEAD"], stdout=archive, check=True)
        archive.seek(0)
        with tarfile.open(fileobj=archive) as tar:
            tar.extractall(where, filter="tar")
    return where


class Copy:
    def __init__(self, index):
        suffix = "" if index == 0 else f"-{index}"
        self.tree = os.path.join(WORK, "tree" + suffix)
        self.build = os.path.join(WORK, "build" + suffix)
        self.logs = os.path.join(WORK, "logs")

    def configure(self):
        if os.path.isfile(os.path.join(self.build, "CMakeCache.txt")):
            return True
        generator = ["-G", "Ninja"] if shutil.which("ninja") else []
        result = subprocess.run(
            ["cmake", "-S", self.tree, "-B", self.build, *generator,
             "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DVANTOR_TESTS=ON"],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if result.returncode != 0:
            print(result.stdout[-4000:], file=sys.stderr)
        return result.returncode == 0

    def build_targets(self, targets, jobs, log):
        result = subprocess.run(["cmake", "--build", self.build, "-j", str(jobs), "--target", *targets],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        log.write(result.stdout)
        return result.returncode == 0

    def run_tests(self, pattern, jobs, timeout, log):
        """(status, failed tests): status is 'passed', 'failed' or 'none'."""
        result = subprocess.run(
            ["ctest", "--test-dir", self.build, "-R", pattern, "-E", "_NOT_BUILT$", "-j", str(jobs),
             "--timeout", str(timeout), "--no-tests=error", "--output-on-failure"],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        log.write(result.stdout)
        if "No tests were found" in result.stdout:
            return "none", []
        failed = []
        if "The following tests FAILED:" in result.stdout:
            for line in result.stdout.split("The following tests FAILED:")[-1].splitlines():
                listed = re.match(r"\s*\d+ - (.+) \([^()]*\)\s*$", line)
                if listed:
                    failed.append(listed.group(1).split("  #")[0].strip())
        if result.returncode == 0:
            return "passed", []
        return "failed", failed or ["(ctest failed)"]


# ---------------------------------------------------------------- the run

def run_fault(copy, fault, jobs, test_jobs):
    start = time.monotonic()
    path = os.path.join(copy.tree, fault["file"])
    original = open(path, encoding="utf-8").read()
    os.makedirs(copy.logs, exist_ok=True)
    with open(os.path.join(copy.logs, fault["id"] + ".log"), "w", encoding="utf-8") as log:
        if original.count(fault["original"]) != 1:
            return fault, "TEXT MOVED", [], time.monotonic() - start
        try:
            with open(path, "w", encoding="utf-8") as f:
                f.write(original.replace(fault["original"], fault["fault"], 1))
            if not copy.build_targets(fault["targets"], jobs, log):
                status, failed = "BUILD FAILED", []
            else:
                outcome, failed = copy.run_tests(fault["tests"], test_jobs, fault.get("timeout", 120), log)
                status = {"failed": "caught", "passed": "MISSED", "none": "NO TESTS"}[outcome]
        finally:
            with open(path, "w", encoding="utf-8") as f:
                f.write(original)
    return fault, status, failed, time.monotonic() - start


def baseline(copy, faults, jobs, test_jobs):
    """The unchanged copy builds and passes every filtered test, and each
    fault's filter finds a test."""
    targets = sorted({t for fault in faults for t in fault["targets"]})
    os.makedirs(copy.logs, exist_ok=True)
    with open(os.path.join(copy.logs, "baseline.log"), "w", encoding="utf-8") as log:
        if not copy.build_targets(targets, jobs, log):
            return ["(the unchanged copy does not build)"]
        listing = subprocess.run(["ctest", "--test-dir", copy.build, "-N"], stdout=subprocess.PIPE, text=True).stdout
        names = re.findall(r"Test +#\d+: (\S+)", listing)
        # ctest's own expressions take few groups, so the union is one
        # alternative for each test.
        wanted = set()
        for fault in faults:
            found = {name for name in names if re.search(fault["tests"], name)}
            if not found:
                return [f"(no test matches {fault['id']}'s filter {fault['tests']})"]
            wanted |= found
        pattern = "|".join("^" + re.sub(r"([.^$*+?()\[\]|\\])", r"\\\1", name) for name in sorted(wanted))
        outcome, failed = copy.run_tests(pattern, test_jobs, max(f.get("timeout", 120) for f in faults), log)
    return [] if outcome == "passed" else failed or ["(no test matched)"]


def tests_named(failed):
    """The failed tests without their parameters, each once."""
    names = []
    for name in failed:
        suite, dot, test = name.partition(".")
        name = suite + dot + test.split("/")[0]
        if name not in names:
            names.append(name)
    return names


def short(text, width):
    text = " ".join(text.split())
    return text if len(text) <= width else text[: width - 1] + "…"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("ids", nargs="*", help="only these faults")
    parser.add_argument("--check", action="store_true", help="only check that the table still applies")
    parser.add_argument("--head", action="store_true", help="copy the last commit instead of the working tree")
    parser.add_argument("--workers", type=int, default=1, help="copies run side by side (default 1)")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2, help="build jobs in all")
    parser.add_argument("--list", action="store_true", help="print the table and stop")
    args = parser.parse_args()

    faults = load_table()
    problems = table_problems(faults, head_source() if args.check and args.head else ROOT)
    if args.check or problems:
        for problem in problems:
            print(f"mutants: {problem}", file=sys.stderr)
        if not problems:
            print(f"mutants: {len(faults)} faults, each original text found once")
        return 1 if problems else 0
    if args.list:
        for fault in faults:
            print(f"{fault['id']:<28} {fault['file']:<44} {short(fault['breaks'], 80)}")
        return 0
    if args.ids:
        unknown = set(args.ids) - {f["id"] for f in faults}
        if unknown:
            print(f"mutants: no fault named {', '.join(sorted(unknown))}", file=sys.stderr)
            return 2
        faults = [f for f in faults if f["id"] in args.ids]

    began = time.monotonic()
    source = head_source() if args.head else ROOT
    workers = max(1, min(args.workers, len(faults)))
    copies = [Copy(i) for i in range(workers)]
    for copy in copies:
        sync(source, copy.tree)
        if not copy.configure():
            print("mutants: the copy does not configure", file=sys.stderr)
            return 2
    jobs = max(1, args.jobs // workers)
    test_jobs = max(1, min(8, (os.cpu_count() or 2) // workers))

    broken = baseline(copies[0], faults, args.jobs, test_jobs)
    if broken:
        print("mutants: without any fault these tests fail, so no fault could be judged:", file=sys.stderr)
        for name in broken:
            print(f"  {name}", file=sys.stderr)
        print(f"  (log: {os.path.relpath(os.path.join(copies[0].logs, 'baseline.log'), ROOT)})", file=sys.stderr)
        return 2
    print(f"mutants: unchanged copy passes ({time.monotonic() - began:.0f} s); {len(faults)} faults, {workers} at a time",
          flush=True)

    results = {}
    free = list(copies)
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        pending = {}
        queue = list(faults)
        while queue or pending:
            while queue and free:
                copy = free.pop()
                fault = queue.pop(0)
                pending[pool.submit(run_fault, copy, fault, jobs, test_jobs)] = copy
            done, _ = concurrent.futures.wait(pending, return_when=concurrent.futures.FIRST_COMPLETED)
            for future in done:
                free.append(pending.pop(future))
                fault, status, failed, seconds = future.result()
                results[fault["id"]] = (status, tests_named(failed), seconds)
                print(f"  {fault['id']:<30} {status:<12} {seconds:5.1f} s  {short(', '.join(failed), 90)}", flush=True)

    # Every copy ends as its source: the next run's sync finds nothing to do.
    for copy in copies:
        sync(source, copy.tree)

    print()
    print(f"| {'id':<30} | {'file':<44} | {'result':<12} | {'s':>5} | caught by")
    print(f"|{'-' * 32}|{'-' * 46}|{'-' * 14}|{'-' * 7}|{'-' * 30}")
    for fault in faults:
        status, failed, seconds = results[fault["id"]]
        print(f"| {fault['id']:<30} | {fault['file']:<44} | {status:<12} | {seconds:5.1f} | "
              f"{short(', '.join(failed), 100)}")
    missed = [f for f in faults if results[f["id"]][0] != "caught"]
    total = time.monotonic() - began
    print(f"\nmutants: {len(faults) - len(missed)} of {len(faults)} faults caught in {total:.0f} s"
          f" (logs in {os.path.relpath(copies[0].logs, ROOT)}/)")
    for fault in missed:
        print(f"  {results[fault['id']][0]}: {fault['id']} ({fault['file']}): {short(fault['breaks'], 100)}")
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
