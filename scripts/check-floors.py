#!/usr/bin/env python3
"""Checks the include order of the folders of the source trees against the floor table.

  check-floors.py TABLE [TREE ...]

TABLE (floors.txt at the top of the repository) gives, for each source tree, its floors:

  [core/src]          a tree, named by its path from the table's folder
  common              one floor per line, lowest first: the folders directly under the tree
  net storage         that stand on it, separated by spaces ('#' starts a comment)

Each folder directly under a tree is one module (its subfolders belong to it); a quoted include
is resolved against the including file's folder, then against the tree (anything else is
outside the tree and passed over). A tree fails when
  - a folder includes a folder on its own floor or on a higher one (each such include is named),
  - folders include each other in a loop (printed as folder paths, with the includes of each
    step),
  - a folder of the tree is on no floor, or a floor names a folder the tree does not have.
Files directly in the tree stand above every floor and may include any folder. Without TREE
arguments every tree of the table is checked.
"""

import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".cxx", ".inl")
ROOT = "."  # files directly in the tree


class TableError(Exception):
    pass


def read_table(path):
    """Returns ({tree: [[folder, ...] per floor, lowest first]}, {tree: line of its heading})."""
    trees, lines_of, current = {}, {}, None
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            text = line.split("#", 1)[0].strip()
            if not text:
                continue
            heading = re.fullmatch(r"\[([^\]]+)\]", text)
            if heading:
                current = heading.group(1).strip().strip("/")
                if current in trees:
                    raise TableError(f"{path}:{number}: [{current}] is given twice")
                trees[current], lines_of[current] = [], number
                continue
            if current is None:
                raise TableError(f"{path}:{number}: a floor before any [tree] heading")
            floor = [name.strip("/") for name in text.split()]
            for name in floor:
                if not re.fullmatch(r"[A-Za-z0-9_.-]+", name) or name in (".", ".."):
                    raise TableError(f"{path}:{number}: '{name}' is not a folder name")
                if any(name in lower for lower in trees[current]) or floor.count(name) > 1:
                    raise TableError(f"{path}:{number}: {name}/ is on more than one floor of [{current}]")
            trees[current].append(floor)
    return trees, lines_of


def plural(n, word):
    return f"{n} {word}" if n == 1 else f"{n} {word}s"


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


def check_tree(table_name, tree, floors, src):
    """Prints every fault of one tree; returns how many there are."""
    floor_of = {name: i + 1 for i, floor in enumerate(floors) for name in floor}
    where = f"{table_name} [{tree}]"
    faults = 0

    present = sorted(d for d in os.listdir(src) if os.path.isdir(os.path.join(src, d)))
    for name in present:
        if name not in floor_of:
            print(f"{tree}/{name}/ is on no floor of {where}: add it to the floor it stands on")
            faults += 1
    for name in sorted(set(floor_of) - set(present)):
        print(f"{where} puts {name}/ on floor {floor_of[name]}, but {tree}/ has no such folder")
        faults += 1

    edges = read_includes(src)
    graph, why = {}, {}
    for frm, to in edges:
        a, b = module_of(frm), module_of(to)
        if a == b:
            continue
        graph.setdefault(a, set()).add(b)
        why.setdefault((a, b), []).append(f"{frm} -> {to}")
        if a == ROOT or a not in floor_of:
            continue  # files directly in the tree stand above every floor; unplaced folders are named above
        if b == ROOT:
            print(f"{tree}/{frm} includes {tree}/{to}: the files directly in {tree}/ stand above every floor, "
                  f"so no folder includes them")
            faults += 1
        elif b in floor_of and floor_of[b] >= floor_of[a]:
            height = "the same floor" if floor_of[b] == floor_of[a] else f"floor {floor_of[b]}, above it"
            print(f"{tree}/{frm} includes {tree}/{to}: {a}/ (floor {floor_of[a]} of {where}) may include "
                  f"only folders on lower floors, and {b}/ is on {height}")
            faults += 1

    for component in strongly_connected(graph):
        cycle = shortest_cycle(graph, component)
        print(f"loop: {' -> '.join(f'{tree}/{m}/' for m in cycle)}")
        print(f"  folders in this loop: {', '.join(f'{tree}/{m}/' for m in component)}")
        for a, b in zip(cycle, cycle[1:]):
            for line in why[(a, b)]:
                print(f"    {line}")
        faults += 1

    if faults:
        print(f"check-floors: {faults} fault(s) in {tree}", file=sys.stderr)
    else:
        print(f"check-floors: {tree}: {plural(len(present), 'folder')} on {plural(len(floors), 'floor')}, "
              f"each including only folders below it")
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("table", help="the floor table (floors.txt)")
    parser.add_argument("trees", nargs="*", help="the trees to check, as the table names them (default: all)")
    args = parser.parse_args()
    try:
        trees, _ = read_table(args.table)
    except (OSError, TableError) as e:
        print(f"check-floors: {e}", file=sys.stderr)
        return 2
    base = os.path.dirname(os.path.abspath(args.table))
    table_name = os.path.basename(args.table)
    wanted = [t.strip("/") for t in args.trees] or sorted(trees)
    faults = 0
    for tree in wanted:
        if tree not in trees:
            print(f"check-floors: {args.table} has no [{tree}]", file=sys.stderr)
            return 2
        src = os.path.join(base, tree)
        if not os.path.isdir(src):
            print(f"check-floors: no folder {src}", file=sys.stderr)
            return 2
        faults += check_tree(table_name, tree, trees[tree], src)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
