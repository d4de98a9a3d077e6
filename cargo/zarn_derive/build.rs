//! Compiles the C++ engine of the derive into a static library that rustc
//! links into this procedural-macro crate.
//!
//! The compiler and flags are the ones a build script is expected to honour:
//! `CXX`, `CXXFLAGS` and `AR` (also in their `_<target>` and `HOST_` forms),
//! cargo's `OPT_LEVEL`, `DEBUG` and job count (`NUM_JOBS`). The engine's
//! folders are compiled as one translation unit per job at most, each unit a
//! run of neighbouring folders that share headers, the units in parallel:
//! every unit parses the same headers and emits its own copy of each template
//! it uses, so fewer units cost fewer CPU seconds. The C++ standard library is
//! linked statically, so the crate depends on nothing at run time.
//!
//! `cargo build -vv` shows which engine was built, from where and how.

use std::env;
use std::ffi::OsString;
use std::fs;
use std::path::{Path, PathBuf};
use std::process::{exit, Command, Output};
use std::sync::Mutex;
use std::thread;

/// The engine's folders, relative to the package root, each with what it
/// adds to a unit's compile time (tenths of a second with g++ 12 at -Og or
/// -O0, beyond the headers every unit parses), by which the folders are
/// shared out among fewer units than folders. Only neighbours in this order
/// are merged: folders that include the same headers stand together (the
/// syntax tree's users, then the generator's), and merging them saves more
/// than balancing by cost alone (on two jobs, 9.1 CPU-s for the two units
/// against 10.7 for the best-balanced pair of mixed units). A folder that is
/// absent (an older source tree) is skipped.
const ENGINE_FOLDERS: &[(&str, u32)] = &[
    ("unicode", 1),
    ("core", 1),
    ("syntax", 37),
    ("structure", 6),
    ("generator", 24),
    ("quote", 11),
    ("host", 18),
];

/// The engine's C entry, which the adapter calls.
const ENTRY: &str = "cargo/zarn_derive/engine.cpp";

fn main() {
    let root = PathBuf::from(env_path("CARGO_MANIFEST_DIR"));
    let out_dir = PathBuf::from(env_path("OUT_DIR"));
    let target = env::var("TARGET").unwrap_or_default();
    let host = env::var("HOST").unwrap_or_default();

    println!("cargo:rerun-if-changed=cargo/zarn_derive/build.rs");
    println!("cargo:rerun-if-changed={}", ENTRY);
    let mut units = Vec::new();
    for (folder, cost) in ENGINE_FOLDERS {
        let dir = root.join(folder);
        if !dir.is_dir() {
            continue;
        }
        println!("cargo:rerun-if-changed={}", folder);
        let mut sources = Vec::new();
        collect_sources(&root, &dir, &mut sources);
        if *folder == "generator" {
            sources.push(ENTRY.to_string());
        }
        sources.sort();
        if !sources.is_empty() {
            units.push(Unit::new(folder.to_string(), sources, *cost));
        }
    }

    let tools = Tools::find(&target, &host);
    let opt_level = env::var("OPT_LEVEL").unwrap_or_else(|_| "0".to_string());
    let opt_level = engine_opt_level(&opt_level, &tools);
    let debug = env::var("DEBUG").map_or(false, |d| d != "false" && d != "0");
    let mut flags: Vec<OsString> = vec![
        "-std=c++20".into(),
        format!("-O{}", opt_level).into(),
        "-fPIC".into(),
        "-fvisibility=hidden".into(),
        "-fvisibility-inlines-hidden".into(),
        "-ffunction-sections".into(),
        "-fdata-sections".into(),
    ];
    if debug {
        flags.push("-g".into());
    }
    let mut include = OsString::from("-I");
    include.push(&root);
    flags.push(include);
    flags.extend(tools.cxxflags.iter().cloned());

    let unit_dir = out_dir.join("engine");
    fs::create_dir_all(&unit_dir)
        .unwrap_or_else(|e| fail(&format!("cannot create {}: {}", unit_dir.display(), e)));
    let jobs = env::var("NUM_JOBS")
        .ok()
        .and_then(|n| n.parse::<usize>().ok())
        .unwrap_or(1)
        .max(1);
    let folders = units.len();
    let units = share_out(units, jobs);
    let objects = compile_all(&units, &root, &unit_dir, &tools, &flags, jobs);

    let library = out_dir.join("libzarn_engine.a");
    let _ = fs::remove_file(&library);
    let mut ar = tools.ar.command();
    ar.arg("crs").arg(&library).args(&objects);
    run(&mut ar, "archiving the engine");

    println!("cargo:rustc-link-search=native={}", out_dir.display());
    println!("cargo:rustc-link-lib=static=zarn_engine");
    link_cxx_runtime(&tools);

    // Shown by `cargo build -vv`. The level and debug information are those
    // the compiler applied: CXXFLAGS come after the build script's own flags,
    // so their `-O` or `-g0`, if any, is the one that counts.
    println!(
        "zarn_derive: engine compiled from {} by `{}` at {}{}, {} ({}) for {} on {}, \
         flat bridge dialect, into {}",
        root.display(),
        tools.cxx.describe(),
        last_flag(&flags, is_level).unwrap_or("-O0"),
        last_flag(&flags, is_debug_flag)
            .filter(|g| *g != "-g0")
            .map_or(String::new(), |g| format!(" {}", g)),
        count(units.len(), "unit"),
        units.iter().map(|u| u.name.as_str()).collect::<Vec<_>>().join(", "),
        count(folders, "folder"),
        count(jobs, "job"),
        library.display()
    );
}

