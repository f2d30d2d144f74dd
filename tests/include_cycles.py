"""Fails when the program's units include each other in a circle.

A unit is a header and its source file together (src/screen/tones.h and
tones.cc are one unit), so that a circle through the source files counts
as one: A.cc including B.h while B.cc includes A.h. Only the quoted
includes of src/ are followed; the cycle found is printed, unit by unit.

    python3 tests/include_cycles.py [SOURCE_DIR]"""

import os
import re
import sys

_INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def units_of(src):
    """{unit: set of units it includes}, units named by their path under
    src without the extension."""
    graph = {}
    for folder, _, files in os.walk(src):
        for name in files:
            stem, ext = os.path.splitext(name)
            if ext not in (".h", ".cc"):
                continue
            path = os.path.join(folder, name)
            unit = os.path.relpath(os.path.join(folder, stem), src)
            with open(path, encoding="utf-8") as f:
                included = _INCLUDE.findall(f.read())
            edges = graph.setdefault(unit, set())
            for header in included:
                other = os.path.splitext(os.path.normpath(header))[0]
                if other != unit:
                    edges.add(other)
    return graph


def find_cycle(graph):
    """One circle of units as a list (the first unit again at its end), or
    None."""
    state = {}  # unit -> "open" while on the path, "done" once cleared
    path = []

    def visit(unit):
        state[unit] = "open"
        path.append(unit)
        for other in sorted(graph.get(unit, ())):
            if state.get(other) == "open":
                return path[path.index(other):] + [other]
            if other not in state:
                found = visit(other)
                if found:
                    return found
        path.pop()
        state[unit] = "done"
        return None

    for unit in sorted(graph):
        if unit not in state:
            found = visit(unit)
            if found:
                return found
    return None


def main(argv):
    src = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "src")
    graph = units_of(src)
    if not graph:
        print(f"no sources under {src}")
        return 1
    cycle = find_cycle(graph)
    if cycle:
        print("include circle: " + " -> ".join(cycle))
        return 1
    print(f"{len(graph)} units, no include circle")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
