"""Mutation testing of the native sources (run by ./dev mutate).

Plants one small fault at a time in a scratch copy of the tree, using the
rules of tools/mutate.rules applied by universalmutator's engine, builds the
release variant of each mutant and runs the tests on it: for a mutant of the
core, its native tests first, built before the rest; then pytest stopping at
the first failure, with the test that last killed a mutant of the same file
first, each test under a time limit of its own and the whole under one more
(the bench's own smoke test is left out, see LEFT_OUT_TESTS). A mutant that
the suite passes and that tools/mutants-equivalent.txt does not list is tried
again in a build with AddressSanitizer and UBSan: one of the core by the
native tests, one of the binding by the whole suite too, with the sanitizer
runtime preloaded as ./dev check sanitizers runs it. Undefined behaviour that
the release build happens to mask (a shift by 64, a read past a buffer or a
table) is a fault that stage reports. Each build runs under a time limit and
a cap on its compilers' memory. A mutant is
  killed          a test failed, crashed or ran out of time, or a sanitizer
                  reported a fault;
  survived        the whole suite passed;
  equivalent      it compiles to the same code as the original (found here);
                  or it survived and tools/mutants-equivalent.txt says why no
                  input can tell it from the original; or that list names the
                  function (or table) it lies in as code whose mutants change
                  only speed or memory, such as a reservation hint: such code
                  is left out, its mutants neither built nor run;
  not compiled    the build failed;
  not run         its code runs only on a processor with features this one
                  lacks (the AVX-512 or the AVX2 kernel), so no test here could
                  catch it.
Each worker has its own copy of the tree and build directory under
build/mutate/, so the working tree is never touched.
"""

import argparse
import concurrent.futures
import contextlib
import dataclasses
import datetime
import fcntl
import hashlib
import io
import json
import os
import pathlib
import queue
import re
import shutil
import signal
import subprocess
import sys
import threading
import time
import xml.etree.ElementTree as ElementTree

REPO = pathlib.Path(__file__).resolve().parent.parent
RULES = REPO / "tools" / "mutate.rules"
EQUIVALENT_LIST = REPO / "tools" / "mutants-equivalent.txt"
SCRATCH = REPO / "build" / "mutate"
SNAPSHOT = SCRATCH / "source"  # the tree as the run found it: what mutants are made from
REPORT = REPO / "docs" / "mutation.md"
# What a worker's copy of the tree leaves out: version control, builds, caches, built modules.
NOT_COPIED = shutil.ignore_patterns(".git", "build", "dist", "__pycache__", ".hypothesis", ".pytest_cache", "*.so")
NATIVE_TESTS = ("core_test", "core_bounds_test")  # as ./dev test runs them, before pytest
MODULES = ("_native", "_layout")  # the package's extension modules
MODULE_FILES = tuple(f"{module}.*.so" for module in MODULES)
CORE = "src/core/"  # the only sources the native tests are built from
# Every mutant's build has this identity, not its sources' hash, so that one that compiles to the
# code of the original builds the same files.
FIXED_BUILD_ID = "mutant"
# The address space each compiler of a mutant may take: over ten times the most that the compile
# of one file here takes (260 MiB resident).
BUILD_MEMORY = 3 << 30
# Test files a mutant is not run by: the bench's own machinery on tiny workloads, half the suite's
# time, whose every check of the module's answers another test makes too (in the run over all of
# src/ at d84cb2b it killed no mutant that the rest of the suite let through).
LEFT_OUT_TESTS = ("test_bench_smoke.py",)
# Sources whose code only runs where the processor has these features (/proc/cpuinfo's names).
NEEDS_FEATURES = {"src/core/wildcard_avx512.cpp": ("avx512f", "avx512bw", "avx512vbmi", "avx512_vbmi2", "bmi1",
                                                   "bmi2", "popcnt"),
                  "src/core/wildcard_avx2.cpp": ("avx2", "bmi1", "bmi2", "popcnt"),
                  "src/core/search_avx512.cpp": ("avx2", "avx512f", "avx512bw"),
                  "src/core/search_avx2.cpp": ("avx2",)}


