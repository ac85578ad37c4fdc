#!/usr/bin/env python3
"""The layer rule, read from the includes of src/, tests/, tools/, bench/ and fuzz/.

The layers and what each may use are those of src/CMakeLists.txt: a folder's
library and the libraries it links (`vantor_layer(folder deps...)`), and the
console's backends (CONSOLE_BACKENDS), which the console's model may not use.
A file may include, directly or through the headers it includes, only its own
layer and those below it:

  src/F/...                         layer F (a console backend: the backends)
  src/main.cpp, tests/e2e/, bench/,
  tools/screenshot/                 the program: any layer
  tests/unit/F/, tests/screens/F/   layer F, the console's tests the backends too
  fuzz/NAME.cpp                     the library its fuzz_target() links
  tools/vterm_screen/               the console (the library it links)
  tests/support/                    whatever it includes; its users are checked

Each test target of tests/CMakeLists.txt may link only the libraries of its
folder's layer and below. Last, no file may reach back to itself through the
includes, taking a source and its header as one: inside a folder as across
folders, no include may run back up.

  scripts/check-layers.py          exit status 0 when the tree keeps the rule
"""
import os
import re
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
SCANNED = ["src", "tests", "tools", "bench", "fuzz"]
INCLUDE_ROOTS = ["src", "tests", "tools"]
SOURCE = re.compile(r"\.(c|cc|cpp|h|hpp)$")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
PROGRAM = "the program"
BACKENDS = "console backends"


def read(path):
    with open(os.path.join(ROOT, path), encoding="utf-8", errors="replace") as f:
        return f.read()


def cmake_calls(text, command):
    """The arguments of each call of `command` in a CMake text."""
    for match in re.finditer(r"\b%s\(([^)]*)\)" % re.escape(command), text):
        yield match.group(1).split()


def layers():
    """Each layer with the set of layers it may use, itself included."""
    text = read("src/CMakeLists.txt")
    direct = {}
    for args in cmake_calls(text, "vantor_layer"):
        direct[args[0]] = [a[len("vantor_"):] for a in args[1:] if a.startswith("vantor_")]
    direct.setdefault("common", [])
    direct[BACKENDS] = ["console"]

    def closure(layer, seen):
        for below in direct.get(layer, []):
            if below not in seen:
                seen.add(below)
                closure(below, seen)
        return seen

    allowed = {layer: closure(layer, {layer}) for layer in direct}
    allowed[PROGRAM] = set(direct) | {PROGRAM}
    backends = set()
    for args in cmake_calls(text, "set"):
        if args and args[0] == "CONSOLE_BACKENDS":
            backends = {"src/console/%s.cpp" % name for name in args[1:]}
            backends |= {"src/console/%s.h" % name for name in args[1:]}
    return allowed, backends


def library_layer(library):
    name = library[len("vantor_"):] if library.startswith("vantor_") else library
    return {"console_system": BACKENDS, "vterm_screen": "console"}.get(name, name)


def fuzz_layers():
    layer = {}
    for args in cmake_calls(read("fuzz/CMakeLists.txt"), "fuzz_target"):
        if len(args) >= 2 and not args[0].startswith("$"):
            layer["fuzz/%s.cpp" % args[0]] = library_layer(args[1])
    return layer


def layer_of(path, backends, fuzz):
    parts = path.split("/")
    if path in backends:
        return BACKENDS
    if parts[0] == "src":
        return parts[1] if len(parts) > 2 else PROGRAM
    if parts[0] == "tests" and len(parts) > 3 and parts[1] in ("unit", "screens"):
        return BACKENDS if parts[2] == "console" else parts[2]
    if parts[0] == "tests" and parts[1] == "support":
        return None
    if path.startswith("tools/vterm_screen/"):
        return "console"
    if parts[0] == "fuzz":
        return fuzz.get(path, PROGRAM)
    return PROGRAM


