#!/usr/bin/env python3
"""Checks every binary a build makes, and every one it installs, as the loader
and an attacker see them:

- run path: no RUNPATH or RPATH entry that is empty or relative (the loader
  reads both against the current folder, so a library planted there would be
  loaded); $ORIGIN entries are anchored at the binary and allowed; installed
  binaries name no folder of the build or source tree;
- full RELRO: a PT_GNU_RELRO segment and immediate binding (BIND_NOW);
- PIE: every executable is position independent;
- stack protector: each compilation unit of this project says
  -fstack-protector-strong (DW_AT_producer) where debug information is there,
  else the binary calls __stack_chk_fail;
- FORTIFY (where the build optimises and is not sanitized): a binary that
  prints calls fortified functions (__*_chk), and none calls a print function
  that _FORTIFY_SOURCE=2 always replaces.

Usage: hardening_check.py --readelf R --cmake C --build-dir B --source-dir S
       --binaries LIST [--config CFG] [--fortify=0|1]
LIST names the built binaries, one a line. The installed ones come from
`cmake --install` into a temporary prefix, and staged below a temporary
DESTDIR.
"""

import argparse
import os
import re
import struct
import subprocess
import sys
import tempfile

ET_EXEC, ET_DYN = 2, 3
# _FORTIFY_SOURCE=2 turns each call of these into its __*_chk form, whatever
# is known about the buffer.
ALWAYS_FORTIFIED = {"printf", "fprintf", "vprintf", "vfprintf", "sprintf", "vsprintf"}
# A binary that prints into buffers or streams has calls the headers fortify;
# one that only copies memory of sizes unknown at compile time may have none.
PRINTS = ALWAYS_FORTIFIED | {"snprintf", "vsnprintf", "dprintf", "vdprintf"}


def elf_type(path):
    """ET_EXEC or ET_DYN for an ELF executable or shared object, else None."""
    try:
        with open(path, "rb") as f:
            header = f.read(18)
    except OSError:
        return None
    if len(header) < 18 or header[:4] != b"\x7fELF":
        return None
    order = "<" if header[5] == 1 else ">"
    kind = struct.unpack(order + "H", header[16:18])[0]
    return kind if kind in (ET_EXEC, ET_DYN) else None


def readelf(tool, *args):
    return subprocess.run([tool, "-W", *args], check=True, capture_output=True, text=True).stdout


class Binary:
    def __init__(self, tool, path):
        self.path = path
        self.type = elf_type(path)
        text = readelf(tool, "--dynamic", "--program-headers", "--dyn-syms", path)
        self.run_paths = re.findall(r"Library (?:runpath|rpath): \[([^\]]*)\]", text)
        flags = " ".join(re.findall(r"\((?:FLAGS|FLAGS_1)\)\s+Flags: ([^\n]*)", text))
        self.bind_now = "BIND_NOW" in flags or re.search(r"\bNOW\b", flags) is not None \
            or "(BIND_NOW)" in text
        self.pie_flag = re.search(r"\bPIE\b", flags) is not None
        self.relro = re.search(r"^\s+GNU_RELRO\s", text, re.M) is not None
        self.interpreter = re.search(r"^\s+INTERP\s", text, re.M) is not None
        self.imports = set(re.findall(r"\sUND\s+([^\s@]+)", text))
        self.units = producers(tool, path)


def producers(tool, path):
    """(name, producer) of each compilation unit with debug information."""
    text = readelf(tool, "--debug-dump=info", "--dwarf-depth=1", path)
    units, name, producer = [], None, None
    for line in text.splitlines():
        if "Compilation Unit @" in line:
            if producer is not None:
                units.append((name or "", producer))
            name, producer = None, None
        found = re.search(r"DW_AT_(name|producer)\s*:\s*(?:\(.*?\):\s*)?(.*)$", line)
        if found and found.group(1) == "name" and name is None:
            name = found.group(2).strip()
        elif found and found.group(1) == "producer":
            producer = found.group(2).strip()
    if producer is not None:
        units.append((name or "", producer))
    return units


def run_path_problems(binary):
    problems = []
    for run_path in binary.run_paths:
        for entry in run_path.split(":"):
            if entry == "":
                problems.append(f"run path [{run_path}] has an empty entry (the current folder)")
            elif not (entry.startswith("/") or re.match(r"^\$(ORIGIN|\{ORIGIN\})(/|$)", entry)):
                problems.append(f"run path [{run_path}] has the relative entry '{entry}'")
    return problems


