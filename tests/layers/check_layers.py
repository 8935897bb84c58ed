#!/usr/bin/env python3
"""Holds tamvel's files to the layers of tamvel/layers.txt.

    check_layers.py [--quiet] SOURCE_DIR [LIBRARY ...]

Fails, naming each, on a file under tamvel/ that no layer holds, an
#include of a file of a higher layer, an extern declaration of a routine
in a source file (a dependence that no include shows), and, for each
library given (one per layer, as the build makes them), a symbol one of
its objects uses that only a higher layer's library defines. The shared
library (common/) includes nothing of the programs, and kestro/ and
report/ nothing of tamvel/ or of each other: what they share is common/.
--quiet prints nothing when all is well (the build runs it so).
"""
import os
import re
import subprocess
import sys


def read_layers(path):
    layers = []
    for line in open(path):
        line = line.split("#", 1)[0].split()
        if line:
            layers.append((line[0], line[1:]))
    return layers


def matches(pattern, rel):
    if pattern.endswith("/"):
        return rel.startswith(pattern)
    return re.fullmatch(re.escape(pattern).replace(r"\*", ".*"), rel) is not None


def layer_of(layers, rel):
    for i, (_, patterns) in enumerate(layers):
        if any(matches(p, rel) for p in patterns):
            return i
    return None


INCLUDE = re.compile(r'^\s*#\s*include\s+"tamvel/([^"]+)"')
# "extern T name(" at any scope, but not extern "C" or a variable.
EXTERN_ROUTINE = re.compile(r'^\s*extern\s+(?!")[^;=()]*\b[A-Za-z_]\w*\s*\(')


def check_sources(root, layers, problems):
    tamvel = os.path.join(root, "tamvel")
    for d, _, files in os.walk(tamvel):
        for f in sorted(files):
            if not f.endswith((".cpp", ".h")):
                continue
            rel = os.path.relpath(os.path.join(d, f), tamvel)
            me = layer_of(layers, rel)
            if me is None:
                problems.append(f"tamvel/{rel}: no layer of tamvel/layers.txt holds it")
                continue
            for n, line in enumerate(open(os.path.join(d, f), errors="replace"), start=1):
                m = INCLUDE.match(line)
                if m:
                    there = layer_of(layers, m.group(1))
                    if there is not None and there > me:
                        problems.append(
                            f"tamvel/{rel}:{n}: includes tamvel/{m.group(1)}, of layer "
                            f"{layers[there][0]}, above {layers[me][0]}")
                if f.endswith(".cpp") and EXTERN_ROUTINE.match(line):
                    problems.append(f"tamvel/{rel}:{n}: declares a routine extern instead of "
                                    f"including the header of its layer: {line.strip()}")


# What each top folder but tamvel/ may include of the tree.
ALLOWED = {"common": ("common/",), "kestro": ("kestro/", "common/"), "report": ("report/", "common/")}
TREE_INCLUDE = re.compile(r'^\s*#\s*include\s+"((?:tamvel|kestro|report|common)/[^"]+)"')


def check_folders(root, problems):
    for top, allowed in ALLOWED.items():
        for d, _, files in os.walk(os.path.join(root, top)):
            for f in sorted(files):
                if not f.endswith((".cpp", ".h")):
                    continue
                rel = os.path.relpath(os.path.join(d, f), root)
                for n, line in enumerate(open(os.path.join(d, f), errors="replace"), start=1):
                    m = TREE_INCLUDE.match(line)
                    if m and not m.group(1).startswith(allowed):
                        problems.append(f"{rel}:{n}: includes {m.group(1)}, outside "
                                        f"{' and '.join(allowed)}")


def symbols(library):
    out = subprocess.run(["nm", "-A", library], capture_output=True, text=True, check=True).stdout
    defined, used = set(), []
    for line in out.splitlines():
        where, _, rest = line.rpartition(":")
        parts = rest.split()
        if len(parts) == 2 and parts[0] == "U":
            used.append((where.rsplit(":", 1)[-1], parts[1]))
        elif len(parts) == 3 and parts[1] in "TDBRVW":
            defined.add(parts[2])
    return defined, used


def check_symbols(libraries, layers, problems):
    names = [n for n, _ in layers]
    by_layer = {}
    for lib in libraries:
        layer = re.sub(r"^libtamvel_|\.a$", "", os.path.basename(lib))
        if layer not in names:
            problems.append(f"{lib}: not the library of a layer")
            continue
        by_layer[names.index(layer)] = symbols(lib)
    for me, (_, used) in sorted(by_layer.items()):
        own_or_below = set()
        for k, (defined, _) in by_layer.items():
            if k <= me:
                own_or_below |= defined
        for obj, sym in used:
            if sym in own_or_below:
                continue
            for k, (defined, _) in by_layer.items():
                if k > me and sym in defined:
                    name = subprocess.run(["c++filt", sym], capture_output=True, text=True).stdout.strip()
                    problems.append(f"{obj} (layer {names[me]}) calls {name}, of layer {names[k]}")


def main():
    args = sys.argv[1:]
    quiet = bool(args) and args[0] == "--quiet"
    if quiet:
        args = args[1:]
    root = args[0]
    layers = read_layers(os.path.join(root, "tamvel", "layers.txt"))
    problems = []
    check_sources(root, layers, problems)
    check_folders(root, problems)
    check_symbols(args[1:], layers, problems)
    for p in problems:
        print(p)
    if not problems and not quiet:
        print(f"{len(layers)} layers, every include, declaration and call pointing down")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
