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
  with-syn    a workspace that already builds syn for another derive (a
              small derive on syn + quote + proc-macro2, built first and not
              timed), then its first `cargo build -p zarn` on two cores: what
              adding the runtime with our derive costs, next to adding it with
              the peer as its derive
  engine-cargo  the engine's own compile as the derive package's build
              script does it in the workspace's first `cargo build -p zarn`
              (from the clean export, two cores): the CPU seconds of the
              compiler's runs on the units the build script writes, with its
              flags (CXX wraps the compiler to time each run), with two jobs
              (two units, as on two cores) and one (one unit)
With --repeat N each row is built N times, the rows in turn (so that a change
in the machine's load touches all of them alike), and the medians are shown.
The ratios that the derive's cost goals name follow the rows, each with its
goal beside it.
Usage: bench/cold_build.py [--work DIR] [--rustc RUSTC] [--repeat N]
                           [--only engine,peer,workspace,with-syn,engine-cargo]
"""
import argparse
import json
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


# The other derive of the workspace that already builds syn: syn, quote and
# proc-macro2 with the peer's requirements and features, so that the peer
# reuses the syn it built.
OTHER_MANIFEST = """[package]
name = "other_derive"
version = "0.1.0"
edition = "2021"
publish = false

[lib]
proc-macro = true

[dependencies]
syn = { version = "1", features = ["full"] }
quote = "1"
proc-macro2 = "1"
"""
OTHER_SOURCE = """use proc_macro::TokenStream;

#[proc_macro_derive(Describe)]
pub fn describe(input: TokenStream) -> TokenStream {
    let input = syn::parse_macro_input!(input as syn::DeriveInput);
    let name = &input.ident;
    let text = name.to_string();
    let out: proc_macro2::TokenStream = quote::quote! {
        impl #name { pub fn describe() -> &'static str { #text } }
    };
    out.into()
}
"""


def with_syn(args, derive):
    """The first `cargo build -p zarn` (two cores) in a workspace whose other
    derive has already built syn, quote and proc-macro2; `derive` is "ours"
    (the derive package of the clean export) or "peer"."""
    ws = fresh(os.path.join(args.work, f"syn-ws-{derive}"))
    os.makedirs(os.path.join(ws, "other_derive", "src"))
    with open(os.path.join(ws, "other_derive", "Cargo.toml"), "w") as f:
        f.write(OTHER_MANIFEST)
    with open(os.path.join(ws, "other_derive", "src", "lib.rs"), "w") as f:
        f.write(OTHER_SOURCE)
    shutil.copytree(os.path.join(ROOT, "cargo", "zarn", "src"), os.path.join(ws, "zarn", "src"))
    shutil.copy(os.path.join(ROOT, "cargo", "zarn", "build.rs"), os.path.join(ws, "zarn"))
    if derive == "ours":
        # Outside the workspace's folder, so that it stays a path dependency
        # and not a member.
        src = os.path.join(args.work, "repo")
        export_repository(src)
        dependency = f'zarn_derive = {{ path = "{src}" }}'
    else:
        shutil.copytree(PEER_SRC, os.path.join(ws, "peer_derive"),
                        ignore=shutil.ignore_patterns("target"))
        dependency = 'zarn_derive = { package = "peer_derive", path = "../peer_derive" }'
    with open(os.path.join(ws, "Cargo.toml"), "w") as f:
        f.write('[workspace]\nmembers = ["other_derive", "zarn"]\nresolver = "2"\n')
    with open(os.path.join(ws, "zarn", "Cargo.toml"), "w") as f:
        f.write('[package]\nname = "zarn"\nversion = "0.1.0"\nedition = "2021"\nbuild = "build.rs"\n\n'
                f'[dependencies]\n{dependency}\n')
    os.makedirs(os.path.join(ws, ".cargo"))
    shutil.copy(os.path.join(PEER_SRC, ".cargo", "config.toml"), os.path.join(ws, ".cargo"))
    env = dict(os.environ, CARGO_TARGET_DIR=fresh(os.path.join(args.work, f"syn-ws-{derive}-target")))
    env.pop("ZARN_DERIVE_DIR", None)
    build = ["cargo", "build", "--offline", "--quiet", "-j", "2"]
    timed(build + ["-p", "other_derive"], cwd=ws, env=env, two_cores=True)
    return timed(build + ["-p", "zarn"], cwd=ws, env=env, two_cores=True)


# Runs the compiler given as its arguments and, for a compile (-c), appends
# its CPU seconds, start and end (monotonic clock) and arguments to the log.
CXX_TIMER = """import json, os, subprocess, sys, time
start = time.monotonic()
proc = subprocess.Popen(sys.argv[1:])
_, status, usage = os.wait4(proc.pid, 0)
end = time.monotonic()
if "-c" in sys.argv:
    with open(LOG, "a") as f:
        f.write(json.dumps({"cpu": usage.ru_utime + usage.ru_stime, "start": start, "end": end,
                            "args": sys.argv[1:]}) + "\\n")
sys.exit(os.waitstatus_to_exitcode(status))
"""


def engine_cargo(args, jobs):
    """The engine's compile by the derive package's build script, in a fresh
    target folder on two cores with `jobs` jobs: (cpu s of the compiler's runs
    on the units, wall s from the first run's start to the last one's end,
    each unit's cpu s, the -O flag they got)."""
    src = os.path.join(args.work, "repo")
    export_repository(src)
    log = os.path.join(args.work, "cxx-runs.jsonl")
    if os.path.exists(log):
        os.remove(log)
    timer = os.path.join(args.work, "cxx-timer.py")
    with open(timer, "w") as f:
        f.write(f"#!{sys.executable}\nLOG = {log!r}\n" + CXX_TIMER)
    os.chmod(timer, 0o755)
    env = dict(os.environ, CARGO_TARGET_DIR=fresh(os.path.join(args.work, "engine-cargo-target")),
               CXX=f"{timer} {os.environ.get('CXX', 'c++')}")
    env.pop("RUSTC_WRAPPER", None)
    env.pop("ZARN_DERIVE_DIR", None)
    # Through the runtime, as a user's build gets it: as a dependency, the
    # derive is built with the build-override profile (no debug information).
    timed(["cargo", "build", "--offline", "--quiet", "-j", str(jobs), "-p", "zarn"],
          cwd=src, env=env, two_cores=True)
    with open(log) as f:
        runs = [json.loads(line) for line in f]
    if not runs:
        sys.exit("cold_build: the build script compiled no unit through CXX")
    levels = sorted({a for r in runs for a in r["args"] if a.startswith("-O")})
    cpu = sum(r["cpu"] for r in runs)
    wall = max(r["end"] for r in runs) - min(r["start"] for r in runs)
    return cpu, wall, [r["cpu"] for r in runs], " ".join(levels)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--work", default=os.path.join(ROOT, "build", "cold"))
    p.add_argument("--only", default="engine,peer,workspace,with-syn,engine-cargo")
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
    if "with-syn" in parts:
        builds["with syn, ours added"] = lambda: with_syn(args, "ours")
        builds["with syn, peer added"] = lambda: with_syn(args, "peer")
    if "engine-cargo" in parts:
        builds["engine at Cargo level, 2 jobs"] = lambda: engine_cargo(args, 2)
        builds["engine at Cargo level, 1 job"] = lambda: engine_cargo(args, 1)
    runs = {name: [] for name in builds}
    for _ in range(max(1, args.repeat)):
        for name, build in builds.items():
            runs[name].append(build())
    rows = {name: (statistics.median(r[0] for r in rs), statistics.median(r[1] for r in rs))
            for name, rs in runs.items()}
    for name, (cpu, wall) in rows.items():
        extra = ""
        if name.startswith("engine at Cargo level"):
            last = runs[name][-1]
            units = " + ".join(f"{u:.1f}" for u in last[2])
            extra = (f"  ({len(last[2])} unit{'s' if len(last[2]) != 1 else ''} at {last[3]}: "
                     f"{units} cpu s, the compiler's runs alone)")
        print(f"  {name:30} {cpu:7.1f} cpu s {wall:7.1f} wall s{extra}")
    for a, b in (("engine, all cores", "peer, all cores"), ("engine, 2 cores", "peer, 2 cores"),
                 ("workspace (ours), 2 cores", "workspace (peer), 2 cores"),
                 ("with syn, ours added", "with syn, peer added")):
        if a in rows and b in rows:
            print(f"  {a} / {b}: cpu {rows[a][0] / rows[b][0]:.2f}, wall {rows[a][1] / rows[b][1]:.2f}")

    # The cost goals, each a ratio (or CPU seconds) with its goal beside it.
    goals = []

    def ratio(label, a, b, cpu_goal, wall_goal):
        if a in rows and b in rows:
            cpu = rows[a][0] / rows[b][0]
            wall = rows[a][1] / rows[b][1]
            goals.append(f"{label}: cpu {cpu:.2f} (goal <= {cpu_goal}), wall {wall:.2f}"
                         + (f" (goal <= {wall_goal})" if wall_goal else ""))

    ratio("first cold `cargo build -p zarn`, 2 cores, ours / peer",
          "workspace (ours), 2 cores", "workspace (peer), 2 cores", 0.6, 0.7)
    ratio("adding the derive to a workspace that builds syn, ours / peer",
          "with syn, ours added", "with syn, peer added", 3, 3)
    name = "engine at Cargo level, 2 jobs"
    if name in rows:
        goals.append(f"the engine alone at the Cargo level (build script's units, 2 jobs): "
                     f"{rows[name][0]:.1f} cpu s (goal <= 1.0): {rows[name][0] / 1.0:.1f}x the goal")
    ratio("Release plug-in (configure + build) / peer's `cargo build --release`, all cores",
          "engine, all cores", "peer, all cores", 0.5, 0.5)
    ratio("Release plug-in (configure + build) / peer's `cargo build --release`, 2 cores",
          "engine, 2 cores", "peer, 2 cores", 0.5, 0.5)
    if goals:
        print("goals:")
        for line in goals:
            print(f"  {line}")


if __name__ == "__main__":
    main()