def stack_protector_problems(binary, source_dir, build_dir):
    ours = [(n, p) for n, p in binary.units if p.startswith("GNU C")
            and (n.startswith(source_dir) or n.startswith(build_dir))]
    if not ours:
        return [] if "__stack_chk_fail" in binary.imports else ["no stack protector (__stack_chk_fail not called)"]
    unprotected = []
    for name, producer in ours:
        chosen = re.findall(r"-f(?:no-)?stack-protector(?:-\w+)?", producer)
        if not chosen or chosen[-1] not in ("-fstack-protector-strong", "-fstack-protector-all"):
            unprotected.append(os.path.relpath(name, source_dir))
    if not unprotected:
        return []
    shown = ", ".join(unprotected[:3]) + (", ..." if len(unprotected) > 3 else "")
    return [f"{len(unprotected)} of {len(ours)} compilation units without -fstack-protector-strong ({shown})"]


def fortify_problems(binary):
    fortified = {s for s in binary.imports if s.endswith("_chk") and s != "__stack_chk_fail"}
    plain = sorted(binary.imports & ALWAYS_FORTIFIED)
    prints = binary.imports & (PRINTS | {f"__{name}_chk" for name in PRINTS})
    problems = []
    if prints and not fortified:
        problems.append("no fortified call (__*_chk)")
    if plain:
        problems.append("unfortified " + ", ".join(plain))
    return problems


def build_tree_problems(binary, args):
    """An installed binary must not reach back into the build or the sources."""
    trees = (args.build_dir + "/", args.source_dir)
    return [f"installed run path [{run_path}] names the build or source tree"
            for run_path in binary.run_paths
            if any((entry + "/").startswith(trees) for entry in run_path.split(":"))]


def problems_of(binary, args, installed):
    problems = run_path_problems(binary)
    if installed:
        problems += build_tree_problems(binary, args)
    if not binary.relro:
        problems.append("no RELRO segment")
    if not binary.bind_now:
        problems.append("lazy binding (no BIND_NOW): the RELRO is partial")
    if binary.interpreter and not (binary.type == ET_DYN and binary.pie_flag):
        problems.append("executable is not PIE")
    problems += stack_protector_problems(binary, args.source_dir, args.build_dir)
    if args.fortify:
        problems += fortify_problems(binary)
    return problems


def installed_binaries(args, root, staged):
    """Installs into `root`: as the prefix, or staged (DESTDIR, as packagers do) below it."""
    command = [args.cmake, "--install", args.build_dir, "--prefix", "/opt/velmora" if staged else root]
    if args.config:
        command += ["--config", args.config]
    environment = dict(os.environ, DESTDIR=root) if staged else None
    installed = subprocess.run(command, capture_output=True, text=True, env=environment)
    if installed.returncode != 0:
        sys.exit(f"{' '.join(command)} failed:\n{installed.stdout}{installed.stderr}")
    found = []
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            if not os.path.islink(path) and elf_type(path):
                found.append(path)
    return sorted(found)


def main():
    parser = argparse.ArgumentParser()
    for option in ("--readelf", "--cmake", "--build-dir", "--source-dir", "--binaries"):
        parser.add_argument(option, required=True)
    parser.add_argument("--config", default="")
    parser.add_argument("--fortify", type=int, choices=(0, 1), default=0)
    args = parser.parse_args()
    args.source_dir = os.path.realpath(args.source_dir) + "/"
    args.build_dir = os.path.realpath(args.build_dir)
    with open(args.binaries) as f:
        built = sorted({line.strip() for line in f if line.strip()})
    missing = [p for p in built if not os.path.exists(p)]
    failures = [f"{p}: not built" for p in missing]
    with tempfile.TemporaryDirectory(prefix="velmora_hardening_") as prefix:
        paths = [p for p in built if p not in missing] + installed_binaries(args, prefix + "/prefix", False) \
            + installed_binaries(args, prefix + "/staged", True)
        for path in paths:
            binary = Binary(args.readelf, path)
            shown = os.path.relpath(path, prefix) if path.startswith(prefix) else path
            shown = ("installed " + shown) if path.startswith(prefix) else os.path.relpath(shown, args.build_dir)
            problems = problems_of(binary, args, path.startswith(prefix))
            print(f"{'FAIL' if problems else 'ok  '} {shown}")
            failures += [f"{shown}: {p}" for p in problems]
    print(f"{len(paths)} binaries checked, {len(failures)} problems")
    for failure in failures:
        print("  " + failure)
    return 1 if failures or not paths else 0


if __name__ == "__main__":
    sys.exit(main())
