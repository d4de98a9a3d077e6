//! Compiles the C++ engine of the derive into a static library that rustc
//! links into this procedural-macro crate, with the C++ standard library
//! linked statically, so that the crate depends on nothing at run time.
//!
//! It honours what a build script is expected to: `CXX` (a program, or a
//! wrapper and a program: `CXX="ccache g++"`), `CXXFLAGS` and `AR`, also in
//! their `_<target>` and `HOST_` forms, cargo's `OPT_LEVEL`, `DEBUG` and job
//! count, and compiles through sccache when `RUSTC_WRAPPER` is sccache. The
//! objects carry no path of the package or the target directory, so that
//! with rustc's own paths remapped (`--remap-path-prefix`) two clones build
//! the same library. `cargo build -vv` shows which engine was built, from
//! where and how.
//!
//! Written with plain loops and few generic calls: this file is compiled
//! before anything else of the derive, so its own compile time counts.

use std::env;
use std::fs;
use std::path::Path;
use std::process::{exit, Command, Output, Stdio};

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
    ("unicode", 2),
    ("core", 1),
    ("syntax", 32),
    ("structure", 5),
    ("generator", 27),
    ("quote", 10),
    ("host", 22),
];

/// The engine's C entry, which the adapter calls; compiled with the generator.
const ENTRY: &str = "cargo/zarn_derive/engine.cpp";

/// Sources this engine never runs, left out of its units. The entry runs the
/// derive only inside an invocation, where the compiler serves every token
/// operation, and the units are compiled with `ZARN_ALWAYS_CONNECTED`, under
/// which no code refers to these sources: the in-process lexer and printer
/// (lexing and printing outside an invocation; the templates are prepared
/// ahead of time) and the normalization tables that only the lexer reads.
/// tests/host/cargo_route_test.cpp links the units without them.
const LEFT_OUT: &[&str] = &[
    "host/local/lexer.cpp",
    "host/local/printer.cpp",
    "unicode/normalization.cpp",
    "unicode/normalization_tables.cpp",
];

const INSTALL_CXX: &str = "Install g++ 12 or clang++ 14, or later (Debian/Ubuntu: `apt install g++`), \
    or set CXX to one (CXX=clang++; with a wrapper before it: CXX=\"ccache g++\").";

