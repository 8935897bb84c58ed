#!/usr/bin/python3
"""Every path the README's fenced shell examples name exists: the scripts
and files of the tree as they are, the programs the set-up command builds
(build-release/...) and those the test command builds (build/...) where
this build put the same targets. Prints each missing path; exits 1 if any."""
import os
import re
import sys

source, binary = sys.argv[1], sys.argv[2]
text = open(os.path.join(source, "README.md"), encoding="utf-8").read()
blocks = re.findall(r"^```sh\n(.*?)^```", text, re.S | re.M)
path = re.compile(r"(?<![\w./-])((?:build-release|build|bench|tests|man|launchers|packaging|tamvel|kestro|report)/"
                  r"[A-Za-z0-9_./-]*[A-Za-z0-9_])")
missing, seen = [], 0
for block in blocks:
    for line in block.splitlines():
        line = line.split(" #", 1)[0]
        for p in path.findall(line):
            top, rest = p.split("/", 1)
            if top in ("build-release", "build"):
                # A package's name is made by cpack, not the build.
                if rest.startswith("tamvel_") or rest.startswith("kestro-mpi_"):
                    continue
                where = os.path.join(binary, rest)
            else:
                where = os.path.join(source, p)
            seen += 1
            if not os.path.exists(where):
                missing.append("%s (as %s): %s" % (p, where, line.strip()))
for m in missing:
    print("README names a path that does not exist: " + m)
print("%d paths in %d examples checked" % (seen, len(blocks)))
sys.exit(1 if missing or seen == 0 else 0)