/// `n` and the noun, plural unless `n` is 1: "1 unit", "2 units".
fn count(n: usize, noun: &str) -> String {
    format!("{} {}{}", n, noun, if n == 1 { "" } else { "s" })
}

/// The last of `flags` that `pick` accepts: the one a compiler applies when
/// a later flag overrides an earlier one.
fn last_flag<'f>(flags: &'f [OsString], pick: fn(&str) -> bool) -> Option<&'f str> {
    flags.iter().rev().filter_map(|f| f.to_str()).find(|f| pick(f))
}

/// An optimisation level: `-O`, `-O2`, `-Og`, `-Os`, `-Ofast`.
fn is_level(flag: &str) -> bool {
    flag.starts_with("-O")
}

/// A flag that turns debug information on or (`-g0`) off: `-g`, `-g0` to
/// `-g3`, `-ggdb` and `-gdwarf` with their levels; not those that only shape
/// it (`-gsplit-dwarf`, `-gz`).
fn is_debug_flag(flag: &str) -> bool {
    let level = ["-ggdb", "-gdwarf-", "-gdwarf", "-g"].iter().find_map(|p| flag.strip_prefix(p));
    matches!(level, Some("" | "0" | "1" | "2" | "3" | "4" | "5"))
}

fn env_path(name: &str) -> OsString {
    env::var_os(name).unwrap_or_else(|| fail(&format!("{} is not set", name)))
}

fn fail(message: &str) -> ! {
    eprintln!("error: {}", message);
    exit(1);
}

/// The `.cpp` files below `dir`, as paths relative to `root` with `/`.
fn collect_sources(root: &Path, dir: &Path, out: &mut Vec<String>) {
    let entries = fs::read_dir(dir)
        .unwrap_or_else(|e| fail(&format!("cannot list {}: {}", dir.display(), e)));
    for entry in entries.flatten() {
        let path = entry.path();
        if path.is_dir() {
            collect_sources(root, &path, out);
        } else if path.extension().map_or(false, |e| e == "cpp") {
            let relative = path.strip_prefix(root).unwrap_or(&path);
            let parts: Vec<String> = relative
                .components()
                .map(|c| c.as_os_str().to_string_lossy().into_owned())
                .collect();
            out.push(parts.join("/"));
        }
    }
}

/// One translation unit: the sources it includes, its estimated cost, and
/// the folder units it was merged from (none for a folder's own unit).
struct Unit {
    name: String,
    sources: Vec<String>,
    cost: u32,
    parts: Vec<Unit>,
}

