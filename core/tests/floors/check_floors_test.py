#!/usr/bin/env python3
"""The include-rule checker over small source trees written for each case."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = None


def run(files, *args):
    """Writes `files` ({path: text}) under a fresh folder and runs the checker on it."""
    with tempfile.TemporaryDirectory() as root:
        src = os.path.join(root, "src")
        os.makedirs(src)
        for path, text in files.items():
            full = os.path.join(src, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text)
        done = subprocess.run([sys.executable, SCRIPT, src, *args], capture_output=True, text=True)
        return done.returncode, done.stdout.replace(src, "SRC")


class CheckFloors(unittest.TestCase):
    def test_verdicts(self):
        cases = [
            # (what, files, args, exit code, lines the report must hold)
            ("a clean tree", {"low/a.h": "", "high/b.cpp": '#include "low/a.h"\n'}, [], 0, []),
            ("two folders in a loop",
             {"a/x.h": '#include "b/y.h"\n', "b/y.h": "", "b/z.cpp": '#include "a/x.h"\n'}, [], 1,
             ["loop: SRC/a/ -> SRC/b/ -> SRC/a/", "a/x.h -> b/y.h", "b/z.cpp -> a/x.h"]),
            ("a loop through three folders",
             {"a/1.h": '#include "b/2.h"\n', "b/2.h": '#include "c/3.h"\n', "c/3.h": '#include "a/1.h"\n'}, [], 1,
             ["loop: SRC/a/ -> SRC/b/ -> SRC/c/ -> SRC/a/"]),
            ("an include relative to the file's folder closes a loop",
             {"a/x.h": '#include "../b/y.h"\n', "b/y.h": '#include "a/x.h"\n'}, [], 1, ["loop: SRC/a/ -> SRC/b/ -> SRC/a/"]),
            ("includes inside one folder are no loop",
             {"a/x.h": '#include "a/y.h"\n', "a/y.h": '#include "x.h"\n'}, [], 0, []),
            ("a module below includes a top folder",
             {"api/f.h": "", "store/s.cpp": '#include "api/f.h"\n'}, ["--top", "api"], 1,
             ["SRC/store/ stands below SRC/api/ but includes it: store/s.cpp -> api/f.h"]),
            ("top folders include each other and the modules",
             {"api/f.h": '#include "bridge/t.h"\n', "bridge/t.h": '#include "store/s.h"\n', "store/s.h": ""},
             ["--top", "api", "--top", "bridge"], 0, []),
            ("files directly in the source folder stand above everything",
             {"exports.cpp": '#include "api/f.h"\n', "api/f.h": ""}, ["--top", "api"], 0, []),
            ("includes of files outside the tree are passed over",
             {"a/x.h": '#include "orvelle/bridge.h"\n#include <b/y.h>\n', "b/y.h": '#include "a/x.h"\n'}, [], 0, []),
            ("an include in a comment line still counts only when it is a directive",
             {"a/x.h": '// #include "b/y.h"\n', "b/y.h": '#include "a/x.h"\n'}, [], 0, []),
        ]
        for what, files, args, code, lines in cases:
            with self.subTest(what):
                got_code, out = run(files, *args)
                self.assertEqual(got_code, code, out)
                for line in lines:
                    self.assertIn(line, out)

    def test_missing_folder_is_a_usage_error(self):
        done = subprocess.run([sys.executable, SCRIPT, "/nonexistent/src"], capture_output=True, text=True)
        self.assertEqual(done.returncode, 2)


if __name__ == "__main__":
    SCRIPT = sys.argv.pop(1)
    unittest.main()
