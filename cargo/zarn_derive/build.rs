//! Compiles the C++ engine of the derive into a static library that rustc
//! links into this procedural-macro crate, with the C++ standard library
//! linked statically, so that the crate depends on nothing at run time.
//!
//! It honours what a build script is expected to: `CXX` (a program, or a
//! wrapper and a program: `CXX="ccache g++"`), `CXXFLAGS` and `AR`, also in
//! their `_<target>` and `HOST_` forms, cargo's `OPT_LEVEL`, `DEBUG` and job
//! count, and compiles through sccache when `RUSTC_WRAPPER` is sccache. The
//! objects carry no path of the package root, so that with rustc's own paths
//! remapped (`--remap-path-prefix`) two clones build the same library.
//! `cargo build -vv` shows which engine was built, from where and how.

use std::env;
use std::fs;
use std::path::{Path, PathBuf};
use std::process::{exit, Command, Stdio};
use std::thread;

/// The engine's folders, relative to the package root, each with what it
/// adds to a unit's compile time (tenths of a second with g++ 12 at -Og or
/// -O0, beyond the headers every unit parses). Every unit parses the same
/// headers and emits its own copy of each template it uses, so the folders
/// are compiled as one unit per job at most, each a run of neighbours in
/// this order: folders that include the same headers stand together (the
/// syntax tree's users, then the generator's), which saves more than
/// balancing by cost alone (on two jobs, 9.1 CPU-s for the two units against
/// 10.7 for the best-balanced pair of mixed units). A folder that is absent
/// (an older source tree) is skipped.
const FOLDERS: &[(&str, u32)] = &[
    ("unicode", 1),
    ("core", 1),
    ("syntax", 37),
    ("structure", 6),
    ("generator", 24),
    ("quote", 11),
    ("host", 18),
];

/// The engine's C entry, which the adapter calls; compiled with the generator.
const ENTRY: &str = "cargo/zarn_derive/engine.cpp";

fn main() {
    let root = PathBuf::from(env::var_os("CARGO_MANIFEST_DIR").expect("CARGO_MANIFEST_DIR"));
    let out_dir = PathBuf::from(env::var_os("OUT_DIR").expect("OUT_DIR"));
    println!("cargo:rerun-if-changed=cargo/zarn_derive/build.rs");
    println!("cargo:rerun-if-changed={}", ENTRY);

    let mut folders = Vec::new();
    for &(folder, cost) in FOLDERS {
        let mut sources = Vec::new();
        if root.join(folder).is_dir() {
            println!("cargo:rerun-if-changed={}", folder);
            collect_sources(&root, Path::new(folder), &mut sources);
        }
        if folder == "generator" {
            sources.push(ENTRY.to_string());
        }
        sources.sort();
        if !sources.is_empty() {
            folders.push((folder, sources, cost));
        }
    }

    let tools = Tools::find();
    let opt_level = match env::var("OPT_LEVEL").as_deref().unwrap_or("0") {
        // Level 0 is what cargo gives procedural macros in every profile, to
        // build them fast: g++'s -Og compiles in the time -O0 takes and runs
        // a sixth of its instructions per derive; Clang's -Og is its -O1,
        // three times -O0's compile time, so with Clang level 0 stays -O0.
        "0" if tools.is_gcc() => "g".to_string(),
        // Size, which C++ compilers call s.
        "z" => "s".to_string(),
        other => other.to_string(),
    };
    let debug = env::var("DEBUG").map_or(false, |d| d != "false" && d != "0");
    let mut flags: Vec<String> = [
        "-std=c++20",
        "-fPIC",
        "-fvisibility=hidden",
        "-fvisibility-inlines-hidden",
        "-ffunction-sections",
        "-fdata-sections",
    ]
    .iter()
    .map(|f| f.to_string())
    .collect();
    flags.push(format!("-O{}", opt_level));
    if debug {
        flags.push("-g".to_string());
    }
    // The engine's paths as `./syntax/...` and the units' as `out/...`, in
    // the debug information and in `__FILE__`, wherever the package and the
    // target directory are.
    flags.push(format!("-I{}", root.display()));
    flags.push(format!("-ffile-prefix-map={}=.", root.display()));
    flags.push(format!("-ffile-prefix-map={}=out", out_dir.display()));
    flags.extend(tools.cxxflags.iter().cloned());

    let jobs = env::var("NUM_JOBS").ok().and_then(|n| n.parse().ok()).unwrap_or(1usize).max(1);
    let units = share_out(&folders, jobs);
    // One thread per unit (there are `jobs` at most); a failure is reported
    // once, the first unit's in their order.
    let objects: Vec<Result<PathBuf, String>> = thread::scope(|scope| {
        let compiles: Vec<_> = units
            .iter()
            .map(|(name, sources)| {
                let (tools, flags, out_dir) = (&tools, &flags, &out_dir);
                scope.spawn(move || compile(tools, flags, out_dir, name, sources))
            })
            .collect();
        compiles.into_iter().map(|c| c.join().unwrap()).collect()
    });
    let objects: Vec<PathBuf> = objects
        .into_iter()
        .collect::<Result<_, _>>()
        .unwrap_or_else(|e| fail(&format!("compiling the zarn_derive engine failed\n{}", e)));

    let library = out_dir.join("libzarn_engine.a");
    let _ = fs::remove_file(&library);
    let mut ar = tools.ar.command();
    ar.arg("crs").arg(&library).args(&objects);
    match ar.output() {
        Ok(o) if o.status.success() => {}
        Ok(o) => fail(&format!("archiving the engine failed\n{}", failure(&ar, &o))),
        Err(e) => fail(&tools.ar.cannot_run(
            &e,
            "an archiver",
            "Install binutils (Debian/Ubuntu: `apt install binutils`), or set AR to one.",
        )),
    }
    println!("cargo:rustc-link-search=native={}", out_dir.display());
    println!("cargo:rustc-link-lib=static=zarn_engine");
    tools.link_cxx_runtime();

    // The level and debug information are those the compiler applied:
    // CXXFLAGS come after the build script's own flags, so their `-O` or
    // `-g0`, if any, is the one that counts.
    let last = |pick: fn(&str) -> bool| flags.iter().rev().find(|f| pick(f)).map(String::as_str);
    let names: Vec<&str> = units.iter().map(|(name, _)| name.as_str()).collect();
    println!(
        "zarn_derive: engine compiled from {} by `{}` at {}{}, {} ({}) for {} on {}, \
         flat bridge dialect, into {}",
        root.display(),
        tools.compile_command().join(" "),
        last(|f| f.starts_with("-O")).unwrap_or("-O0"),
        last(is_debug_flag).filter(|g| *g != "-g0").map_or(String::new(), |g| format!(" {}", g)),
        count(units.len(), "unit"),
        names.join(", "),
        count(folders.len(), "folder"),
        count(jobs, "job"),
        library.display()
    );
}