@dataclasses.dataclass(frozen=True)
class Mutant:
    path: str  # relative to the tree
    line: int
    original: str  # the line as it is, without its newline
    mutated: str  # the line as the mutant has it
    occurrence: int = 1  # which of the file's lines with this text it is, counted from 1

    def key(self):
        return (self.path, self.original.strip(), self.mutated.strip())

    def change(self):
        """The changed words with one word around them: "count <= size_  ->  count < size_"."""
        a, b = self.original.strip(), self.mutated.strip()
        prefix = len(os.path.commonprefix([a, b]))
        suffix = len(os.path.commonprefix([a[prefix:][::-1], b[prefix:][::-1]]))
        before = a.rfind(" ", 0, prefix)
        start = a.rfind(" ", 0, before) + 1 if before > 0 else 0
        after = a.find(" ", len(a) - suffix)
        after = a.find(" ", after + 1) if after >= 0 else -1
        cut = len(a) - after if after >= 0 else 0
        return f"{a[start:len(a) - cut]}  ->  {b[start:len(b) - cut]}"


@dataclasses.dataclass
class Outcome:
    status: str  # killed, survived, equivalent, not compiled
    detail: str = ""  # what killed it, or why it is equivalent
    seconds: float = 0.0


def generate(path):
    """Every mutant of one source file, in line order, as the rules produce them."""
    from universalmutator import mutator  # only ./dev mutate's environment has it

    lines = (SNAPSHOT / path).read_text().splitlines(keepends=True)
    with contextlib.redirect_stdout(io.StringIO()):  # the engine reports as it goes
        found = mutator.mutants_regexp(lines, ruleFiles=[str(RULES)], ignorePatterns=[], ignoreStringOnly=True)
    stripped = [line.strip() for line in lines]
    return [Mutant(path, n, lines[n - 1].rstrip("\n"), text.rstrip("\n"), stripped[:n].count(stripped[n - 1]))
            for n, text, _, _ in found]


# Names that an entry's pattern can meet where no definition is: keywords before a call or a parenthesis.
NOT_A_DEFINITION = {"return", "else", "case", "new", "delete", "throw", "if", "for", "while", "switch", "sizeof",
                    "alignas", "decltype", "static_assert", "catch"}


def code_only(text):
    """C++ source with its comments, string and character literals and preprocessor lines blanked (line breaks
    kept), so that the brackets left are the code's own."""
    pattern = r"""^[ \t]*#[^\n]*|//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|'(?:\\.|[^'\\\n])*'"""
    return re.sub(pattern, lambda m: re.sub(r"[^\n]", " ", m.group()), text, flags=re.DOTALL | re.MULTILINE)


def past_bracket(code, at):
    """The index past the bracket that closes the one at code[at]."""
    depth = 0
    for i in range(at, len(code)):
        if code[i] in "([{":
            depth += 1
        elif code[i] in ")]}":
            depth -= 1
            if depth == 0:
                return i + 1
    return len(code)


def definitions(text, name):
    """The lines (first, last, counted from 1) of each definition of `name` in C++ source `text`: a function's,
    from its return type to its closing brace; a class's or struct's; a variable's, to the end of its
    initializer. Every overload counts."""
    code = code_only(text)
    found = []
    pattern = rf"(?<![\w.>])(?:\w+::)*{re.escape(name)}\s*(\(|=(?!=)|\{{)|\b(?:class|struct)\b[^;{{}}]*?\b{re.escape(name)}\b[^;{{]*(\{{)"
    for match in re.finditer(pattern, code):
        start = max(code.rfind(c, 0, match.start()) for c in ";{}") + 1
        prefix = re.sub(r"\[\[.*?\]\]", " ", code[start:match.start()])  # attributes may hold parentheses
        words = prefix.split()
        if not re.fullmatch(r"[\w\s:<>,*&~]*", prefix) or (words and words[-1] in NOT_A_DEFINITION):
            continue
        i = match.start(match.lastindex)
        if match.lastindex == 2 or code[i] == "{":  # a class, or a variable initialized in braces
            if match.lastindex == 1 and not words:
                continue
            end = past_bracket(code, i)
        elif code[i] == "=":  # a variable, unless an assignment (no type before the name)
            if not words:
                continue
            while i < len(code) and code[i] != ";":
                i = past_bracket(code, i) if code[i] in "([{" else i + 1
            end = i
        else:  # a function: its body follows the parameters (and qualifiers, an initializer list)
            i = past_bracket(code, i)
            while i < len(code) and code[i] not in "{;":
                i = past_bracket(code, i) if code[i] in "([" else i + 1
            if i >= len(code) or code[i] == ";":
                continue  # a declaration, or a call
            end = past_bracket(code, i)
        first = start + len(code[start:match.start()]) - len(code[start:match.start()].lstrip())
        found.append((code.count("\n", 0, first) + 1, code.count("\n", 0, end - 1) + 1))
    return found


