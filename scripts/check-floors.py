#!/usr/bin/env python3
"""Checks the include rules between the folders of a source tree.

  check-floors.py SRC_DIR [--top FOLDER ...]

Each folder directly under SRC_DIR is one module; a quoted include is resolved against the
including file's folder, then against SRC_DIR (anything else is outside the tree). Fails when
  - the modules include each other in a loop (each loop is printed as folder paths, with the
    includes that make each step of it), or
  - a module that is not a --top folder includes a --top folder (files directly in SRC_DIR
    stand above every module and may include any of them).
"""

import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".cxx", ".inl")
ROOT = "."  # files directly in SRC_DIR


def module_of(rel_path):
    parts = rel_path.split("/")
    return parts[0] if len(parts) > 1 else ROOT


def read_includes(src):
    """Returns [(from_file, to_file)] for each include of one tree file by another."""
    edges = []
    for folder, dirs, files in os.walk(src):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            rel = os.path.relpath(path, src).replace(os.sep, "/")
            for target in INCLUDE.findall(text):
                for base in (folder, src):
                    candidate = os.path.normpath(os.path.join(base, target))
                    if os.path.isfile(candidate):
                        to = os.path.relpath(candidate, src).replace(os.sep, "/")
                        if not to.startswith("../"):
                            edges.append((rel, to))
                        break
    return edges


def strongly_connected(graph):
    """Tarjan's algorithm; returns the components with more than one node."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for nxt in sorted(graph.get(node, ())):
            if nxt not in index:
                visit(nxt)
                low[node] = min(low[node], low[nxt])
            elif nxt in on_stack:
                low[node] = min(low[node], index[nxt])
        if low[node] == index[node]:
            component = []
            while True:
                top = stack.pop()
                on_stack.discard(top)
                component.append(top)
                if top == node:
                    break
            if len(component) > 1:
                found.append(sorted(component))

    for node in sorted(graph):
        if node not in index:
            visit(node)
    return found


def shortest_cycle(graph, component):
    """One shortest loop through the first folder of a component, as a list of folders."""
    start, members = component[0], set(component)
    paths, queue = {start: [start]}, [start]
    while queue:
        node = queue.pop(0)
        for nxt in sorted(graph.get(node, ())):
            if nxt == start:
                return paths[node] + [start]
            if nxt in members and nxt not in paths:
                paths[nxt] = paths[node] + [nxt]
                queue.append(nxt)
    return [start]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("src", help="the source folder whose subfolders are the modules")
    parser.add_argument("--top", action="append", default=[],
                        help="a folder that only the top folders (and files in SRC) may include")
    args = parser.parse_args()
    src = os.path.normpath(args.src)
    if not os.path.isdir(src):
        print(f"check-floors: no folder {src}", file=sys.stderr)
        return 2

    edges = read_includes(src)
    graph, why = {}, {}
    for frm, to in edges:
        a, b = module_of(frm), module_of(to)
        if a != b:
            graph.setdefault(a, set()).add(b)
            why.setdefault((a, b), []).append(f"{frm} -> {to}")

    faults = 0
    top = {t.strip("/") for t in args.top}
    for frm, to in edges:
        a, b = module_of(frm), module_of(to)
        if b in top and a not in top and a != ROOT:
            print(f"{src}/{a}/ stands below {src}/{b}/ but includes it: {frm} -> {to}")
            faults += 1

    for component in strongly_connected(graph):
        cycle = shortest_cycle(graph, component)
        print(f"loop: {' -> '.join(f'{src}/{m}/' for m in cycle)}")
        print(f"  folders in this loop: {', '.join(f'{src}/{m}/' for m in component)}")
        for a, b in zip(cycle, cycle[1:]):
            for line in why[(a, b)]:
                print(f"    {line}")
        faults += 1

    if faults:
        print(f"check-floors: {faults} fault(s) in {src}", file=sys.stderr)
        return 1
    print(f"check-floors: {src}: {len(graph)} folders, no loop"
          + (f", nothing below includes {', '.join(sorted(top))}" if top else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