fn main() {
    let root = env_var("CARGO_MANIFEST_DIR");
    let out_dir = env_var("OUT_DIR");
    println!("cargo:rerun-if-changed=cargo/zarn_derive/build.rs");
    println!("cargo:rerun-if-changed={}", ENTRY);

    // The folders present: their names, costs and sources.
    let mut names: Vec<&str> = Vec::new();
    let mut costs: Vec<u32> = Vec::new();
    let mut sources: Vec<Vec<String>> = Vec::new();
    for &(folder, cost) in FOLDERS {
        let mut found = Vec::new();
        if Path::new(&root).join(folder).is_dir() {
            println!("cargo:rerun-if-changed={}", folder);
            collect_sources(&root, folder, &mut found);
        }
        if folder == "generator" {
            insert_sorted(&mut found, ENTRY.to_string());
        }
        if !found.is_empty() {
            names.push(folder);
            costs.push(cost);
            sources.push(found);
        }
    }
    if names.is_empty() {
        fail(&format!("no engine sources below {}", root));
    }

    let tools = Tools::find();
    let level = match env::var("OPT_LEVEL").unwrap_or_default().as_str() {
        // Level 0 is what cargo gives procedural macros in every profile, to
        // build them fast: g++'s -Og compiles in the time -O0 takes and runs
        // a sixth of its instructions per derive; Clang's -Og is its -O1,
        // three times -O0's compile time, so with Clang level 0 stays -O0.
        "" | "0" if tools.is_gcc() => "-Og".to_string(),
        "" => "-O0".to_string(),
        // Size, which C++ compilers call s.
        "z" => "-Os".to_string(),
        other => format!("-O{}", other),
    };
    let mut flags: Vec<String> = Vec::new();
    let own =
        ["-std=c++20", "-fPIC", "-fvisibility=hidden", "-fvisibility-inlines-hidden", "-ffunction-sections"];
    for flag in own {
        flags.push(flag.to_string());
    }
    flags.push("-fdata-sections".to_string());
    flags.push("-DZARN_ALWAYS_CONNECTED".to_string());
    flags.push(level);
    let debug = env::var("DEBUG").unwrap_or_default();
    if !debug.is_empty() && debug != "false" && debug != "0" {
        flags.push("-g".to_string());
    }
    // The engine's paths as `./syntax/...` and the units' as `out/...`, in
    // the debug information and in `__FILE__`, wherever the package and the
    // target directory are.
    flags.push(format!("-I{}", root));
    flags.push(format!("-ffile-prefix-map={}=.", root));
    flags.push(format!("-ffile-prefix-map={}=out", out_dir));
    flags.extend(tools.cxxflags.iter().cloned());

    let jobs = env::var("NUM_JOBS").unwrap_or_default().parse::<usize>().unwrap_or(1).max(1);
    let units = share_out(&costs, jobs);

    // Every unit's compile is started at once (there are `jobs` at most),
    // then awaited in turn; a failure is reported once, the first unit's.
    let mut unit_names = Vec::new();
    let mut running = Vec::new();
    for &(first, end) in &units {
        let name = names[first..end].join("+");
        let source = format!("{}/{}.cpp", out_dir, name);
        let mut text = String::from("// One translation unit of the engine, written by build.rs.\n");
        for folder in &sources[first..end] {
            for file in folder {
                text.push_str(&format!("#include \"{}\"\n", file));
            }
        }
        // Rewritten only when it changes, so that its time stays put.
        if fs::read_to_string(&source).ok().as_ref() != Some(&text) {
            if let Err(e) = fs::write(&source, text) {
                fail(&format!("cannot write {}: {}", source, e));
            }
        }
        let object = format!("{}/{}.o", out_dir, name);
        let mut command = tools.cxx.command(&tools.cache);
        for flag in &flags {
            command.arg(flag);
        }
        command.arg("-c").arg(&source).arg("-o").arg(&object);
        command.stdin(Stdio::null()).stdout(Stdio::null()).stderr(Stdio::piped());
        match command.spawn() {
            Ok(child) => running.push((command, child, object)),
            Err(e) => fail(&format!("cannot run {:?}: {}", command, e)),
        }
        unit_names.push(name);
    }
    let mut objects = Vec::new();
    let mut failed = None;
    for (command, child, object) in running {
        match child.wait_with_output() {
            // Warnings, if any, for `cargo build -vv`.
            Ok(o) if o.status.success() => eprint!("{}", String::from_utf8_lossy(&o.stderr)),
            Ok(o) => failed = failed.or_else(|| Some(failure(&command, &o))),
            Err(e) => failed = failed.or_else(|| Some(format!("{:?}: {}", command, e))),
        }
        objects.push(object);
    }
    if let Some(text) = failed {
        fail(&format!("compiling the zarn_derive engine failed\n{}", text));
    }

    let library = format!("{}/libzarn_engine.a", out_dir);
    let _ = fs::remove_file(&library);
    let mut ar = tools.ar.command(&None);
    ar.arg("crs").arg(&library);
    for object in &objects {
        ar.arg(object);
    }
    match ar.output() {
        Ok(o) if o.status.success() => {}
        Ok(o) => fail(&format!("archiving the engine failed\n{}", failure(&ar, &o))),
        Err(e) => fail(&tools.ar.cannot_run(
            &e,
            "an archiver",
            "Install binutils (Debian/Ubuntu: `apt install binutils`), or set AR to one.",
        )),
    }
    println!("cargo:rustc-link-search=native={}", out_dir);
    println!("cargo:rustc-link-lib=static=zarn_engine");
    tools.link_cxx_runtime();

    // The level and debug information are those the compiler applied:
    // CXXFLAGS come after the build script's own flags, so their `-O` or
    // `-g0`, if any, is the one that counts.
    let mut level = "-O0";
    let mut debug_flag = "";
    for flag in &flags {
        if flag.starts_with("-O") {
            level = flag;
        } else if is_debug_flag(flag) {
            debug_flag = if flag == "-g0" { "" } else { flag };
        }
    }
    let mut compiler = tools.cache.clone().map_or(String::new(), |c| c + " ");
    compiler.push_str(&tools.cxx.words.join(" "));
    println!(
        "zarn_derive: engine compiled from {} by `{}` at {}{}{}, {} ({}) for {} on {}, \
         flat bridge dialect, into {}",
        root,
        compiler,
        level,
        if debug_flag.is_empty() { "" } else { " " },
        debug_flag,
        count(units.len(), "unit"),
        unit_names.join(", "),
        count(names.len(), "folder"),
        count(jobs, "job"),
        library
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
    for prefix in ["-ggdb", "-gdwarf-", "-gdwarf", "-g"] {
        if let Some(level) = flag.strip_prefix(prefix) {
            return level.len() <= 1 && (level.is_empty() || "012345".contains(level));
        }
    }
    false
}

fn env_var(name: &str) -> String {
    env::var(name).unwrap_or_else(|e| fail(&format!("{}: {}", name, e)))
}

fn fail(message: &str) -> ! {
    eprintln!("error: {}", message);
    exit(1);
}

/// The `.cpp` files below `dir` (relative to `root`), as paths relative to
/// `root` with `/`.
fn collect_sources(root: &str, dir: &str, out: &mut Vec<String>) {
    let full = format!("{}/{}", root, dir);
    let entries = fs::read_dir(&full).unwrap_or_else(|e| fail(&format!("cannot list {}: {}", full, e)));
    for entry in entries.flatten() {
        let path = format!("{}/{}", dir, entry.file_name().to_string_lossy());
        if entry.path().is_dir() {
            collect_sources(root, &path, out);
        } else if path.ends_with(".cpp") && !LEFT_OUT.contains(&path.as_str()) {
            insert_sorted(out, path);
        }
    }
}

/// Inserts `path` in order, whatever the order of the listing (this costs
/// less to compile than a sort).
fn insert_sorted(out: &mut Vec<String>, path: String) {
    let mut at = out.len();
    while at > 0 && out[at - 1] > path {
        at -= 1;
    }
    out.insert(at, path);
}

/// The folders (by their `costs`) merged into `jobs` units at most, each a
/// run of neighbours `(first, end)`: as few units as keep the costliest
/// within a tenth of the cheapest it can be (each unit parses the headers
/// again, so a unit saved is CPU time saved); costliest first, so that the
/// last to start is a cheap one.
fn share_out(costs: &[u32], jobs: usize) -> Vec<(usize, usize)> {
    // Bit i of a split: a unit ends after folder i (the last always ends).
    let splits = 1u32 << (costs.len() - 1);
    let mut lowest = u32::MAX;
    for split in 0..splits {
        let runs = runs(costs.len(), split);
        if runs.len() <= jobs {
            lowest = lowest.min(worst(costs, &runs));
        }
    }
    let mut chosen: Vec<(usize, usize)> = Vec::new();
    let mut chosen_worst = 0;
    for split in 0..splits {
        let runs = runs(costs.len(), split);
        let worst = worst(costs, &runs);
        let fewer = chosen.is_empty() || (runs.len(), worst) < (chosen.len(), chosen_worst);
        if runs.len() <= jobs && worst <= lowest + lowest / 10 && fewer {
            chosen = runs;
            chosen_worst = worst;
        }
    }
    // Costliest first, of equal costs the first first.
    let mut units = Vec::new();
    while !chosen.is_empty() {
        let mut pick = 0;
        for i in 1..chosen.len() {
            if cost(costs, chosen[i]) > cost(costs, chosen[pick]) {
                pick = i;
            }
        }
        units.push(chosen.remove(pick));
    }
    units
}

/// The runs of `n` folders that `split` makes.
fn runs(n: usize, split: u32) -> Vec<(usize, usize)> {
    let mut runs = Vec::new();
    let mut first = 0;
    for i in 0..n {
        if i + 1 == n || split >> i & 1 == 1 {
            runs.push((first, i + 1));
            first = i + 1;
        }
    }
    runs
}

fn cost(costs: &[u32], (first, end): (usize, usize)) -> u32 {
    costs[first..end].iter().sum()
}

fn worst(costs: &[u32], runs: &[(usize, usize)]) -> u32 {
    let mut worst = 0;
    for &run in runs {
        worst = worst.max(cost(costs, run));
    }
    worst
}

/// The command and the tool's first error with the lines that belong to it
/// (up to the next error, 12 at most; the first 12 if none says "error").
fn failure(command: &Command, output: &Output) -> String {
    let stderr = String::from_utf8_lossy(&output.stderr);
    let lines: Vec<&str> = stderr.lines().collect();
    let mut first = 0;
    while first < lines.len() && !lines[first].contains("error") {
        first += 1;
    }
    if first == lines.len() {
        first = 0;
    }
    let mut text = String::new();
    for (i, line) in lines.iter().enumerate().skip(first).take(12) {
        if i > first && line.contains("error") {
            break;
        }
        text.push('\n');
        text.push_str(line);
    }
    format!("command ({}): {:?}{}", output.status, command, text)
}

/// A program with the words that come with it (a wrapper before it:
/// `ccache g++`): the value of the first tool variable of the family `name`
/// that is set (see `variable`), or the default.
struct Program {
    name: &'static str,
    words: Vec<String>,
    variable: Option<String>,
}

impl Program {
    fn find(name: &'static str, default: &str) -> Program {
        match variable(name) {
            Some((var, value)) => Program { name, words: words(&value), variable: Some(var) },
            None => Program { name, words: vec![default.to_string()], variable: None },
        }
    }

    /// A command that runs the program, behind `wrapper` if there is one.
    fn command(&self, wrapper: &Option<String>) -> Command {
        let mut command;
        match wrapper {
            Some(w) => {
                command = Command::new(w);
                command.arg(&self.words[0]);
            }
            None => command = Command::new(&self.words[0]),
        }
        for word in &self.words[1..] {
            command.arg(word);
        }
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

impl Tools {
    fn find() -> Tools {
        let cxx = Program::find("CXX", "c++");
        let ar = Program::find("AR", "ar");
        let cxxflags = variable("CXXFLAGS").map_or(Vec::new(), |(_, v)| words(&v));
        println!("cargo:rerun-if-env-changed=RUSTC_WRAPPER");
        let mut cache = None;
        if let Ok(wrapper) = env::var("RUSTC_WRAPPER") {
            if cxx.words.len() == 1 && Path::new(&wrapper).file_stem().map_or(false, |s| s == "sccache") {
                cache = Some(wrapper);
            }
        }
        Tools { cxx, ar, cxxflags, cache }
    }

    /// The compiler's output for its flags and `args`, or nothing when it
    /// fails; the build stops, saying what to install, when it cannot be run.
    fn ask(&self, args: &[&str]) -> Option<String> {
        let mut ask = self.cxx.command(&None);
        for flag in &self.cxxflags {
            ask.arg(flag);
        }
        for arg in args {
            ask.arg(arg);
        }
        ask.stdin(Stdio::null()).stderr(Stdio::null());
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
        let (mut gnu, mut clang) = (false, false);
        for line in macros.lines() {
            gnu |= line.starts_with("#define __GNUC__ ");
            clang |= line.starts_with("#define __clang__ ");
        }
        gnu && !clang
    }

    /// Links the C++ standard library statically when the compiler has the
    /// archive, so that the library needs no libstdc++ at run time;
    /// otherwise dynamically.
    fn link_cxx_runtime(&self) {
        let archive = self.ask(&["-print-file-name=libstdc++.a"]).unwrap_or_default();
        let archive = Path::new(archive.trim());
        match archive.parent() {
            Some(dir) if archive.is_absolute() && archive.is_file() => {
                println!("cargo:rustc-link-search=native={}", dir.display());
                println!("cargo:rustc-link-lib=static=stdc++");
            }
            _ => println!("cargo:rustc-link-lib=stdc++"),
        }
    }
}

fn words(text: &str) -> Vec<String> {
    let mut words = Vec::new();
    for word in text.split_whitespace() {
        words.push(word.to_string());
    }
    words
}

/// A tool variable as build scripts look it up, with its name:
/// `NAME_<target>`, `NAME_<target with underscores>`, `HOST_NAME` (this
/// crate is built for the host) or `TARGET_NAME`, then `NAME`; one that is
/// empty counts as unset. Each is declared, so that a change reruns this
/// script.
fn variable(name: &str) -> Option<(String, String)> {
    let target = env::var("TARGET").unwrap_or_default();
    let mut underscored = String::new();
    for c in target.chars() {
        underscored.push(if c == '-' { '_' } else { c });
    }
    let kind = if env::var("HOST").unwrap_or_default() == target { "HOST" } else { "TARGET" };
    let names = [
        format!("{}_{}", name, target),
        format!("{}_{}", name, underscored),
        format!("{}_{}", kind, name),
        name.to_string(),
    ];
    let mut found = None;
    for n in names {
        println!("cargo:rerun-if-env-changed={}", n);
        if let (None, Ok(value)) = (&found, env::var(&n)) {
            if !value.trim().is_empty() {
                found = Some((n, value));
            }
        }
    }
    found
}