def read_equivalent_list():
    """The entries of tools/mutants-equivalent.txt: blocks of "path: reason", then either pairs of "- line"
    (or "-N line" for only the Nth line of the file with that text) and "+ line", or one line "in NAME" for
    every mutant in NAME's definitions. Returns ({(path, original, mutated): {occurrence or None: reason}},
    {(path, name): reason})."""
    lines_listed, definitions_listed = {}, {}
    for block in EQUIVALENT_LIST.read_text().split("\n\n"):
        lines = [line for line in block.splitlines() if line.strip() and not line.startswith("#")]
        if not lines:
            continue
        pairs = lines[1:]
        whole = len(pairs) == 1 and re.fullmatch(r"in \w+", pairs[0])
        if ": " not in lines[0] or not whole and (not pairs or len(pairs) % 2 or not all(
                re.match(r"-\d* ", a) and b.startswith("+ ") for a, b in zip(pairs[::2], pairs[1::2]))):
            sys.exit(f"{EQUIVALENT_LIST.name}: an entry is 'path: reason', then pairs of '- line' and '+ line', "
                     f"or one line 'in NAME':\n{block}")
        path, reason = lines[0].split(": ", 1)
        if whole:
            definitions_listed[(path, pairs[0][3:])] = reason
            continue
        for original, mutated in zip(pairs[::2], pairs[1::2]):
            selector, text = original.split(" ", 1)
            occurrence = int(selector[1:]) if selector[1:] else None
            lines_listed.setdefault((path, text.strip(), mutated[2:].strip()), {})[occurrence] = reason
    return lines_listed, definitions_listed


def listed_definitions(definitions_listed):
    """{path: [(first, last, name, reason)]} of the definitions listed, as the snapshot has them; a name
    that no longer has a definition in its file ends the run."""
    ranges, missing = {}, []
    for (path, name), reason in definitions_listed.items():
        source = SNAPSHOT / path
        found = definitions(source.read_text(), name) if source.exists() else []
        if not found:
            missing.append(f"{path}: {name}")
        ranges.setdefault(path, []).extend((first, last, name, reason) for first, last in found)
    if missing:
        sys.exit(f"{EQUIVALENT_LIST.name} names definitions that are not there: " + ", ".join(missing))
    return ranges


def missing_features(path):
    """The features that `path`'s code needs and this processor lacks."""
    needed = NEEDS_FEATURES.get(path, ())
    if not needed:
        return []
    with open("/proc/cpuinfo") as info:
        flags = next((line.split(":", 1)[1].split() for line in info if line.startswith("flags")), [])
    return [f for f in needed if f not in flags]


def sanitizer_report(output, code):
    """The first line of what a sanitizer reported, else of the output."""
    reports = [line for line in output.splitlines() if "runtime error" in line or "ERROR:" in line]
    return (reports or output.strip().splitlines() or [f"exit status {code}"])[0]


def failing_test(node_id):
    """"tests/test_x.py::name" of a pytest node id, without its parameters and class."""
    path, _, rest = node_id.strip().partition("::")
    return f"{path}::{rest.split('[', 1)[0].split('::')[-1]}" if rest else None


def run(command, cwd, timeout, env=None):
    """(returncode or None on timeout, output); a command that runs out of time is killed with its children,
    and what it leaves behind (the child of a test that the per-test watchdog ended) is killed when it ends."""
    with subprocess.Popen(command, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          stdin=subprocess.DEVNULL, start_new_session=True, text=True, errors="replace") as process:
        try:
            output, _ = process.communicate(timeout=timeout)
            code = process.returncode
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            output, _ = process.communicate()
            code = None
        with contextlib.suppress(ProcessLookupError):
            os.killpg(process.pid, signal.SIGKILL)
        return code, output


def build_command(directory, targets, jobs):
    """The build of `targets`, each compiler held to BUILD_MEMORY: a mutant that sends a compile-time loop
    round for ever fails to build, rather than taking the memory of every other worker's build."""
    return ["prlimit", f"--as={BUILD_MEMORY}", "--", "cmake", "--build", directory, "--target", *targets,
            "-j", str(jobs)]


