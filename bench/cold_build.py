#!/usr/bin/env python3
"""Cold builds: what getting the derive costs, ours next to the benchmark peer.

Each build starts from an empty folder and is timed as CPU seconds (user +
system of the build and everything it waited for) and wall seconds:
  engine      configure + build of the plug-in (Release, no tests) from a
              clean export of the repository (git archive of HEAD), on every
              core and on two (taskset -c 0,1, -j2)
  peer        `cargo build --release` of ../shared/bench/peer_derive
              (proc-macro2 + quote + syn + the peer), empty target folder,
              every core and two
  workspace   the workspace's first `cargo build -p zarn` (the runtime and the
              derive package it re-exports, whose build script compiles the
              engine) on two cores, from the clean export, next to the same
              runtime crate with the peer in the derive's place
With --repeat N each row is built N times, the rows in turn (so that a change
in the machine's load touches all of them alike), and the medians are shown.
Usage: bench/cold_build.py [--work DIR] [--only engine,peer,workspace] [--rustc RUSTC]
                           [--repeat N]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PEER_SRC = "/work/shared/bench/peer_derive"
for candidate in (os.path.join(os.path.dirname(ROOT), "shared", "bench", "peer_derive"), PEER_SRC):
    if os.path.isdir(candidate):
        PEER_SRC = candidate
        break


def timed(cmd, cwd=None, env=None, two_cores=False):
    """(cpu seconds, wall seconds) of one command, which must succeed."""
    if two_cores:
        cmd = ["taskset", "-c", "0,1"] + cmd
    start = time.monotonic()
    proc = subprocess.Popen(cmd, cwd=cwd, env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    err = proc.stderr.read()
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"cold_build: {' '.join(cmd)} failed:\n{err.decode(errors='replace')[-3000:]}")
    return usage.ru_utime + usage.ru_stime, wall


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def export_repository(dest):
    """HEAD of the repository, without build folders, at `dest`."""
    fresh(dest)
    archive = subprocess.run(["git", "-C", ROOT, "archive", "HEAD"], check=True,
                             capture_output=True).stdout
    subprocess.run(["tar", "-x", "-C", dest], input=archive, check=True)


def engine(args, jobs, two):
    src = os.path.join(args.work, "repo")
    export_repository(src)
    build = fresh(os.path.join(args.work, "engine-build"))
    env = dict(os.environ)
    configure = timed(["cmake", "-S", src, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                       "-DZARN_TESTS=OFF", f"-DZARN_RUSTC={args.rustc}"], env=env, two_cores=two)
    compile_ = timed(["cmake", "--build", build, "-j", str(jobs), "--target", "zarn_derive"],
                     env=env, two_cores=two)
    return configure[0] + compile_[0], configure[1] + compile_[1]


def peer(args, jobs, two):
    dest = os.path.join(args.work, "peer")
    fresh(dest)
    shutil.copytree(PEER_SRC, dest, dirs_exist_ok=True, ignore=shutil.ignore_patterns("target"))
    # A workspace of its own, not a member of the repository's.
    with open(os.path.join(dest, "Cargo.toml"), "a") as f:
        f.write("\n[workspace]\n")
    env = dict(os.environ, RUSTC=args.rustc)
    return timed(["cargo", "build", "--release", "--quiet", "-j", str(jobs)], cwd=dest, env=env,
                 two_cores=two)


def workspace_ours(args):
    src = os.path.join(args.work, "repo")
    export_repository(src)
    env = dict(os.environ, CARGO_TARGET_DIR=fresh(os.path.join(args.work, "ws-target")))
    env.pop("ZARN_DERIVE_DIR", None)
    return timed(["cargo", "build", "--offline", "--quiet", "-j", "2", "-p", "zarn"],
                 cwd=os.path.join(src, "cargo"), env=env, two_cores=True)


def workspace_peer(args):
    """The runtime crate, build script included, with the peer as its zarn_derive."""
    ws = fresh(os.path.join(args.work, "ws-peer"))
    shutil.copytree(PEER_SRC, os.path.join(ws, "peer_derive"), ignore=shutil.ignore_patterns("target"))
    shutil.copytree(os.path.join(ROOT, "cargo", "zarn", "src"), os.path.join(ws, "zarn", "src"))
    shutil.copy(os.path.join(ROOT, "cargo", "zarn", "build.rs"), os.path.join(ws, "zarn"))
    with open(os.path.join(ws, "Cargo.toml"), "w") as f:
        f.write('[workspace]\nmembers = ["zarn"]\nresolver = "2"\n')
    with open(os.path.join(ws, "zarn", "Cargo.toml"), "w") as f:
        f.write('[package]\nname = "zarn"\nversion = "0.1.0"\nedition = "2021"\nbuild = "build.rs"\n\n'
                '[dependencies]\nzarn_derive = { package = "peer_derive", path = "../peer_derive" }\n')
    os.makedirs(os.path.join(ws, ".cargo"))
    shutil.copy(os.path.join(PEER_SRC, ".cargo", "config.toml"), os.path.join(ws, ".cargo"))
    env = dict(os.environ, CARGO_TARGET_DIR=fresh(os.path.join(args.work, "ws-peer-target")))
    return timed(["cargo", "build", "--offline", "--quiet", "-j", "2", "-p", "zarn"], cwd=ws,
                 env=env, two_cores=True)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--work", default=os.path.join(ROOT, "build", "cold"))
    p.add_argument("--only", default="engine,peer,workspace")
    p.add_argument("--rustc", default="rustc")
    p.add_argument("--repeat", type=int, default=1)
    args = p.parse_args()
    args.work = os.path.abspath(args.work)
    parts = args.only.split(",")
    cores = os.cpu_count() or 1
    medians = f", medians of {args.repeat}" if args.repeat > 1 else ""
    print(f"cold_build: {time.strftime('%Y-%m-%d %H:%M')}, {cores} cores; cpu s / wall s{medians}")
    builds = {}
    if "engine" in parts:
        builds["engine, all cores"] = lambda: engine(args, cores, False)
        builds["engine, 2 cores"] = lambda: engine(args, 2, True)
    if "peer" in parts:
        builds["peer, all cores"] = lambda: peer(args, cores, False)
        builds["peer, 2 cores"] = lambda: peer(args, 2, True)
    if "workspace" in parts:
        builds["workspace (ours), 2 cores"] = lambda: workspace_ours(args)
        builds["workspace (peer), 2 cores"] = lambda: workspace_peer(args)
    runs = {name: [] for name in builds}
    for _ in range(max(1, args.repeat)):
        for name, build in builds.items():
            runs[name].append(build())
    rows = {name: (statistics.median(c for c, _ in r), statistics.median(w for _, w in r))
            for name, r in runs.items()}
    for name, (cpu, wall) in rows.items():
        print(f"  {name:28} {cpu:7.1f} cpu s {wall:7.1f} wall s")
    for a, b in (("engine, all cores", "peer, all cores"), ("engine, 2 cores", "peer, 2 cores"),
                 ("workspace (ours), 2 cores", "workspace (peer), 2 cores")):
        if a in rows and b in rows:
            print(f"  {a} / {b}: cpu {rows[a][0] / rows[b][0]:.2f}, wall {rows[a][1] / rows[b][1]:.2f}")


if __name__ == "__main__":
    main()
