#!/usr/bin/env python3
"""The layer check on small trees of its own: a tree whose dependences all
point down passes, and each kind of dependence that points up (an include,
an extern declaration, a call seen only in the libraries' symbols, an
include of the programs from the shared library) fails, naming the file."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_layers.py")


def write(root, rel, text):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


class Tree:
    """tamvel/ with two layers, low/ and high/, and the other top folders."""

    def __init__(self):
        self.dir = tempfile.TemporaryDirectory()
        self.root = self.dir.name
        write(self.root, "tamvel/layers.txt", "low   low/\nhigh  high/\n")
        write(self.root, "tamvel/low/low.h", "#pragma once\nint low_value();\n")
        write(self.root, "tamvel/low/low.cpp", '#include "tamvel/low/low.h"\nint low_value() { return 1; }\n')
        write(self.root, "tamvel/high/high.h", "#pragma once\nint high_value();\n")
        write(self.root, "tamvel/high/high.cpp",
              '#include "tamvel/high/high.h"\n#include "tamvel/low/low.h"\n'
              "int high_value() { return low_value() + 1; }\n")
        write(self.root, "common/shared.h", "#pragma once\n")
        write(self.root, "kestro/kestro.cpp", '#include "common/shared.h"\n')
        write(self.root, "report/page.cpp", '#include "common/shared.h"\n')

    def libraries(self):
        """One static library per layer, as the build makes them."""
        libs = []
        for layer in ("low", "high"):
            obj = os.path.join(self.root, layer + ".o")
            src = os.path.join(self.root, "tamvel", layer, layer + ".cpp")
            subprocess.run(["c++", "-c", "-I", self.root, src, "-o", obj], check=True)
            lib = os.path.join(self.root, "libtamvel_%s.a" % layer)
            subprocess.run(["ar", "rcs", lib, obj], check=True)
            libs.append(lib)
        return libs

    def check(self, with_libraries=False):
        args = [sys.executable, CHECK, self.root] + (self.libraries() if with_libraries else [])
        r = subprocess.run(args, capture_output=True, text=True)
        return r.returncode, r.stdout


class LayerCheck(unittest.TestCase):
    def test_a_tree_that_points_down_passes(self):
        t = Tree()
        code, out = t.check(with_libraries=True)
        self.assertEqual(code, 0, out)
        self.assertIn("2 layers, every include, declaration and call pointing down", out)

    def test_each_dependence_up_fails_naming_its_file(self):
        cases = [
            ("an include up", "tamvel/low/low.cpp",
             '#include "tamvel/low/low.h"\n#include "tamvel/high/high.h"\nint low_value() { return 1; }\n',
             False, "tamvel/low/low.cpp:2: includes tamvel/high/high.h, of layer high, above low"),
            ("an extern declaration", "tamvel/low/low.cpp",
             '#include "tamvel/low/low.h"\nextern int high_value();\nint low_value() { return 1; }\n',
             False, "tamvel/low/low.cpp:2: declares a routine extern"),
            ("a call seen only in the symbols", "tamvel/low/low.cpp",
             '#include "tamvel/low/low.h"\nint high_value();\nint low_value() { return high_value(); }\n',
             True, "low.o (layer low) calls high_value(), of layer high"),
            ("the shared library including a program", "common/shared.h",
             '#pragma once\n#include "tamvel/low/low.h"\n', False,
             "common/shared.h:2: includes tamvel/low/low.h, outside common/"),
            ("one program including the other", "report/page.cpp",
             '#include "kestro/kestro.h"\n', False, "report/page.cpp:1: includes kestro/kestro.h"),
            ("a file no layer holds", "tamvel/stray/stray.cpp", "int stray;\n", False,
             "tamvel/stray/stray.cpp: no layer of tamvel/layers.txt holds it"),
        ]
        for name, rel, text, libraries, said in cases:
            with self.subTest(name):
                t = Tree()
                write(t.root, rel, text)
                code, out = t.check(with_libraries=libraries)
                self.assertEqual(code, 1, out)
                self.assertIn(said, out)


if __name__ == "__main__":
    unittest.main()