/// `n` and the noun, plural unless `n` is 1: "1 unit", "2 units".
fn count(n: usize, noun: &str) -> String {
    format!("{} {}{}", n, noun, if n == 1 { "" } else { "s" })
}

/// A flag that turns debug information on or (`-g0`) off: `-g`, `-g0` to
/// `-g3`, `-ggdb` and `-gdwarf` with their levels; not those that only shape
/// it (`-gsplit-dwarf`, `-gz`).
fn is_debug_flag(flag: &str) -> bool {
    let level = ["-ggdb", "-gdwarf-", "-gdwarf", "-g"].iter().find_map(|p| flag.strip_prefix(p));
    matches!(level, Some("" | "0" | "1" | "2" | "3" | "4" | "5"))
}

fn fail(message: &str) -> ! {
    eprintln!("error: {}", message);
    exit(1);
}

/// The `.cpp` files below `dir` (relative to `root`), as paths relative to
/// `root` with `/`.
fn collect_sources(root: &Path, dir: &Path, out: &mut Vec<String>) {
    let entries = fs::read_dir(root.join(dir))
        .unwrap_or_else(|e| fail(&format!("cannot list {}: {}", root.join(dir).display(), e)));
    for entry in entries.flatten() {
        let path = dir.join(entry.file_name());
        if root.join(&path).is_dir() {
            collect_sources(root, &path, out);
        } else if path.extension().map_or(false, |e| e == "cpp") {
            out.push(path.to_string_lossy().replace('\\', "/"));
        }
    }
}

