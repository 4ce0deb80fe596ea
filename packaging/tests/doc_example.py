#!/usr/bin/python3
"""Writes the example program of the "Reading packages with libmrf" section
of the package format document, and its CMake project, into a folder.

  doc_example.py DOC FOLDER

The C block becomes show.c and the CMake block CMakeLists.txt, as written in
the document, so that the package tests build what readers copy.
"""
import os
import re
import sys

doc, folder = sys.argv[1], sys.argv[2]
with open(doc, encoding="utf-8") as f:
    text = f.read()
section = text.split("## Reading packages with libmrf", 1)
if len(section) != 2:
    sys.exit("FAIL: %s has no section \"Reading packages with libmrf\"" % doc)
section = re.split(r"\n## ", section[1], maxsplit=1)[0]
blocks = dict(re.findall(r"```(c|cmake)\n(.*?)```", section, flags=re.S))
if sorted(blocks) != ["c", "cmake"]:
    sys.exit("FAIL: the libmrf section wants one C block and one CMake block, has %s"
             % sorted(blocks))
os.makedirs(folder, exist_ok=True)
for kind, name in (("c", "show.c"), ("cmake", "CMakeLists.txt")):
    with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
        f.write(blocks[kind])
