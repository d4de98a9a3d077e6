#!/usr/bin/env python3
"""rustc's cost of the derive: N derived types, compiled by the real compiler.

Builds the plug-in (Release), the timed plug-in and the no-op plug-in
(bench/CMakeLists.txt), the expand tool, the derive package as Cargo builds it
for a user (the workspace's `cargo build -p zarn_derive`, dev profile), and the
benchmark peer (a copy of ../shared/bench/peer_derive, at opt-level 3, and in
the dev profile as Cargo builds a procedural macro: opt-level 0, debug
assertions on). For each shape and N it generates one crate and compiles it,
repeat times in turn, as:
  ours    #[derive(Viradedi)] with libzarn_derive.so
  cargo   the same crate with the derive package as Cargo builds it
  floor   the same crate with the no-op plug-in (the derive returns nothing)
  peer3   the same crate with the peer at opt-level 3 (peer0: as Cargo builds
          it, next to cargo)
  hand    the impls that the derive generates written out, no derive
  handnop the hand crate with the derive attributes kept, served by the no-op
          plug-in: what the generated impls cost plus what invoking any derive
          costs, so ours/handnop is the cost of our output being a derive's
  none    the types alone
and prints medians of rustc's CPU seconds (user + system) and peak memory,
the ratios ours/hand, ours/peer3 and ours/floor, the per-derive microseconds
((variant - none) / N), and the engine's run per derive inside rustc (the run
function timed by the timed plug-in, steady clock), split into the compiler's
answers to its requests (the compiler's dispatch function, timed by the same
plug-in) and the engine's own work (the rest), and the allocation calls that
the plug-in's own code makes per derive (counted by the same plug-in).

Shapes: plain (lifetime-free and single-lifetime forms in turn, generic and
not) and manual (the manual covariance proof over three fields). The peer has
no manual proof: it answers the manual shape with its single-lifetime impl.

With --instructions it also counts the instructions of one compile of each
variant with callgrind (smallest N only; reproducible on a loaded machine,
unlike CPU seconds); those of the run function alone, split the same way; and
those of rustc's whole derive expansion (its derive-macro expand function:
sending the input, the run function, reading the output), ours next to the
peer and the floor; and, in a second callgrind run collecting inside that
function only, the allocation calls per derive of the whole expansion. The
derive package runs the engine on a stack of its own, which callgrind's call
tracking cannot follow, so its expansion (instructions and allocation calls)
is the direct plug-in's plus the excess of its whole compile over ours.
At the end it prints the per-derive cost goals, each ratio with its goal
beside it (ours / peer through Cargo and directly, manual proof / plain
forms; these need --instructions), and the allocations per derive.
With --scale it also times the engine on one definition of k = 500, 1000
and 2000 fields or variants (cost linear in k keeps the time per element flat).

Usage: bench/derive_bench.py [--n 1000,5000] [--repeat 3] [--shapes plain,manual]
                             [--build-dir DIR] [--rustc RUSTC] [--skip-build] [--instructions] [--scale]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PEER_SRC = os.path.join(os.path.dirname(ROOT), "shared", "bench", "peer_derive")
if not os.path.isdir(PEER_SRC):
    PEER_SRC = "/work/shared/bench/peer_derive"

# The trait the generated impls name, and the impls the manual proof's fields
# convert through; a module of the crate, so one compile needs one --extern.
RUNTIME = r"""
#![allow(dead_code)]
pub mod zarn {
    pub unsafe trait Viradedi<'a>: 'static {
        type Output: 'a;
        fn transform(&'a self) -> &'a Self::Output;
        fn transform_owned(self) -> Self::Output;
        unsafe fn make(this: Self::Output) -> Self;
        fn transform_mut<F>(&'a mut self, f: F)
        where
            F: 'static + for<'b> FnOnce(&'b mut Self::Output);
    }
    unsafe impl<'a> Viradedi<'a> for &'static str {
        type Output = &'a str;
        fn transform(&'a self) -> &'a &'a str { self }
        fn transform_owned(self) -> &'a str { self }
        unsafe fn make(this: &'a str) -> Self { unsafe { core::mem::transmute(this) } }
        fn transform_mut<F>(&'a mut self, f: F)
        where
            F: 'static + for<'b> FnOnce(&'b mut &'a str),
        {
            f(unsafe { core::mem::transmute::<&'a mut &'static str, &'a mut &'a str>(self) })
        }
    }
}
"""


def plain_type(i):
    """One definition of the plain shapes, in turn."""
    k = i % 4
    if k == 0:
        return f"pub struct P{i} {{ pub a: u32, pub b: u64 }}"
    if k == 1:
        return f"pub struct P{i}<T: Clone, U = u8> {{ pub a: T, pub b: Option<U> }}"
    if k == 2:
        return f"pub struct P{i}<'x> {{ pub s: &'x str, pub n: usize }}"
    return f"pub enum P{i}<'x, T> {{ A(&'x str), B {{ t: T }}, C }}"


def manual_type(i):
    return (f"#[zarn(prove_covariance_manually)]\n"
            f"pub struct M{i}<'x, T> {{ pub a: &'x str, pub b: Vec<T>, pub c: u8 }}")


SHAPES = {"plain": plain_type, "manual": manual_type}


def run(cmd, **kw):
    subprocess.run(cmd, check=True, **kw)


def build(args):
    b = args.build_dir
    run(["cmake", "-S", ROOT, "-B", b, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
         "-DZARN_TESTS=OFF", "-DZARN_BENCH=ON", f"-DZARN_RUSTC={args.rustc}"],
        stdout=subprocess.DEVNULL)
    r = args.release
    run(["cmake", "--build", b, "-j", str(args.jobs), "--target", f"zarn_derive-{r}",
         f"zarn_bench_timed-{r}", f"zarn_bench_noop-{r}", "expand"], stdout=subprocess.DEVNULL)
    peer = os.path.join(b, "peer")
    if not os.path.isdir(peer):
        shutil.copytree(PEER_SRC, peer, ignore=shutil.ignore_patterns("target"))
        # A workspace of its own, not a member of the repository's.
        with open(os.path.join(peer, "Cargo.toml"), "a") as f:
            f.write("\n[workspace]\n")
    env = dict(os.environ, RUSTC=args.rustc)
    run(["cargo", "build", "--release", "--quiet"], cwd=peer, env=env)
    # The dev profile: what a user's build compiles a procedural macro with.
    run(["cargo", "build", "--quiet", "--target-dir", "target0"], cwd=peer, env=env)
    run(["cargo", "build", "--quiet", "--offline", "-p", "zarn_derive"], cwd=ROOT,
        env=dict(env, CARGO_TARGET_DIR=os.path.join(b, "cargo")))


def plugins(args):
    b = args.build_dir
    peer = os.path.join(b, "peer")
    r = args.release
    found = {
        "ours": os.path.join(b, "plugin", r, "libzarn_derive.so"),
        "timed": os.path.join(b, "bench", r, "timed", "libzarn_derive.so"),
        "floor": os.path.join(b, "bench", r, "noop", "libzarn_derive.so"),
        "peer3": os.path.join(peer, "target", "release", "libpeer_derive.so"),
        "peer0": os.path.join(peer, "target0", "debug", "libpeer_derive.so"),
        "cargo": os.path.join(b, "cargo", "debug", "libzarn_derive.so"),
    }
    for name, path in found.items():
        if not os.path.exists(path):
            sys.exit(f"derive_bench: {name}: {path} is missing")
    return found


def expand_tool(args):
    for dirpath, _, files in os.walk(os.path.join(args.build_dir, "tools")):
        if "expand" in files:
            return os.path.join(dirpath, "expand")
    sys.exit("derive_bench: the expand tool was not built")


def generate(args, shape, n, outdir):
    """The crate's variants as files: derive (ours, floor), peer, hand, none."""
    os.makedirs(outdir, exist_ok=True)
    defs = [SHAPES[shape](i) for i in range(n)]
    derived = "\n".join(f"#[derive(Derive)]\n{d}" for d in defs)
    files = {}
    for name, crate in (("derive", "zarn_derive"), ("peer", "peer_derive")):
        path = os.path.join(outdir, f"{name}.rs")
        with open(path, "w") as f:
            f.write(RUNTIME + f"use {crate}::Viradedi as Derive;\n" + derived + "\n")
        files[name] = path
    # The helper attribute needs a derive that declares it: strip it.
    bare = "\n".join(d.replace("#[zarn(prove_covariance_manually)]\n", "") for d in defs)
    none = os.path.join(outdir, "none.rs")
    with open(none, "w") as f:
        f.write(RUNTIME + bare + "\n")
    files["none"] = none
    # What the derive generates, written out.
    tool_input = os.path.join(outdir, "tool_input.rs")
    with open(tool_input, "w") as f:
        f.write("\n".join(f"#[derive(Viradedi)]\n{d}" for d in defs) + "\n")
    impls = subprocess.run([expand_tool(args), "--raw", tool_input], check=True,
                           capture_output=True, text=True).stdout
    hand = os.path.join(outdir, "hand.rs")
    with open(hand, "w") as f:
        f.write(RUNTIME + bare + "\n" + impls)
    files["hand"] = hand
    handnop = os.path.join(outdir, "handnop.rs")
    with open(handnop, "w") as f:
        f.write(RUNTIME + "use zarn_derive::Viradedi as Derive;\n" + derived + "\n" + impls)
    files["handnop"] = handnop
    return files


def compile_once(args, src, outdir, extern=None):
    """rustc's CPU seconds, peak memory in KiB and stderr for one compile."""
    cmd = [args.rustc, "--edition", "2021", "--crate-type", "lib", "--emit", "metadata",
           "-o", os.path.join(outdir, "out.rmeta"), src]
    if extern:
        cmd[1:1] = ["--extern", f"{extern[0]}={extern[1]}"]
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    err = proc.stderr.read()
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        sys.exit(f"derive_bench: {' '.join(cmd)} failed:\n{err.decode(errors='replace')[:3000]}")
    return usage.ru_utime + usage.ru_stime, usage.ru_maxrss, err.decode(errors="replace")


def engine_ns(stderr):
    """What the timed plug-in printed: derives, ns (run function), compiler_ns,
    requests, allocs and alloc_bytes (the plug-in's own allocation calls)."""
    for line in stderr.splitlines():
        if line.startswith("zarn-bench: "):
            return {k: int(v) for k, v in (kv.split("=") for kv in line.split()[1:])}
    sys.exit("derive_bench: the timed plug-in printed no total")


def measure(args, shape, n, so):
    outdir = os.path.join(args.build_dir, "crates", f"{shape}-{n}")
    files = generate(args, shape, n, outdir)
    variants = {
        "ours": (files["derive"], ("zarn_derive", so["ours"])),
        "timed": (files["derive"], ("zarn_derive", so["timed"])),
        "cargo": (files["derive"], ("zarn_derive", so["cargo"])),
        "floor": (files["derive"], ("zarn_derive", so["floor"])),
        "peer3": (files["peer"], ("peer_derive", so["peer3"])),
        "peer0": (files["peer"], ("peer_derive", so["peer0"])),
        "hand": (files["hand"], None),
        "handnop": (files["handnop"], ("zarn_derive", so["floor"])),
        "none": (files["none"], None),
    }
    cpu = {k: [] for k in variants}
    mem = {k: [] for k in variants}
    engine = []
    for _ in range(args.repeat):  # in turn, so that drift hits every variant alike
        for name, (src, extern) in variants.items():
            t, m, err = compile_once(args, src, outdir, extern)
            cpu[name].append(t)
            mem[name].append(m)
            if name == "timed":
                e = engine_ns(err)
                if e["derives"] != n:
                    sys.exit(f"derive_bench: {e['derives']} derives timed, {n} expected")
                engine.append((e["ns"] / n / 1000.0, e["compiler_ns"] / n / 1000.0,
                               e["requests"] / n, e["allocs"] / n, e["alloc_bytes"] / n))
    # The run whose total is the median, with its own split.
    engine.sort()
    return ({k: statistics.median(v) for k, v in cpu.items()},
            {k: statistics.median(v) for k, v in mem.items()},
            engine[len(engine) // 2])


def report(shape, n, cpu, mem, engine):
    none = cpu["none"]
    per = {k: (v - none) / n * 1e6 for k, v in cpu.items()}
    print(f"\n{shape}, N={n} (medians; per derive = (variant - none) / N)")
    print(f"  {'variant':8} {'cpu s':>8} {'us/derive':>10} {'peak MiB':>9}")
    for k in ("ours", "cargo", "floor", "peer3", "peer0", "hand", "handnop", "none"):
        print(f"  {k:8} {cpu[k]:8.3f} {per[k]:10.1f} {mem[k] / 1024:9.1f}")
    print(f"  ratios (rustc cpu): ours/hand {cpu['ours'] / cpu['hand']:.3f}  "
          f"ours/peer3 {cpu['ours'] / cpu['peer3']:.3f}  cargo/peer0 {cpu['cargo'] / cpu['peer0']:.3f}  "
          f"ours/floor {cpu['ours'] / cpu['floor']:.3f}")
    print(f"  ours - floor: {per['ours'] - per['floor']:.1f} us/derive;  "
          f"peer3 - floor: {per['peer3'] - per['floor']:.1f} us/derive;  "
          f"as Cargo builds them, cargo - floor: {per['cargo'] - per['floor']:.1f}, "
          f"peer0 - floor: {per['peer0'] - per['floor']:.1f} us/derive")
    print(f"  peak memory ours/hand: {mem['ours'] / mem['hand']:.4f}  peer3/hand: "
          f"{mem['peer3'] / mem['hand']:.4f}  handnop/hand: {mem['handnop'] / mem['hand']:.4f}  "
          f"ours/handnop: {mem['ours'] / mem['handnop']:.4f}")
    total, compiler, requests, allocs, alloc_bytes = engine
    print(f"  engine's run inside rustc (timed plug-in): {total:.1f} us/derive = own work "
          f"{total - compiler:.1f} + compiler's answers {compiler:.1f} ({requests:.1f} requests)")
    print(f"  engine's allocations inside rustc (timed plug-in, direct plug-in): {allocs:.1f} "
          f"allocation calls/derive, {alloc_bytes:.0f} bytes asked/derive")


def real_rustc(args):
    """The toolchain's own rustc binary (valgrind cannot follow rustup's proxy)."""
    sysroot = subprocess.run([args.rustc, "--print", "sysroot"], capture_output=True, text=True,
                             check=True).stdout.strip()
    binary = os.path.join(sysroot, "bin", "rustc")
    return binary, dict(os.environ, LD_LIBRARY_PATH=os.path.join(sysroot, "lib"))


def inclusive(profile, *patterns):
    """The inclusive instructions of the functions whose names end in each of
    `patterns` in a callgrind profile (annotated once), in that order; 0 for
    one that never ran."""
    text = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--threshold=100", profile],
                          check=True, capture_output=True, text=True).stdout
    found = [0] * len(patterns)
    for line in text.splitlines():
        parts = line.split(None, 2)
        if len(parts) != 3:
            continue
        name = parts[2].split(" [")[0]
        for i, pattern in enumerate(patterns):
            if found[i] == 0 and name.endswith(pattern):
                found[i] = int(parts[0].replace(",", ""))
    return found


# rustc's derive-macro expansion: the input sent, the run function, the output read.
DERIVE_EXPANSION = "DeriveProcMacro as rustc_expand::base::MultiItemModifier>::expand"
# The compiler's side of the bridge: everything it does to answer one request.
DISPATCH = "Dispatcher<rustc_expand::proc_macro_server::Rustc>>::dispatch"


# What allocates: the C allocation functions, which Rust's global allocator,
# operator new and the bridge's buffers all call in the end (rustc's own
# allocator serves them under these names).
ALLOCATORS = ("malloc", "calloc", "realloc", "aligned_alloc", "posix_memalign", "memalign")


def allocation_calls(profile):
    """The calls of ALLOCATORS recorded in a callgrind profile: for each call
    site `cfn=` names the callee (compressed names: `(id) name` the first
    time, `(id)` after) and the `calls=` line that follows counts the calls."""
    names = {}
    callee = None
    total = 0
    with open(profile) as f:
        for line in f:
            if line.startswith(("fn=", "cfn=")):
                ref = line.split("=", 1)[1].strip()
                name = ref
                if ref.startswith("(") and ")" in ref:
                    key, name = ref[1:].split(")", 1)
                    name = name.strip()
                    if name:
                        names[key] = name
                    else:
                        name = names.get(key, "")
                callee = name if line.startswith("cfn=") else None
            elif line.startswith("calls=") and callee in ALLOCATORS:
                total += int(line[6:].split()[0])
    return total


def expansion_allocations(args, n, so, files, outdir):
    """Allocation calls and instructions per derive inside rustc's whole derive
    expansion (callgrind collecting only inside the expand function), for the
    direct plug-in, the floor and the peer. The derive package's entry runs
    the engine on a stack of its own (swapcontext), which callgrind's call
    tracking cannot follow: its expand function would seem to last to the end
    of the compile, so the caller takes the Cargo route's by difference."""
    binary, env = real_rustc(args)
    variants = {
        "ours": (files["derive"], ("zarn_derive", so["ours"])),
        "floor": (files["derive"], ("zarn_derive", so["floor"])),
        "peer3": (files["peer"], ("peer_derive", so["peer3"])),
        "peer0": (files["peer"], ("peer_derive", so["peer0"])),
    }
    procs = {}
    for name, (src, extern) in variants.items():
        out = os.path.join(outdir, f"callgrind-expansion.{name}")
        cmd = ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
               "--collect-atstart=no", f"--toggle-collect=*{DERIVE_EXPANSION}", binary,
               "--edition", "2021", "--crate-type", "lib", "--emit", "metadata",
               "-o", os.path.join(outdir, f"{name}-expansion.rmeta"), src,
               "--extern", f"{extern[0]}={extern[1]}"]
        procs[name] = (subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE), out)
    found = {}
    for name, (proc, out) in procs.items():
        err = proc.communicate()[1].decode(errors="replace")
        if proc.returncode != 0:
            sys.exit(f"derive_bench: callgrind of {name} failed:\n{err[-2000:]}")
        with open(out) as f:
            ir = next(int(l.split()[1]) for l in f if l.startswith("summary:"))
        found[name] = (allocation_calls(out) / n, ir / n)
    return found


def instructions(args, shape, n, so):
    """Instructions (callgrind) of one compile per variant, run side by side:
    reproducible on a loaded machine, where CPU seconds are not."""
    outdir = os.path.join(args.build_dir, "crates", f"{shape}-{n}")
    files = generate(args, shape, n, outdir)
    binary, env = real_rustc(args)
    variants = {
        "ours": (files["derive"], ("zarn_derive", so["ours"])),
        "cargo": (files["derive"], ("zarn_derive", so["cargo"])),
        "floor": (files["derive"], ("zarn_derive", so["floor"])),
        "peer3": (files["peer"], ("peer_derive", so["peer3"])),
        "peer0": (files["peer"], ("peer_derive", so["peer0"])),
        "hand": (files["hand"], None),
        "none": (files["none"], None),
    }
    procs = {}
    for name, (src, extern) in variants.items():
        out = os.path.join(outdir, f"callgrind.{name}")
        cmd = ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", binary,
               "--edition", "2021", "--crate-type", "lib", "--emit", "metadata",
               "-o", os.path.join(outdir, f"{name}.rmeta"), src]
        if extern:
            cmd += ["--extern", f"{extern[0]}={extern[1]}"]
        procs[name] = (subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE), out)
    counts = {}
    for name, (proc, out) in procs.items():
        err = proc.communicate()[1].decode(errors="replace")
        if proc.returncode != 0:
            sys.exit(f"derive_bench: callgrind of {name} failed:\n{err[-2000:]}")
        with open(out) as f:
            counts[name] = next(int(l.split()[1]) for l in f if l.startswith("summary:"))
    none = counts["none"]
    print(f"\n{shape}, N={n}: instructions of the whole compile (callgrind)")
    for k in ("ours", "cargo", "floor", "peer3", "peer0", "hand", "none"):
        print(f"  {k:8} {counts[k] / 1e9:8.3f} G  {(counts[k] - none) / n / 1e3:8.1f} k/derive")
    print(f"  ratios: ours/hand {counts['ours'] / counts['hand']:.3f}  "
          f"ours/peer3 {counts['ours'] / counts['peer3']:.3f}  ours/floor {counts['ours'] / counts['floor']:.3f}")
    ours_profile = procs["ours"][1]
    run, compiler, ours_expansion = inclusive(ours_profile, "expand1", DISPATCH, DERIVE_EXPANSION)
    print(f"  engine's run (run function): {run / n / 1e3:.1f} k instructions/derive = own work "
          f"{(run - compiler) / n / 1e3:.1f} k + compiler's answers {compiler / n / 1e3:.1f} k")
    expansion = {"ours": ours_expansion}
    expansion.update({k: inclusive(procs[k][1], DERIVE_EXPANSION)[0]
                      for k in ("peer3", "floor", "peer0")})
    if not all(expansion.values()):
        print("  rustc's whole derive expansion: this compiler's expand function was not found")
        return None
    # The Cargo route's expansion by difference: the derive package runs the
    # engine on a stack of its own, which callgrind's call tracking cannot
    # follow (its expand function would seem to last to the end of the
    # compile); its output is the direct plug-in's, so the rest of the
    # compile is the same work.
    expansion["cargo"] = ours_expansion + counts["cargo"] - counts["ours"]
    print("  rustc's whole derive expansion: " + "  ".join(
        f"{k} {v / n / 1e3:.1f} k" for k, v in expansion.items()) + " instructions/derive "
        "(cargo: ours + its whole compile's excess over ours);  "
        f"ours/peer3 {expansion['ours'] / expansion['peer3']:.3f}  "
        f"cargo/peer0 {expansion['cargo'] / expansion['peer0']:.3f}")
    allocs = {k: a for k, (a, _) in expansion_allocations(args, n, so, files, outdir).items()}
    whole = {k: allocation_calls(procs[k][1]) / n for k in ("ours", "cargo")}
    allocs["cargo"] = allocs["ours"] + whole["cargo"] - whole["ours"]
    print("  allocation calls in rustc's whole derive expansion (callgrind, inside the expand "
          "function only; cargo by difference as above): "
          + "  ".join(f"{k} {a:.1f}" for k, a in allocs.items()) + " per derive;  less the floor's: "
          + "  ".join(f"{k} {allocs[k] - allocs['floor']:.1f}" for k in ("ours", "cargo", "peer3", "peer0")))
    return {"expansion": {k: v / n for k, v in expansion.items()}, "run": run / n,
            "own": (run - compiler) / n, "allocs": allocs}


def goals(engine_allocs, counted):
    """The per-derive cost goals, each ratio with its goal beside it; the
    allocations per derive shown with them."""
    print("\ngoals (per derive; instructions of rustc's whole derive expansion, plain forms "
          "unless said):")
    plain, manual = counted.get("plain"), counted.get("manual")
    if plain:
        e = plain["expansion"]
        print(f"  through Cargo (dev profile), ours / peer: {e['cargo'] / e['peer0']:.2f} (goal <= 0.8)"
              f"  [{e['cargo'] / 1e3:.0f} k / {e['peer0'] / 1e3:.0f} k]")
        print(f"  direct plug-in, ours / peer at opt-level 3: {e['ours'] / e['peer3']:.2f} "
              f"(goal <= 0.4)  [{e['ours'] / 1e3:.0f} k / {e['peer3'] / 1e3:.0f} k]")
    if plain and manual:
        p, m = plain["expansion"], manual["expansion"]
        print(f"  manual proof of three fields / plain forms, direct plug-in: "
              f"{m['ours'] / p['ours']:.2f} (goal <= 2)  [{m['ours'] / 1e3:.0f} k / "
              f"{p['ours'] / 1e3:.0f} k];  through Cargo: {m['cargo'] / p['cargo']:.2f} (goal <= 2);  "
              f"the engine's run function alone: {manual['run'] / plain['run']:.2f}, "
              f"its own work: {manual['own'] / plain['own']:.2f}")
    for shape in ("plain", "manual"):
        parts = []
        if shape in engine_allocs:
            allocs, alloc_bytes = engine_allocs[shape]
            parts.append(f"the engine's own (timed plug-in) {allocs:.1f} ({alloc_bytes:.0f} bytes)")
        if shape in counted:
            a = counted[shape]["allocs"]
            parts.append("rustc's whole expansion, less the floor's: direct "
                         f"{a['ours'] - a['floor']:.1f}, Cargo {a['cargo'] - a['floor']:.1f}, "
                         f"peer3 {a['peer3'] - a['floor']:.1f}, peer0 {a['peer0'] - a['floor']:.1f}")
        if parts:
            print(f"  allocation calls per derive, {shape}: " + ";  ".join(parts))


def scale(args, so):
    """The engine's time for one definition of k fields or variants, k doubling:
    linear cost keeps the time per element flat."""
    print("\nscale: one definition, the engine's run (timed plug-in, compiler's answers included; "
          "own work apart), median of the runs")
    shapes = {
        "struct, k fields (plain)":
            lambda k: "pub struct S<'x, T> { " + " ".join(f"f{i}: &'x T," for i in range(k)) + " }",
        "struct, k fields (manual)":
            lambda k: "#[zarn(prove_covariance_manually)] pub struct S<'x, T> { "
            + " ".join(f"f{i}: Option<&'x T>," for i in range(k)) + " }",
        "enum, k variants (manual)":
            lambda k: "#[zarn(prove_covariance_manually)] pub enum S<'x, T> { "
            + " ".join(f"V{i}(&'x T)," for i in range(k)) + " }",
    }
    outdir = os.path.join(args.build_dir, "crates", "scale")
    os.makedirs(outdir, exist_ok=True)
    for name, make in shapes.items():
        cells = []
        for k in (500, 1000, 2000):
            src = os.path.join(outdir, "scale.rs")
            with open(src, "w") as f:
                f.write(RUNTIME + "use zarn_derive::Viradedi as Derive;\n#[derive(Derive)]\n" + make(k) + "\n")
            runs = []
            for _ in range(args.repeat):
                _, _, err = compile_once(args, src, outdir, ("zarn_derive", so["timed"]))
                e = engine_ns(err)
                ns, compiler_ns = e["ns"], e["compiler_ns"]
                runs.append((ns / 1000.0, (ns - compiler_ns) / 1000.0))
            runs.sort()
            us, own = runs[len(runs) // 2]
            cells.append(f"k={k}: {us:7.0f} us ({us / k:5.2f}/element, own {own / k:5.2f})")
        print(f"  {name:27} " + "  ".join(cells))


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--n", default="1000,5000")
    p.add_argument("--repeat", type=int, default=3)
    p.add_argument("--shapes", default="plain,manual")
    p.add_argument("--build-dir", default=os.path.join(ROOT, "build", "bench"))
    p.add_argument("--rustc", default="rustc")
    p.add_argument("--jobs", type=int, default=min(os.cpu_count() or 1, 8))
    p.add_argument("--skip-build", action="store_true")
    p.add_argument("--instructions", action="store_true",
                   help="also count instructions with callgrind, for the smallest N")
    p.add_argument("--scale", action="store_true",
                   help="also time single definitions of 500 to 2000 fields or variants")
    args = p.parse_args()
    args.build_dir = os.path.abspath(args.build_dir)
    vv = subprocess.run([args.rustc, "-vV"], capture_output=True, text=True, check=True).stdout
    args.release = next(l.split(": ", 1)[1] for l in vv.splitlines() if l.startswith("release: "))
    if not args.skip_build:
        build(args)
    so = plugins(args)
    version = subprocess.run([args.rustc, "--version"], capture_output=True, text=True).stdout.strip()
    print(f"derive_bench: {version}, {time.strftime('%Y-%m-%d %H:%M')}, repeat {args.repeat}, "
          f"{os.cpu_count()} cores, rustc --emit metadata")
    engine_allocs = {}
    for shape in args.shapes.split(","):
        for n in (int(x) for x in args.n.split(",")):
            cpu, mem, engine = measure(args, shape, n, so)
            report(shape, n, cpu, mem, engine)
            engine_allocs.setdefault(shape, engine[3:5])
    counted = {}
    if args.instructions:
        n = min(int(x) for x in args.n.split(","))
        for shape in args.shapes.split(","):
            found = instructions(args, shape, n, so)
            if found:
                counted[shape] = found
    goals(engine_allocs, counted)
    if args.scale:
        scale(args, so)


if __name__ == "__main__":
    main()
