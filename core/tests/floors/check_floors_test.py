#!/usr/bin/env python3
"""The floor checker over small source trees and floor tables written for each case."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = None

# Two folders on the ground, one above them, one on top.
TABLE = "[src]\nlow other\nmid\nhigh\n"


def run(files, table=TABLE, *trees):
    """Writes `files` ({path: text}) under a fresh src/ beside `table` and runs the checker."""
    with tempfile.TemporaryDirectory() as root:
        src = os.path.join(root, "src")
        os.makedirs(src)
        for path, text in files.items():
            full = os.path.join(src, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text)
        table_file = os.path.join(root, "floors.txt")
        with open(table_file, "w") as f:
            f.write(table)
        done = subprocess.run([sys.executable, SCRIPT, table_file, *trees], capture_output=True, text=True)
        return done.returncode, done.stdout + done.stderr


def tree(**includes):
    """One header per folder of TABLE; `includes` adds files: {name: (folder/file, text)}."""
    files = {"low/l.h": "", "other/o.h": "", "mid/m.h": "", "high/h.h": ""}
    files.update(dict(includes.values()))
    return files


class CheckFloors(unittest.TestCase):
    def test_verdicts(self):
        cases = [
            # (what, files, table, exit code, lines the output must hold)
            ("a clean tree, each folder including only lower floors",
             tree(a=("mid/m.cpp", '#include "low/l.h"\n#include "other/o.h"\n'),
                  b=("high/h.cpp", '#include "mid/m.h"\n#include "low/l.h"\n')), TABLE, 0,
             ["check-floors: src: 4 folders on 3 floors"]),
            ("a folder including one on its own floor",
             tree(a=("low/l.cpp", '#include "other/o.h"\n')), TABLE, 1,
             ["src/low/l.cpp includes src/other/o.h: low/ (floor 1 of floors.txt [src]) may include only folders "
              "on lower floors, and other/ is on the same floor"]),
            ("a folder including one above it",
             tree(a=("mid/m.cpp", '#include "high/h.h"\n')), TABLE, 1,
             ["src/mid/m.cpp includes src/high/h.h: mid/ (floor 2 of floors.txt [src]) may include only folders "
              "on lower floors, and high/ is on floor 3, above it"]),
            ("two folders in a loop",
             tree(a=("low/x.h", '#include "mid/m.h"\n'), b=("mid/z.cpp", '#include "low/x.h"\n')), TABLE, 1,
             ["loop: src/low/ -> src/mid/ -> src/low/", "low/x.h -> mid/m.h", "mid/z.cpp -> low/x.h",
              "src/low/x.h includes src/mid/m.h"]),
            ("a loop through three folders",
             tree(a=("low/1.h", '#include "mid/m.h"\n'), b=("mid/2.h", '#include "high/h.h"\n'),
                  c=("high/3.h", '#include "low/1.h"\n')), TABLE, 1,
             ["loop: src/high/ -> src/low/ -> src/mid/ -> src/high/"]),
            ("an include relative to the file's folder counts as well",
             tree(a=("low/x.h", '#include "../mid/m.h"\n')), TABLE, 1, ["src/low/x.h includes src/mid/m.h"]),
            ("includes inside one folder and its subfolders are free",
             tree(a=("low/x.h", '#include "low/sub/y.h"\n'), b=("low/sub/y.h", '#include "../x.h"\n')), TABLE, 0,
             []),
            ("files directly in the tree stand above every floor",
             tree(a=("exports.cpp", '#include "high/h.h"\n#include "low/l.h"\n')), TABLE, 0, []),
            ("no folder includes the files directly in the tree",
             tree(a=("exports.h", ""), b=("high/h.cpp", '#include "exports.h"\n')), TABLE, 1,
             ["src/high/h.cpp includes src/exports.h: the files directly in src/ stand above every floor"]),
            ("includes of files outside the tree are passed over",
             tree(a=("low/x.h", '#include "orvelle/bridge.h"\n#include <high/h.h>\n')), TABLE, 0, []),
            ("an include in a comment line is no include",
             tree(a=("low/x.h", '// #include "high/h.h"\n')), TABLE, 0, []),
            ("a folder on no floor",
             tree(a=("extra/e.h", "")), TABLE, 1,
             ["src/extra/ is on no floor of floors.txt [src]: add it to the floor it stands on"]),
            ("a floor naming a folder the tree lacks",
             tree(), TABLE + "gone\n", 1, ["floors.txt [src] puts gone/ on floor 4, but src/ has no such folder"]),
            ("a folder on two floors", tree(), "[src]\nlow other\nmid low\nhigh\n", 2,
             ["low/ is on more than one floor of [src]"]),
            ("a floor before any tree", tree(), "low\n[src]\nother mid high\n", 2,
             ["a floor before any [tree] heading"]),
        ]
        for what, files, table, code, lines in cases:
            with self.subTest(what):
                got_code, out = run(files, table)
                self.assertEqual(got_code, code, out)
                for line in lines:
                    self.assertIn(line, out)

    def test_every_tree_of_the_table_or_the_ones_named(self):
        table = TABLE + "\n[src/low]\nsub\n"
        files = tree(a=("low/sub/s.h", ""), b=("low/l.cpp", '#include "other/o.h"\n'))
        code, out = run(files, table)
        self.assertEqual(code, 1, out)
        self.assertIn("check-floors: src/low: 1 folder on 1 floor", out)
        self.assertIn("src/low/l.cpp includes src/other/o.h", out)
        code, out = run(files, table, "src/low")
        self.assertEqual(code, 0, out)
        code, out = run(files, table, "src/nowhere")
        self.assertEqual(code, 2, out)
        self.assertIn("has no [src/nowhere]", out)

    def test_missing_table_is_a_usage_error(self):
        done = subprocess.run([sys.executable, SCRIPT, "/nonexistent/floors.txt"], capture_output=True, text=True)
        self.assertEqual(done.returncode, 2)


if __name__ == "__main__":
    SCRIPT = sys.argv.pop(1)
    unittest.main()