impl Unit {
    fn new(name: String, sources: Vec<String>, cost: u32) -> Unit {
        Unit { name, sources, cost, parts: Vec::new() }
    }

    fn merge(parts: Vec<Unit>) -> Unit {
        if parts.len() == 1 {
            return parts.into_iter().next().unwrap();
        }
        let name = parts.iter().map(|p| p.name.as_str()).collect::<Vec<_>>().join("+");
        let sources = parts.iter().flat_map(|p| p.sources.iter().cloned()).collect();
        let cost = parts.iter().map(|p| p.cost).sum();
        Unit { name, sources, cost, parts }
    }
}

/// The folder units merged into `jobs` units at most: runs of neighbours,
/// as few as keep the costliest run within a tenth of the cheapest it can be
/// (each unit parses the headers again, so a unit saved is CPU time saved);
/// costliest first, so that the last unit to start is a cheap one.
fn share_out(folders: Vec<Unit>, jobs: usize) -> Vec<Unit> {
    let cuts = cut_points(&folders.iter().map(|u| u.cost).collect::<Vec<_>>(), jobs);
    let mut units = Vec::new();
    let mut run = Vec::new();
    for (i, folder) in folders.into_iter().enumerate() {
        run.push(folder);
        if cuts.contains(&(i + 1)) {
            units.push(Unit::merge(std::mem::take(&mut run)));
        }
    }
    units.sort_by_key(|u| std::cmp::Reverse(u.cost));
    units
}

/// Where to cut `costs` into at most `parts` runs, as few as keep the
/// costliest run within a tenth of the cheapest it can be: the end of every
/// run, ascending, the last one `costs.len()`.
fn cut_points(costs: &[u32], parts: usize) -> Vec<usize> {
    let n = costs.len();
    let parts = parts.clamp(1, n.max(1));
    let sum = |a: usize, b: usize| costs[a..b].iter().sum::<u32>();
    // best[p][i]: the costliest run's cost, and the last cut before `i`, when
    // the first `i` folders make `p` runs.
    let mut best = vec![vec![(u32::MAX, 0usize); n + 1]; parts + 1];
    best[0][0] = (0, 0);
    for p in 1..=parts {
        for i in 1..=n {
            for j in (p - 1)..i {
                let (before, _) = best[p - 1][j];
                if before == u32::MAX {
                    continue;
                }
                let worst = before.max(sum(j, i));
                if worst < best[p][i].0 {
                    best[p][i] = (worst, j);
                }
            }
        }
    }
    let lowest = (1..=parts).map(|p| best[p][n].0).min().unwrap_or(0);
    let good_enough = lowest.saturating_add(lowest / 10);
    let mut p = (1..=parts).find(|&p| best[p][n].0 <= good_enough).unwrap_or(1);
    let mut cuts = Vec::new();
    let mut i = n;
    while p > 0 && i > 0 {
        cuts.push(i);
        i = best[p][i].1;
        p -= 1;
    }
    cuts.reverse();
    cuts
}

/// A program and the arguments given with it (`CXX="ccache g++"`).
#[derive(Clone)]
struct Program {
    words: Vec<String>,
}

impl Program {
    fn command(&self) -> Command {
        let mut command = Command::new(&self.words[0]);
        command.args(&self.words[1..]);
        command
    }

    fn describe(&self) -> String {
        self.words.join(" ")
    }
}

struct Tools {
    cxx: Program,
    ar: Program,
    cxxflags: Vec<OsString>,
}

impl Tools {
    fn find(target: &str, host: &str) -> Tools {
        let cxx = Program {
            words: words(&variable("CXX", target, host).unwrap_or_else(|| "c++".to_string())),
        };
        let ar = Program {
            words: words(&variable("AR", target, host).unwrap_or_else(|| "ar".to_string())),
        };
        if cxx.words.is_empty() || ar.words.is_empty() {
            fail("CXX or AR is set but empty");
        }
        let cxxflags = variable("CXXFLAGS", target, host)
            .map(|f| words(&f).into_iter().map(OsString::from).collect())
            .unwrap_or_default();
        Tools { cxx, ar, cxxflags }
    }
}