class Worker:
    """One scratch copy of the tree with its own release build."""

    def __init__(self, index, python, build_jobs):
        self.home = SCRATCH / f"worker-{index}"
        self.tree = self.home / "tree"
        self.build = self.home / "build"
        self.python = python
        self.build_jobs = build_jobs
        self.sanitized = self.home / "build-sanitized"  # configured when a core mutant first needs it
        self.mutated = None  # the file of the tree that holds a mutant now
        self.env = dict(os.environ, PYTHONPATH=f"{self.tree}{os.pathsep}{self.tree / 'tools'}",
                        PYTHONDONTWRITEBYTECODE="1")

    def prepare(self):
        shutil.rmtree(self.home, ignore_errors=True)
        shutil.copytree(SNAPSHOT, self.tree)
        interpreter = shutil.which(self.python)
        code, output = run(["cmake", "-S", self.tree, "-B", self.build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                            "-DTOLVERN_NATIVE_TESTS=ON", f"-DTOLVERN_FIXED_BUILD_ID={FIXED_BUILD_ID}",
                            f"-DTOLVERN_OUTPUT_DIR={self.tree}", f"-DPython_EXECUTABLE={interpreter}"], self.home, 600)
        if code != 0:
            sys.exit(f"configuring {self.build} failed:\n{output}")
        if not self.compile(600, [*NATIVE_TESTS, *MODULES]):
            sys.exit(f"the unmutated tree does not build:\n{self.last_output}")
        self.baseline = {core: self.fingerprint(core) for core in (True, False)}

    def compile(self, timeout, targets):
        code, self.last_output = run(build_command(self.build, targets, self.build_jobs), self.home, timeout)
        return code == 0

    def test_sanitized(self, limits, build_limit, test_files, whole_suite):
        """None when the sanitized build passes the native tests (and, with `whole_suite`, the test suite
        with the sanitizer runtime preloaded into the interpreter, as ./dev check sanitizers runs it), else
        what failed."""
        stage = self.home / "stage"
        if not (self.sanitized / "CMakeCache.txt").exists():
            code, output = run(["cmake", "-S", self.tree, "-B", self.sanitized, "-G", "Ninja",
                                "-DCMAKE_BUILD_TYPE=Debug", "-DCMAKE_CXX_COMPILER=clang++-21", "-DTOLVERN_SANITIZE=ON",
                                "-DTOLVERN_NATIVE_TESTS=ON", f"-DTOLVERN_FIXED_BUILD_ID={FIXED_BUILD_ID}",
                                f"-DTOLVERN_OUTPUT_DIR={stage}",
                                f"-DPython_EXECUTABLE={shutil.which(self.python)}"], self.home, 600)
            if code != 0:
                sys.exit(f"configuring {self.sanitized} failed:\n{output}")
        targets = [*NATIVE_TESTS, *MODULES] if whole_suite else list(NATIVE_TESTS)
        code, output = run(build_command(self.sanitized, targets, self.build_jobs), self.home, 4 * build_limit)
        if code != 0:
            sys.exit(f"a mutant that the release build compiles fails to build sanitized:\n{output}")
        for native in NATIVE_TESTS:
            code, output = run([self.sanitized / native], self.tree, 10 * limits["core"])
            if code is None:
                return f"{native}, sanitized: time limit"
            if code != 0:
                return f"{native}, sanitized: " + sanitizer_report(output, code)
        if not whole_suite:
            return None
        for part in ("*.py", "*.pyi", "py.typed"):  # the package's own files beside the sanitized module
            for source in (self.tree / "tolvern_fast").glob(part):
                shutil.copy(source, stage / "tolvern_fast")
        runtime = subprocess.run(["clang++-21", "-print-file-name=libclang_rt.asan-x86_64.so"],
                                 capture_output=True, text=True, check=True).stdout.strip()
        env = dict(self.env, LD_PRELOAD=runtime, PYTHONMALLOC="malloc", PYTHONPATH=os.pathsep.join(map(str, (stage, self.tree, self.tree / "tools"))),
                   TOLVERN_SANITIZED="1", ASAN_OPTIONS="detect_leaks=1:halt_on_error=1",
                   LSAN_OPTIONS=f"suppressions={self.tree / 'tools' / 'lsan.supp'}:print_suppressions=0",
                   UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1")
        shutil.rmtree(self.tree / ".hypothesis", ignore_errors=True)
        code, output = run([self.python, "-P", "-m", "pytest", "-x", "-q", "--tb=no", "-p", "no:cacheprovider",
                            "-p", "mutate_pytest", *test_files], self.tree, 4 * limits["suite"], env)
        if code is None:
            return "pytest, sanitized: time limit"
        return None if code == 0 else "pytest, sanitized: " + sanitizer_report(output, code)

    def fingerprint(self, core=True):
        """A digest of what a mutant builds: the native tests only for the core's, which alone they hold."""
        digest = hashlib.sha256()
        for pattern in (*MODULE_FILES, *NATIVE_TESTS) if core else MODULE_FILES:
            for artifact in sorted(self.build.glob(pattern)):
                digest.update(artifact.read_bytes())
        return digest.hexdigest()

    def apply(self, mutant):
        if self.mutated is not None and self.mutated != mutant.path:
            shutil.copyfile(SNAPSHOT / self.mutated, self.tree / self.mutated)
        lines = (SNAPSHOT / mutant.path).read_text().splitlines(keepends=True)
        lines[mutant.line - 1] = mutant.mutated + "\n"
        (self.tree / mutant.path).write_text("".join(lines))
        self.mutated = mutant.path

    def test_native(self, limit):
        """None when the native tests pass, else what failed. They take a second or two, so `limit`
        leaves room enough for a loaded machine: a test that runs out of it is not run again."""
        for native in NATIVE_TESTS:
            code, output = run([self.build / native], self.tree, limit)
            if code is None:
                return f"{native}: time limit"
            if code != 0:
                return f"{native}: " + (output.strip().splitlines() or [f"exit status {code}"])[0]
        return None

    def test(self, limits, test_files, junit=None, first=None, watchdog=None):
        """None when the test suite passes, else (what failed, the test that failed or None). `first` is a
        test to run before the others, `watchdog` the file of time limits per test (see mutate_pytest)."""
        shutil.rmtree(self.tree / ".hypothesis", ignore_errors=True)
        command = [self.python, "-m", "pytest", "-x", "-q", "--tb=no", "-rfE", "-p", "no:cacheprovider",
                   "-p", "mutate_pytest", *test_files]
        if junit:
            command.append(f"--junitxml={junit}")
        env = dict(self.env)
        if first:
            env["TOLVERN_MUTATE_FIRST"] = first
        log = self.home / "watchdog.log"
        log.unlink(missing_ok=True)
        if watchdog:
            env.update(TOLVERN_MUTATE_LIMITS=str(watchdog), TOLVERN_MUTATE_WATCHDOG_LOG=str(log))
        code, output = run(command, self.tree, limits["suite"], env)
        if code is None:
            return "pytest: time limit", None
        if code == 0:
            return None
        if watchdog and log.exists() and "Timeout (" in (ran_long := log.read_text()):
            test = ran_long.split(" ran past ", 1)[0]
            return "pytest: " + ran_long.splitlines()[0], failing_test(test)
        lines = output.splitlines()
        failed = [line for line in lines if line.startswith(("FAILED", "ERROR", "Fatal Python error"))]
        if failed and failed[0].startswith(("FAILED", "ERROR")):
            return "pytest: " + failed[0], failing_test(failed[0].split(" ", 1)[1].split(" - ", 1)[0])
        # A crash: the outermost frame of a test file in faulthandler's report is the test's.
        frames = re.findall(r'File "[^"]*/(tests/test_\w+\.py)", line \d+ in (\w+)', output)
        return ("pytest: " + (failed[0] if failed else f"exit status {code}"),
                "::".join(frames[-1]) if frames else None)


class Campaign:
    def __init__(self, args):
        self.args = args
        self.equivalent, definitions_listed = read_equivalent_list()
        self.definitions = listed_definitions(definitions_listed)
        self.results = {}  # Mutant -> Outcome
        self.by_fingerprint = {}  # release code of a mutant the suite killed -> its outcome
        self.killers = {}  # source file -> the test file that last killed one of its mutants
        self.lock = threading.Lock()

    def baseline(self, worker):
        """Runs the suite on the unmutated tree: it must pass; its timings set the limits and the order of files."""
        files = sorted(str(p.relative_to(worker.tree)) for p in (worker.tree / "tests").glob("test_*.py")
                       if p.name not in LEFT_OUT_TESTS)
        junit = worker.home / "baseline.xml"
        start = time.monotonic()
        if failed := worker.test_native(600):
            sys.exit(f"the native tests fail on the unmutated tree: {failed}")
        core_seconds = time.monotonic() - start
        failed = worker.test({"suite": 1800}, files, junit)
        suite_seconds = time.monotonic() - start
        if failed:
            sys.exit(f"the suite fails on the unmutated tree: {failed[0]}")
        per_file, per_test = {f: 0.0 for f in files}, {}
        for case in ElementTree.parse(junit).iter("testcase"):
            parts = case.get("classname", "").split(".")  # tests.test_x[.Class] -> tests/test_x.py
            file = "/".join(parts[:2]) + ".py"
            seconds = float(case.get("time", 0))
            per_file[file] = per_file.get(file, 0.0) + seconds
            per_test["::".join([file, *parts[2:], case.get("name", "")])] = seconds
        # The quickest files first, so that a mutant that one of them kills is killed soon.
        self.test_files = sorted(files, key=lambda f: per_file.get(f, 0.0))
        self.limits = {"core": max(30.0, 10 * core_seconds), "suite": max(60.0, 4 * suite_seconds)}
        # Each test may take ten times as long as here, and a minute at least, on a machine that
        # runs a mutant on every core: a mutant that makes one hang is killed when that is up.
        self.test_limits = SCRATCH / "test-limits.json"
        least = 60.0
        self.test_limits.write_text(json.dumps(
            {"default": least, "limits": {test: max(least, 10 * seconds) for test, seconds in per_test.items()}}))
        # The sanitized suite runs in file-name order, as ./dev check sanitizers runs it (less
        # the files left out), the one known to pass: in others the interpreter can leave
        # objects of its own unfreed at exit (two floats, when test_reads.py ran before
        # test_bench_smoke.py), which would count every survivor that reaches it as killed.
        # It must pass here first.
        self.sanitized_files = files
        failed = worker.test_sanitized(self.limits, self.args.build_limit, files, True)
        if failed:
            sys.exit(f"the sanitized suite fails on the unmutated tree: {failed}")

    def examine(self, worker, mutant):
        if missing := missing_features(mutant.path):
            return Outcome("not run", "this processor lacks " + " ".join(missing))
        if definition := self.listed_definition(mutant):
            return Outcome("equivalent", f"in {definition[0]}, listed: {definition[1]} (left out)")
        start = time.monotonic()
        core = mutant.path.startswith(CORE)
        worker.apply(mutant)
        # The core's native tests are built and run first: most of its mutants end there, before
        # the binding and the modules are built.
        if core:
            if not worker.compile(self.args.build_limit, NATIVE_TESTS):
                return Outcome("not compiled", seconds=time.monotonic() - start)
            if failed := worker.test_native(self.limits["core"]):
                return Outcome("killed", failed, time.monotonic() - start)
        if not worker.compile(self.args.build_limit, MODULES):
            return Outcome("not compiled", seconds=time.monotonic() - start)
        code = worker.fingerprint(core)
        if code == worker.baseline[core]:
            return Outcome("equivalent", "compiles to the same code", time.monotonic() - start)
        with self.lock:
            seen = self.by_fingerprint.get(code)
        if seen is not None:
            return dataclasses.replace(seen, detail=seen.detail + " (same code as another mutant)",
                                       seconds=time.monotonic() - start)
        test_files, first = self.killer_first(mutant)
        failed = worker.test(self.limits, test_files, first=first, watchdog=self.test_limits)
        if failed and failed[0].endswith("time limit"):
            # Once more with three times the time, so that a busy machine does not pass for a hang.
            failed = worker.test({name: 3 * limit for name, limit in self.limits.items()}, test_files,
                                 first=first, watchdog=self.test_limits)
        if failed:
            # What the release build does, any mutant that compiles to it does: its kill is theirs.
            outcome = Outcome("killed", failed[0], time.monotonic() - start)
            with self.lock:
                self.by_fingerprint[code] = outcome
                if failed[1]:
                    self.killers[mutant.path] = failed[1]
            return outcome
        # Undefined behaviour that the release build masks: the core's by its native tests, the
        # binding's by the suite. The sanitized build is of this mutant's own source, so what it
        # finds is not shared. A mutant listed as equivalent has had its reason judged, and its
        # sanitized run with it.
        failed = None
        if not self.listed_line(mutant):
            failed = worker.test_sanitized(self.limits, self.args.build_limit, self.sanitized_files, not core)
        return Outcome("killed" if failed else "survived", failed or "", time.monotonic() - start)

    def killer_first(self, mutant):
        """(the suite's files, the test to run first): the test that last killed a mutant of the same
        source, and its file, first: the next mutant of a file is most often killed by the same test."""
        with self.lock:
            killer = self.killers.get(mutant.path)
        if killer is None:
            return self.test_files, None
        file = killer.split("::")[0]
        return [file, *(f for f in self.test_files if f != file)], killer

    def listed_line(self, mutant):
        """The reason the list gives for this mutant of its line, or None."""
        listed = self.equivalent.get(mutant.key(), {})
        return listed.get(mutant.occurrence, listed.get(None))

    def listed_definition(self, mutant):
        """(name, reason) of the innermost listed definition that holds the mutant's line, or None."""
        holding = [(last - first, name, reason) for first, last, name, reason in self.definitions.get(mutant.path, ())
                   if first <= mutant.line <= last]
        return min(holding)[1:] if holding else None

    def record(self, mutant, outcome):
        reason = self.listed_line(mutant)
        if outcome.status == "survived" and reason is not None:
            outcome = Outcome("equivalent", "listed: " + reason, outcome.seconds)
        elif reason is not None and outcome.status not in ("not run", "equivalent"):
            # A listed line's mutant that a test tells apart: its reason is wrong.
            outcome.detail += " (but listed as equivalent)"
        with self.lock:
            self.results[mutant] = outcome
            with open(SCRATCH / "progress.jsonl", "a") as progress:  # for a look at a run under way
                progress.write(json.dumps(dict(dataclasses.asdict(mutant), **dataclasses.asdict(outcome))) + "\n")
            if len(self.results) % 100 == 0:
                print(f"[mutate] {len(self.results)} of {self.total} mutants", file=sys.stderr, flush=True)

    def run(self, mutants):
        self.total = len(mutants)
        (SCRATCH / "progress.jsonl").unlink(missing_ok=True)
        workers = [Worker(i, self.args.python, self.args.build_jobs) for i in range(min(self.args.jobs, len(mutants)) or 1)]
        print(f"[mutate] {len(mutants)} mutants; preparing {len(workers)} scratch copies under "
              f"{SCRATCH.relative_to(REPO)}", file=sys.stderr, flush=True)
        with concurrent.futures.ThreadPoolExecutor(len(workers)) as pool:
            list(pool.map(Worker.prepare, workers))
        self.baseline(workers[0])
        print(f"[mutate] suite on the unmutated tree passes; limits {self.limits['core']:.0f}s (each native test), "
              f"{self.limits['suite']:.0f}s (pytest)", file=sys.stderr, flush=True)
        pending = queue.Queue()
        for mutant in mutants:  # in file order: a worker rebuilds the least when it stays in one file
            pending.put(mutant)

        def work(worker):
            while True:
                try:
                    mutant = pending.get_nowait()
                except queue.Empty:
                    return
                self.record(mutant, self.examine(worker, mutant))

        with concurrent.futures.ThreadPoolExecutor(len(workers)) as pool:
            for future in [pool.submit(work, w) for w in workers]:
                future.result()


def summary_counts(outcomes):
    counts = {"killed": 0, "survived": 0, "equivalent": 0, "not compiled": 0, "not run": 0}
    for outcome in outcomes:
        counts[outcome.status] += 1
    return counts


def write_report(destination, campaign, files, started, seconds, commit, whole):
    results = campaign.results
    rows = []
    for path in files:
        counts = summary_counts(o for m, o in results.items() if m.path == path)
        rows.append(f"| `{path}` | {sum(counts.values())} | {counts['killed']} | {counts['survived']} | "
                    f"{counts['equivalent']} | {counts['not compiled']} | {counts['not run']} |")
    totals = summary_counts(results.values())
    same_code = sum(1 for o in results.values() if o.detail == "compiles to the same code")
    in_definitions = sum(1 for o in results.values() if o.status == "equivalent" and o.detail.startswith("in "))
    not_run = [f"`{path}` (this processor lacks {' '.join(missing)})" for path in files
               if (missing := missing_features(path))]
    survivors = sorted((m for m, o in results.items() if o.status == "survived"), key=lambda m: (m.path, m.line))
    lines = [
        "# Mutation testing",
        "",
        "`./dev mutate` plants one fault at a time in `src/` (the rules of `tools/mutate.rules`),",
        "builds each mutant and runs the test suite on it; `tools/mutate.py` says what each outcome means.",
        "",
        f"{'Last full run' if whole else 'Run over some files'}: {started:%Y-%m-%d %H:%M} UTC, commit {commit}, "
        f"{campaign.args.python}, {campaign.args.jobs} jobs, {seconds / 60:.0f} minutes.",
        "",
        "| File | Mutants | Killed | Survived | Equivalent | Not compiled | Not run here |",
        "|---|---:|---:|---:|---:|---:|---:|",
        *rows,
        f"| **all** | **{len(results)}** | **{totals['killed']}** | **{totals['survived']}** | "
        f"**{totals['equivalent']}** | **{totals['not compiled']}** | **{totals['not run']}** |",
        "",
        f"Of the equivalent mutants, {same_code} compile to the same code as the original, {in_definitions} lie in "
        "code whose mutants change only speed or memory (left out: neither built nor run) and "
        f"{totals['equivalent'] - same_code - in_definitions} are true equivalents; `tools/mutants-equivalent.txt` names that code and lists those mutants, each "
        "with its reason.",
        "",
    ]
    if not_run:
        lines += ["Not run: the mutants of " + ", ".join(not_run) + ", which no test here can catch.", ""]
    if survivors:
        lines += ["Survivors:", ""] + [f"- `{m.path}:{m.line}`: `{m.change()}`" for m in survivors] + [""]
    destination.write_text("\n".join(lines))


def print_unused_entries(campaign, files, mutants):
    """The line entries of the files run that match no mutant, and those in code listed whole."""
    generated = {m.key(): m for m in mutants}
    for key in sorted(k for k in campaign.equivalent if k[0] in files):
        path, original, mutated = key
        if key not in generated:
            print(f"UNUSED ENTRY {path}: '{original}' -> '{mutated}' is no longer a mutant")
        elif definition := campaign.listed_definition(generated[key]):
            print(f"UNUSED ENTRY {path}: '{original}' -> '{mutated}' lies in {definition[0]}, listed whole")


def parser():
    parser = argparse.ArgumentParser(prog="./dev mutate", description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--files", nargs="+", metavar="PATH", help="only these source files (default: all of src/)")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1,
                        help="mutants built and tested at once (default: one per core)")
    parser.add_argument("--build-jobs", type=int, default=2, help="compiler processes per mutant (default 2)")
    parser.add_argument("--build-limit", type=float, default=180,
                        help="seconds a mutant's release build may take (its sanitized build, four times as long: "
                             "the first builds the whole tree)")
    parser.add_argument("--list", action="store_true", help="print the mutants without running them")
    parser.add_argument("--python", default="python3.14", help=argparse.SUPPRESS)
    parser.add_argument("--commit", default="(unknown)", help=argparse.SUPPRESS)
    return parser


def main():
    args = parser().parse_args()

    SCRATCH.mkdir(parents=True, exist_ok=True)
    lock = open(SCRATCH / ".lock", "w")
    try:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        sys.exit(f"another ./dev mutate is using {SCRATCH.relative_to(REPO)}")
    shutil.rmtree(SNAPSHOT, ignore_errors=True)
    shutil.copytree(REPO, SNAPSHOT, ignore=NOT_COPIED)
    every_file = sorted(str(p.relative_to(SNAPSHOT)) for p in (SNAPSHOT / "src").rglob("*") if p.suffix in (".cpp", ".hpp"))
    files = every_file
    if args.files:
        files = [str((pathlib.Path.cwd() / f).resolve().relative_to(REPO)) for f in args.files]
        unknown = [f for f in files if f not in every_file]
        if unknown:
            sys.exit(f"not a source file under src/: {' '.join(unknown)}")
    mutants = [m for path in files for m in generate(path)]
    for path in files:
        if missing := missing_features(path):
            print(f"[mutate] the mutants of {path} are not run: its code needs {' '.join(missing)}, "
                  "which this processor lacks", file=sys.stderr)
    campaign = Campaign(args)
    if args.list:
        for m in mutants:
            note = ("  (left out: only speed or memory)" if campaign.listed_definition(m) is not None else
                    "  (listed as equivalent)" if campaign.listed_line(m) is not None else "")
            print(f"{m.path}:{m.line}: {m.change()}{note}")
        print_unused_entries(campaign, files, mutants)
        return 0

    started = datetime.datetime.now(datetime.UTC)
    clock = time.monotonic()
    campaign.run(mutants)
    seconds = time.monotonic() - clock

    (SCRATCH / "results.json").write_text(json.dumps(
        [dict(dataclasses.asdict(m), **dataclasses.asdict(o)) for m, o in campaign.results.items()], indent=1))
    for m, o in sorted(campaign.results.items(), key=lambda item: (item[0].path, item[0].line)):
        if o.status == "survived":
            print(f"SURVIVED {m.path}:{m.line}: {m.change()}")
        elif o.detail.endswith("(but listed as equivalent)"):
            print(f"LISTED AS EQUIVALENT BUT {o.status.upper()} {m.path}:{m.line}: {m.change()}")
    print_unused_entries(campaign, files, mutants)
    counts = summary_counts(campaign.results.values())
    timed_out = sum(1 for o in campaign.results.values() if o.detail.endswith("time limit"))
    print(f"mutants: {len(mutants)}; killed {counts['killed']} ({timed_out} by the time limit), "
          f"survived {counts['survived']}, equivalent {counts['equivalent']}, "
          f"not compiled {counts['not compiled']}, not run here {counts['not run']} ({seconds / 60:.1f} minutes)",
          flush=True)
    # Only a run over all of src/ replaces the table in docs/.
    report = SCRATCH / "report.md" if args.files else REPORT
    write_report(report, campaign, files, started, seconds, args.commit, whole=not args.files)
    print(f"[mutate] the table is in {report.relative_to(REPO)}", file=sys.stderr)
    return 1 if counts["survived"] else 0


if __name__ == "__main__":
    sys.exit(main())
