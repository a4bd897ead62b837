#!/usr/bin/env python3
"""Checks the include graph of src/ against the layers of docs/architecture.md.

The layers are the lines of the fenced block between "<!-- layers -->" and
"<!-- /layers -->" in that page, top to bottom; folders on one line are
separated by " / ". A folder may include its own headers, the folders of
any line below its own, and the folders to its right on its own line;
nothing else. Prints each folder's includes (with --graph) and every
include that breaks the rule; exits 1 when there is one, or when a folder
of src/ is missing from the layers.

    scripts/check-layers.py [--graph]
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
INCLUDE = re.compile(r'^\s*#\s*include\s+"([A-Za-z0-9_]+)/')


def layers():
    with open(os.path.join(ROOT, "docs", "architecture.md"), encoding="utf-8") as f:
        text = f.read()
    block = text.split("<!-- layers -->", 1)[1].split("<!-- /layers -->", 1)[0]
    rows = [line.strip() for line in block.splitlines()
            if line.strip() and not line.strip().startswith("```")]
    # (row, column) of every folder: includes must run to a larger pair.
    return {name.strip(): (r, c) for r, row in enumerate(rows)
            for c, name in enumerate(row.split(" / "))}


def includes(folder):
    found = {}
    top = os.path.join(ROOT, "src", folder)
    for dirpath, _, files in os.walk(top):
        for name in files:
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(dirpath, name)
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if m and m.group(1) != folder:
                        found.setdefault(m.group(1), []).append(
                            f"{os.path.relpath(path, ROOT)}:{number}")
    return found


def main():
    place = layers()
    folders = sorted(d for d in os.listdir(os.path.join(ROOT, "src"))
                     if os.path.isdir(os.path.join(ROOT, "src", d)))
    bad = 0
    for folder in folders:
        if folder not in place:
            print(f"src/{folder} is in none of the layers of docs/architecture.md")
            bad += 1
            continue
        found = includes(folder)
        if "--graph" in sys.argv:
            print(f"{folder} -> {' '.join(sorted(found))}")
        for target, where in sorted(found.items()):
            if target not in place:
                continue  # not a folder of src/ (a generated or system header)
            if place[target] <= place[folder]:
                print(f"{folder} includes {target}, which is not below it: {', '.join(where)}")
                bad += 1
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