fn words(text: &str) -> Vec<String> {
    text.split_whitespace().map(str::to_string).collect()
}

/// A tool variable as build scripts look it up: `NAME_<target>`,
/// `NAME_<target with underscores>`, `HOST_NAME` (this crate is built for the
/// host) or `TARGET_NAME`, then `NAME`. Each is declared, so that a change
/// reruns this script.
fn variable(name: &str, target: &str, host: &str) -> Option<String> {
    let kind = if target == host { "HOST" } else { "TARGET" };
    let names = [
        format!("{}_{}", name, target),
        format!("{}_{}", name, target.replace('-', "_")),
        format!("{}_{}", kind, name),
        name.to_string(),
    ];
    let mut found = None;
    for n in names.iter() {
        println!("cargo:rerun-if-env-changed={}", n);
        if found.is_none() {
            found = env::var(n).ok().filter(|v| !v.trim().is_empty());
        }
    }
    found
}

/// Compiles every unit, `jobs` at a time. A unit whose files clash when
/// compiled together (two files giving one name to different things in
/// anonymous namespaces) is compiled as the folder units it was merged from,
/// and a folder's unit file by file, which costs time but not correctness;
/// `cargo build -vv` names it. A file that
/// does not compile stops the build with the command and the compiler's first
/// error.
fn compile_all(
    units: &[Unit],
    root: &Path,
    unit_dir: &Path,
    tools: &Tools,
    flags: &[OsString],
    jobs: usize,
) -> Vec<PathBuf> {
    let compile = |name: &str, sources: &[String]| -> Result<PathBuf, String> {
        let source = unit_dir.join(format!("{}.cpp", name));
        let mut text = String::from("// One translation unit of the engine, written by build.rs.\n");
        for s in sources {
            text.push_str(&format!("#include \"{}\"\n", root.join(s).display()));
        }
        // Rewritten only when it changes, so that its time stays put.
        if fs::read_to_string(&source).ok().as_deref() != Some(text.as_str()) {
            fs::write(&source, text)
                .unwrap_or_else(|e| fail(&format!("cannot write {}: {}", source.display(), e)));
        }
        let object = unit_dir.join(format!("{}.o", name));
        let mut command = tools.cxx.command();
        command.args(flags).arg("-c").arg(&source).arg("-o").arg(&object);
        match command.output() {
            Ok(output) if output.status.success() => {
                // Warnings, if any, for `cargo build -vv`.
                eprint!("{}", String::from_utf8_lossy(&output.stderr));
                Ok(object)
            }
            Ok(output) => Err(compile_failure(&command, &output)),
            Err(e) => Err(format!("cannot run {:?}: {}", command, e)),
        }
    };
    fn compile_unit(
        unit: &Unit,
        compile: &dyn Fn(&str, &[String]) -> Result<PathBuf, String>,
    ) -> Result<Vec<PathBuf>, String> {
        let together = compile(&unit.name, &unit.sources);
        if together.is_ok() || unit.sources.len() == 1 {
            return together.map(|o| vec![o]);
        }
        let mut objects = Vec::new();
        if !unit.parts.is_empty() {
            println!("zarn_derive: the folders {} clash in one unit, compiled one by one", unit.name);
            for part in &unit.parts {
                objects.extend(compile_unit(part, compile)?);
            }
            return Ok(objects);
        }
        println!(
            "zarn_derive: the files of {} clash in one unit, compiled one by one",
            unit.name
        );
        for (k, source) in unit.sources.iter().enumerate() {
            objects.push(compile(&format!("{}_{}", unit.name, k), std::slice::from_ref(source))?);
        }
        Ok(objects)
    }

    let next = Mutex::new(0usize);
    // (unit index, its objects or why it failed), in the order they finish.
    type Compiled = (usize, Result<Vec<PathBuf>, String>);
    let results: Mutex<Vec<Compiled>> = Mutex::new(Vec::new());
    thread::scope(|scope| {
        for _ in 0..jobs.min(units.len()) {
            scope.spawn(|| loop {
                let index = {
                    let mut n = next.lock().unwrap();
                    let index = *n;
                    *n += 1;
                    index
                };
                if index >= units.len() {
                    return;
                }
                let failed = results.lock().unwrap().iter().any(|(_, r)| r.is_err());
                if failed {
                    return;
                }
                let result = compile_unit(&units[index], &compile);
                results.lock().unwrap().push((index, result));
            });
        }
    });
    let mut results = results.into_inner().unwrap();
    results.sort_by_key(|(index, _)| *index);
    let mut objects = Vec::new();
    for (_, result) in results {
        match result {
            Ok(o) => objects.extend(o),
            Err(text) => fail(&format!("compiling the zarn_derive engine failed\n{}", text)),
        }
    }
    objects
}

