#!/usr/bin/env python3
"""The README's layout rule, checked: its Layout table lists the library's
folders from the top of the call order down, and a folder includes only
folders below it. The public headers of algorithm/ (types and status codes,
which include only common/) may be included from anywhere. Prints every
include that goes up or names a folder the table does not list; exits 1 if
there is one."""

import os
import re
import sys

LIBRARY_ROOTS = ("algorithm", "runtime", "reader", "common")


def folders_in_order(readme):
    """The library's folders as the Layout table lists them."""
    text = open(readme, encoding="utf-8").read()
    section = text.split("\n## Layout", 1)[1].split("\n## ", 1)[0]
    folders = []
    for line in section.splitlines():
        match = re.match(r"\| `([^`]+)/` \|", line)
        if match and match.group(1).split("/")[0] in LIBRARY_ROOTS:
            folders.append(match.group(1))
    return folders


def public_headers(source):
    """The public headers: the headers directly in algorithm/."""
    folder = os.path.join(source, "algorithm")
    return {"algorithm/" + f for f in os.listdir(folder) if f.endswith(".h")}


def violations(source, folders):
    rank = {folder: i for i, folder in enumerate(folders)}
    public = public_headers(source)
    found = []
    for root in LIBRARY_ROOTS:
        for directory, _, files in os.walk(os.path.join(source, root)):
            folder = os.path.relpath(directory, source)
            for name in sorted(files):
                if not name.endswith((".h", ".cpp")):
                    continue
                path = os.path.join(folder, name)
                if folder not in rank:
                    found.append(f"{path}: its folder {folder}/ is not in the README's layout")
                    continue
                text = open(os.path.join(source, path), encoding="utf-8").read()
                for include in re.findall(r'#include "([^"]+)"', text):
                    target = os.path.dirname(include)
                    if target not in rank or target == folder:
                        continue
                    if include in public and folder != "algorithm":
                        continue
                    if rank[target] < rank[folder]:
                        found.append(f"{path} includes {include}, a folder above its own")
    return found


def main():
    source = sys.argv[1] if len(sys.argv) > 1 else "."
    folders = folders_in_order(os.path.join(source, "README.md"))
    if not folders:
        print("README.md has no Layout table of the library's folders")
        return 1
    found = violations(source, folders)
    for line in found:
        print(line)
    print(f"{len(found)} places against the layout rule, {len(folders)} folders checked")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
