#!/usr/bin/env python3
"""The engine's compile at the Cargo level, revision by revision.

For each git revision given, exports the tree (git archive), writes the one
translation unit that the derive package's build script compiles with one job
(every engine source folder in the build script's order but the sources it
leaves out, then the C entry) and compiles it with the build script's flags
for a dev build with g++ (`-std=c++20 -fPIC -fvisibility=hidden
-fvisibility-inlines-hidden -ffunction-sections -fdata-sections -Og`, and
`-DZARN_ALWAYS_CONNECTED` where the build script passes it). The revisions are compiled in turn,
--repeat times, so that a change in the machine's load touches all of them
alike; shown are the median CPU seconds (user + system), the object's code
size and its number of functions. CPU seconds on a shared machine move by
10-20% from run to run; the sizes do not.
Usage: bench/engine_steps.py [--repeat N] [--cxx CXX] REV [REV ...]
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FLAGS = ["-std=c++20", "-fPIC", "-fvisibility=hidden", "-fvisibility-inlines-hidden",
         "-ffunction-sections", "-fdata-sections", "-Og"]
ENTRY = "cargo/zarn_derive/engine.cpp"


def build_script(tree):
    return open(os.path.join(tree, "cargo", "zarn_derive", "build.rs")).read()


def table(text, name):
    """The quoted entries of the build script's `const NAME: ... = &[...];`."""
    if f"const {name}" not in text:
        return []
    rest = text[text.index(f"const {name}"):]
    return re.findall(r'"([^"]+)"', rest[:rest.index("];")])


def unit(tree):
    """The unit's text: every source of the folders but those left out, then
    the entry; and the defines the build script adds."""
    text = build_script(tree)
    left_out = set(table(text, "LEFT_OUT"))
    lines = []
    for folder in re.findall(r'\("([a-z_]+)"', text[text.index("const FOLDERS"):].split("];")[0]):
        found = []
        for dirpath, _, files in os.walk(os.path.join(tree, folder)):
            for name in files:
                path = os.path.relpath(os.path.join(dirpath, name), tree)
                if name.endswith(".cpp") and path not in left_out:
                    found.append(path)
        lines += sorted(found)
    defines = ["-DZARN_ALWAYS_CONNECTED"] if '"-DZARN_ALWAYS_CONNECTED"' in text else []
    return "".join(f'#include "{path}"\n' for path in lines + [ENTRY]), defines


def export(rev, dest):
    os.makedirs(dest)
    archive = subprocess.run(["git", "-C", ROOT, "archive", rev], check=True,
                             capture_output=True).stdout
    subprocess.run(["tar", "-x", "-C", dest], input=archive, check=True)


def compile_once(cxx, tree, defines):
    """(cpu seconds, code bytes, functions) of one compile of the unit."""
    source = os.path.join(tree, "unit.cpp")
    obj = os.path.join(tree, "unit.o")
    proc = subprocess.Popen(cxx + FLAGS + defines + ["-I", tree, "-c", source, "-o", obj],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    err = proc.stderr.read()
    _, status, usage = os.wait4(proc.pid, 0)
    if status != 0:
        sys.exit(f"engine_steps: the unit of {tree} does not compile:\n{err.decode()[-2000:]}")
    size = subprocess.run(["size", obj], check=True, capture_output=True, text=True).stdout
    text = int(size.splitlines()[1].split()[0])
    symbols = subprocess.run(["nm", obj], check=True, capture_output=True, text=True).stdout
    functions = sum(1 for line in symbols.splitlines() if re.match(r"\S+ [TtWw] ", line))
    return usage.ru_utime + usage.ru_stime, text, functions


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--repeat", type=int, default=3)
    p.add_argument("--cxx", default=os.environ.get("CXX", "g++"))
    p.add_argument("revs", nargs="+")
    args = p.parse_args()
    work = tempfile.mkdtemp(prefix="engine-steps-")
    try:
        trees = {}
        for i, rev in enumerate(args.revs):
            tree = os.path.join(work, str(i))
            export(rev, tree)
            text, defines = unit(tree)
            with open(os.path.join(tree, "unit.cpp"), "w") as f:
                f.write(text)
            trees[rev] = (tree, defines)
        cxx = args.cxx.split()
        runs = {rev: [] for rev in args.revs}
        for _ in range(max(1, args.repeat)):
            for rev in args.revs:
                runs[rev].append(compile_once(cxx, *trees[rev]))
        print(f"engine_steps: {' '.join(cxx)} {' '.join(FLAGS)}, one unit, "
              f"median of {max(1, args.repeat)}, {time.strftime('%Y-%m-%d %H:%M')}")
        print(f"  {'revision':24} {'cpu s':>7} {'code KiB':>9} {'functions':>9}")
        for rev in args.revs:
            cpu = statistics.median(r[0] for r in runs[rev])
            _, text, functions = runs[rev][-1]
            print(f"  {rev:24} {cpu:7.2f} {text / 1024:9.0f} {functions:9d}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