/// The command and the compiler's first error with the lines that belong to
/// it (the lines up to the next error).
fn compile_failure(command: &Command, output: &Output) -> String {
    let stderr = String::from_utf8_lossy(&output.stderr);
    let lines: Vec<&str> = stderr.lines().collect();
    let first = lines.iter().position(|l| l.contains("error")).unwrap_or(0);
    let mut end = first + 1;
    while end < lines.len() && end < first + 12 && !lines[end].contains("error") {
        end += 1;
    }
    format!(
        "command ({}): {:?}\n{}",
        output.status,
        command,
        lines[first.min(lines.len())..end.min(lines.len())].join("\n")
    )
}

fn run(command: &mut Command, what: &str) {
    match command.output() {
        Ok(output) if output.status.success() => {}
        Ok(output) => fail(&format!(
            "{} failed ({}): {:?}\n{}",
            what,
            output.status,
            command,
            String::from_utf8_lossy(&output.stderr)
        )),
        Err(e) => fail(&format!("{}: cannot run {:?}: {}", what, command, e)),
    }
}

/// The `-O` level for cargo's `OPT_LEVEL`. Level 0 is what cargo gives
/// procedural macros in every profile, to build them fast: with g++ it becomes
/// `-Og`, which compiles the engine in the time `-O0` takes and runs about a
/// sixth of `-O0`'s instructions per derive. Clang's `-Og` is its `-O1`, about
/// three times `-O0`'s compile time, so with Clang level 0 stays `-O0`. `z`
/// (size, which C++ compilers do not have) becomes `s`.
fn engine_opt_level(opt_level: &str, tools: &Tools) -> String {
    match opt_level {
        "0" if is_gcc(tools) => "g".to_string(),
        "z" => "s".to_string(),
        other => other.to_string(),
    }
}

/// Whether the C++ compiler is GCC: it defines `__GNUC__` and not
/// `__clang__` (Clang defines both).
fn is_gcc(tools: &Tools) -> bool {
    let mut ask = tools.cxx.command();
    ask.args(&tools.cxxflags)
        .args(["-x", "c++", "-dM", "-E", "-"])
        .stdin(std::process::Stdio::null());
    match ask.output() {
        Ok(o) if o.status.success() => {
            let macros = String::from_utf8_lossy(&o.stdout);
            let defines = |name: &str| macros.lines().any(|l| l.split_whitespace().nth(1) == Some(name));
            defines("__GNUC__") && !defines("__clang__")
        }
        _ => false,
    }
}

/// Links the C++ standard library statically when the compiler has the
/// archive, so that the library needs no libstdc++ at run time; otherwise
/// dynamically.
fn link_cxx_runtime(tools: &Tools) {
    let mut ask = tools.cxx.command();
    ask.args(&tools.cxxflags).arg("-print-file-name=libstdc++.a");
    let archive = ask
        .output()
        .ok()
        .filter(|o| o.status.success())
        .map(|o| PathBuf::from(String::from_utf8_lossy(&o.stdout).trim()));
    match archive {
        Some(path) if path.is_absolute() && path.is_file() => {
            let dir = path.parent().unwrap_or_else(|| Path::new("/"));
            println!("cargo:rustc-link-search=native={}", dir.display());
            println!("cargo:rustc-link-lib=static=stdc++");
        }
        _ => println!("cargo:rustc-link-lib=stdc++"),
    }
}