def project_files():
    for top in SCANNED:
        for folder, dirs, files in os.walk(os.path.join(ROOT, top)):
            dirs[:] = sorted(d for d in dirs if d not in ("corpus", "fixtures"))
            for name in sorted(files):
                if SOURCE.search(name):
                    yield os.path.relpath(os.path.join(folder, name), ROOT)


def resolve(include, including, known):
    for base in [os.path.dirname(including)] + INCLUDE_ROOTS:
        candidate = os.path.normpath(os.path.join(base, include))
        if candidate in known:
            return candidate
    return None


def room(path):
    """A source and its header are one: `x.cpp` and `x.h` in one folder."""
    return os.path.splitext(path)[0]


def cycles(edges):
    """The groups of rooms that reach each other (Tarjan's strongly connected components)."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for nxt in sorted(edges.get(node, ())):
            if nxt not in index:
                visit(nxt)
                low[node] = min(low[node], low[nxt])
            elif nxt in on_stack:
                low[node] = min(low[node], index[nxt])
        if low[node] == index[node]:
            group = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                group.append(member)
                if member == node:
                    break
            if len(group) > 1:
                found.append(sorted(group))

    sys.setrecursionlimit(10000)
    for node in sorted(edges):
        if node not in index:
            visit(node)
    return found


def main():
    allowed, backends = layers()
    fuzz = fuzz_layers()
    files = list(project_files())
    known = set(files)
    includes = {path: [] for path in files}
    for path in files:
        for include in INCLUDE.findall(read(path)):
            target = resolve(include, path, known)
            if target:
                includes[path].append(target)

    problems = []
    members = {}
    for path in files:
        members.setdefault(room(path), []).append(path)

    def in_src(path):
        return path.startswith("src/")

    # The layers a file reaches through its includes and those of its room
    # (a header brings what its source needs).
    needs = {}

    def needed(path, trail=frozenset()):
        key = room(path)
        if key in needs:
            return needs[key]
        if key in trail:
            return set()
        reached = set()
        for member in members[key]:
            for target in includes[member]:
                if in_src(target):
                    reached.add(layer_of(target, backends, fuzz))
                else:
                    reached |= needed(target, trail | {key})
        needs[key] = reached
        return reached

    for path in files:
        own = layer_of(path, backends, fuzz)
        if own is None:
            continue
        may = allowed.get(own)
        if may is None:
            problems.append("%s: no layer named %s in src/CMakeLists.txt" % (path, own))
            continue
        for target in includes[path]:
            if room(target) == room(path):
                continue
            if in_src(target):
                beyond = {layer_of(target, backends, fuzz)} - may
            else:
                beyond = needed(target) - may
            if beyond:
                problems.append("%s (%s) includes %s, which needs %s" % (path, own, target, ", ".join(sorted(beyond))))

    text = read("tests/CMakeLists.txt")
    for match in re.finditer(r"\bvantor_test\((\w+)\s+SOURCES\s+([^\s)]+)[^)]*?LIBS\s+([^)]*)\)", text):
        name, sources, libraries = match.group(1), match.group(2), match.group(3).split()
        parts = sources.split("/")
        if parts[0] not in ("unit", "screens"):
            continue
        own = BACKENDS if parts[1] == "console" else parts[1]
        for library in libraries:
            if library.startswith("vantor_") and library_layer(library) not in allowed[own]:
                problems.append("tests/CMakeLists.txt: %s (%s) links %s" % (name, own, library))

    edges = {}
    for path, targets in includes.items():
        for target in targets:
            if room(target) != room(path):
                edges.setdefault(room(path), set()).add(room(target))
    for group in cycles(edges):
        problems.append("these include each other, so one include runs back up: " + ", ".join(group))

    for problem in problems:
        print("layers: " + problem, file=sys.stderr)
    if problems:
        return 1
    print("layers: %d files, every include keeps to the layers" % len(files))
    return 0


if __name__ == "__main__":
    sys.exit(main())