/// The folders merged into `jobs` units at most, each a run of neighbours
/// named `a+b`: as few units as keep the costliest within a tenth of the
/// cheapest it can be (each unit parses the headers again, so a unit saved
/// is CPU time saved); costliest first, so that the last to start is cheap.
fn share_out(folders: &[(&str, Vec<String>, u32)], jobs: usize) -> Vec<(String, Vec<String>)> {
    let n = folders.len();
    // Bit i of a split: a unit ends after folder i (the last always ends).
    let units = |split: u32| -> Vec<std::ops::Range<usize>> {
        let mut ends: Vec<usize> = (0..n - 1).filter(|i| split >> i & 1 == 1).map(|i| i + 1).collect();
        ends.push(n);
        let starts = std::iter::once(0).chain(ends.iter().cloned());
        starts.zip(ends.iter().cloned()).map(|(a, b)| a..b).collect()
    };
    let cost = |run: &std::ops::Range<usize>| folders[run.clone()].iter().map(|f| f.2).sum::<u32>();
    let worst = |split: u32| units(split).iter().map(cost).max().unwrap_or(0);
    let splits: Vec<u32> =
        (0..1u32 << n.saturating_sub(1)).filter(|s| s.count_ones() as usize + 1 <= jobs).collect();
    let lowest = splits.iter().map(|&s| worst(s)).min().unwrap_or(0);
    let split = splits
        .into_iter()
        .filter(|&s| worst(s) <= lowest + lowest / 10)
        .min_by_key(|&s| (s.count_ones(), worst(s)))
        .unwrap_or(0);
    let mut runs = if n == 0 { Vec::new() } else { units(split) };
    runs.sort_by_key(|run| std::cmp::Reverse(cost(run)));
    let merge = |run: std::ops::Range<usize>| {
        let parts = &folders[run];
        let name = parts.iter().map(|f| f.0).collect::<Vec<_>>().join("+");
        (name, parts.iter().flat_map(|f| f.1.iter().cloned()).collect())
    };
    runs.into_iter().map(merge).collect()
}

/// Compiles one unit, a file in `out_dir` that includes the unit's sources
/// (rewritten only when it changes, so that its time stays put), into its
/// object: the object's path, or the command and the compiler's first error.
fn compile(
    tools: &Tools,
    flags: &[String],
    out_dir: &Path,
    name: &str,
    sources: &[String],
) -> Result<PathBuf, String> {
    let source = out_dir.join(format!("{}.cpp", name));
    let mut text = String::from("// One translation unit of the engine, written by build.rs.\n");
    for s in sources {
        text.push_str(&format!("#include \"{}\"\n", s));
    }
    if fs::read_to_string(&source).ok().as_deref() != Some(text.as_str()) {
        fs::write(&source, text).map_err(|e| format!("cannot write {}: {}", source.display(), e))?;
    }
    let object = out_dir.join(format!("{}.o", name));
    let words = tools.compile_command();
    let mut command = Command::new(&words[0]);
    command.args(&words[1..]).args(flags).arg("-c").arg(&source).arg("-o").arg(&object);
    match command.output() {
        Ok(o) if o.status.success() => {
            // Warnings, if any, for `cargo build -vv`.
            eprint!("{}", String::from_utf8_lossy(&o.stderr));
            Ok(object)
        }
        Ok(o) => Err(failure(&command, &o)),
        Err(e) => Err(format!("cannot run {:?}: {}", command, e)),
    }
}

/// The command and the tool's first error with the lines that belong to it
/// (up to the next error, 12 at most).
fn failure(command: &Command, output: &std::process::Output) -> String {
    let stderr = String::from_utf8_lossy(&output.stderr);
    let lines: Vec<&str> = stderr.lines().collect();
    let first = lines.iter().position(|l| l.contains("error")).unwrap_or(0).min(lines.len());
    let end = (first + 1..lines.len().min(first + 12))
        .find(|&i| lines[i].contains("error"))
        .unwrap_or_else(|| lines.len().min(first + 12));
    format!("command ({}): {:?}\n{}", output.status, command, lines[first..end].join("\n"))
}

/// A program with the words before it (`ccache g++`) or after it: the
/// value of the first tool variable of the family `name` that is set (see
/// `variable`), or the default.
struct Program {
    name: &'static str,
    words: Vec<String>,
    variable: Option<String>,
}

impl Program {
    fn find(name: &'static str, default: &str) -> Program {
        let (words, variable) = match variable(name) {
            Some((var, value)) => (words(&value), Some(var)),
            None => (vec![default.to_string()], None),
        };
        Program { name, words, variable }
    }

    fn command(&self) -> Command {
        let mut command = Command::new(&self.words[0]);
        command.args(&self.words[1..]);
        command
    }

    /// Why the program cannot be run, and what to do about it.
    fn cannot_run(&self, error: &std::io::Error, need: &str, advice: &str) -> String {
        let from = match &self.variable {
            Some(var) => format!("{} is `{}`", var, self.words.join(" ")),
            None => format!("the default, as {} is not set", self.name),
        };
        let why = if error.kind() == std::io::ErrorKind::NotFound {
            "not found".to_string()
        } else {
            error.to_string()
        };
        format!(
            "zarn_derive needs {}, and `{}` ({}) cannot be run: {}. {}",
            need, self.words[0], from, why, advice
        )
    }
}

struct Tools {
    cxx: Program,
    ar: Program,
    cxxflags: Vec<String>,
    /// sccache, when it is `RUSTC_WRAPPER` and `CXX` names no wrapper itself.
    cache: Option<String>,
}

const INSTALL_CXX: &str = "Install g++ 12 or clang++ 14, or later (Debian/Ubuntu: `apt install g++`), \
    or set CXX to one (CXX=clang++; with a wrapper before it: CXX=\"ccache g++\").";

impl Tools {
    fn find() -> Tools {
        let cxx = Program::find("CXX", "c++");
        let ar = Program::find("AR", "ar");
        let cxxflags = variable("CXXFLAGS").map(|(_, v)| words(&v)).unwrap_or_default();
        println!("cargo:rerun-if-env-changed=RUSTC_WRAPPER");
        let cache = env::var("RUSTC_WRAPPER")
            .ok()
            .filter(|w| cxx.words.len() == 1 && Path::new(w).file_stem().map_or(false, |s| s == "sccache"));
        Tools { cxx, ar, cxxflags, cache }
    }

    /// The words that start a compile: the cache, if any, and `CXX`.
    fn compile_command(&self) -> Vec<String> {
        self.cache.iter().chain(&self.cxx.words).cloned().collect()
    }

    /// The compiler's output for its flags and `args`, or nothing when it
    /// fails; the build stops, saying what to install, when it cannot be run.
    fn ask(&self, args: &[&str]) -> Option<String> {
        let mut ask = self.cxx.command();
        ask.args(&self.cxxflags).args(args).stdin(Stdio::null()).stderr(Stdio::null());
        match ask.output() {
            Ok(o) if o.status.success() => Some(String::from_utf8_lossy(&o.stdout).into_owned()),
            Ok(_) => None,
            Err(e) => fail(&self.cxx.cannot_run(&e, "a C++20 compiler to build its engine", INSTALL_CXX)),
        }
    }

    /// Whether the compiler is GCC: it defines `__GNUC__` and not
    /// `__clang__` (Clang defines both).
    fn is_gcc(&self) -> bool {
        let macros = self.ask(&["-x", "c++", "-dM", "-E", "-"]).unwrap_or_default();
        let defines = |name: &str| macros.lines().any(|l| l.split_whitespace().nth(1) == Some(name));
        defines("__GNUC__") && !defines("__clang__")
    }

    /// Links the C++ standard library statically when the compiler has the
    /// archive, so that the library needs no libstdc++ at run time;
    /// otherwise dynamically.
    fn link_cxx_runtime(&self) {
        let archive = self.ask(&["-print-file-name=libstdc++.a"]).map(|p| PathBuf::from(p.trim()));
        match archive {
            Some(path) if path.is_absolute() && path.is_file() => {
                let dir = path.parent().unwrap_or_else(|| Path::new("/"));
                println!("cargo:rustc-link-search=native={}", dir.display());
                println!("cargo:rustc-link-lib=static=stdc++");
            }
            _ => println!("cargo:rustc-link-lib=stdc++"),
        }
    }
}

fn words(text: &str) -> Vec<String> {
    text.split_whitespace().map(str::to_string).collect()
}

/// A tool variable as build scripts look it up, with its name:
/// `NAME_<target>`, `NAME_<target with underscores>`, `HOST_NAME` (this
/// crate is built for the host) or `TARGET_NAME`, then `NAME`; one that is
/// empty counts as unset. Each is declared, so that a change reruns this
/// script.
fn variable(name: &str) -> Option<(String, String)> {
    let target = env::var("TARGET").unwrap_or_default();
    let kind = if env::var("HOST").ok() == Some(target.clone()) { "HOST" } else { "TARGET" };
    let names = [
        format!("{}_{}", name, target),
        format!("{}_{}", name, target.replace('-', "_")),
        format!("{}_{}", kind, name),
        name.to_string(),
    ];
    let mut found = None;
    for n in names {
        println!("cargo:rerun-if-env-changed={}", n);
        if found.is_none() {
            found = env::var(&n).ok().filter(|v| !v.trim().is_empty()).map(|v| (n, v));
        }
    }
    found
}
