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
//! This file is compiled before anything else of the derive, at opt-level 0,
//! where rustc's time follows the code it generates: every generic function
//! of std that it calls with a new type, every iterator adapter and closure,
//! and every `format!` is code of its own. So it keeps to one container
//! (`Vec<String>`), fixed arrays, plain loops over bytes, texts joined by one
//! helper (`cat`) and printed by one (`emit`), and `Command` built in one
//! place.

use std::env;
use std::fs;
use std::io::Write;
use std::mem::ManuallyDrop;
use std::path::Path;
use std::process::{exit, Child, Command, Stdio};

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

/// The number of folders, the size of the arrays that describe them.
const N: usize = FOLDERS.len();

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

/// The build script's own flags, before the level, the debug flag, the
/// paths and `CXXFLAGS`.
const OWN_FLAGS: &[&str] = &[
    "-std=c++20",
    "-fPIC",
    "-fvisibility=hidden",
    "-fvisibility-inlines-hidden",
    "-ffunction-sections",
    "-fdata-sections",
    "-DZARN_ALWAYS_CONNECTED",
];

const INSTALL_CXX: &str = "Install g++ 12 or clang++ 14, or later (Debian/Ubuntu: `apt install g++`), \
    or set CXX to one (CXX=clang++; with a wrapper before it: CXX=\"ccache g++\").";
const INSTALL_AR: &str = "Install binutils (Debian/Ubuntu: `apt install binutils`), or set AR to one.";
const NEED_CXX: &str = "a C++20 compiler to build its engine";

fn main() {
    let root = env_var("CARGO_MANIFEST_DIR");
    let out_dir = env_var("OUT_DIR");
    emit(&["cargo:rerun-if-changed=cargo/zarn_derive/build.rs"]);
    emit(&["cargo:rerun-if-changed=", ENTRY]);

    // The folders present (indexes into FOLDERS) and their costs; their
    // sources in one list, folder `k`'s at `begins[k]..begins[k + 1]`.
    let mut present = [0usize; N];
    let mut costs = [0u32; N];
    let mut begins = [0usize; N + 1];
    let mut sources: Vec<String> = Vec::new();
    let mut n = 0;
    let mut f = 0;
    while f < N {
        let (folder, cost) = FOLDERS[f];
        let first = sources.len();
        if Path::new(cat(&[&root, "/", folder]).as_str()).is_dir() {
            emit(&["cargo:rerun-if-changed=", folder]);
            collect_sources(&root, folder, first, &mut sources);
        }
        if folder == "generator" {
            insert_sorted(&mut sources, first, ENTRY.to_string());
        }
        if sources.len() > first {
            present[n] = f;
            costs[n] = cost;
            begins[n] = first;
            n += 1;
        }
        f += 1;
    }
    begins[n] = sources.len();
    if n == 0 {
        fail(&cat(&["no engine sources below ", &root]));
    }

    let cxx = Program::find("CXX", "c++");
    let ar = Program::find("AR", "ar");
    let mut cxxflags = Vec::new();
    let mut var = String::new();
    words(&variable("CXXFLAGS", &mut var), &mut cxxflags);
    emit(&["cargo:rerun-if-env-changed=RUSTC_WRAPPER"]);
    // sccache, when it is `RUSTC_WRAPPER` and `CXX` names no wrapper itself.
    let mut cache = env_or_empty("RUSTC_WRAPPER");
    let sccache = match Path::new(cache.as_str()).file_stem() {
        Some(stem) => stem == "sccache",
        None => false,
    };
    if cxx.words.len() != 1 || !sccache {
        cache.clear();
    }

    let opt = env_or_empty("OPT_LEVEL");
    let level = if opt.is_empty() || opt == "0" {
        // Level 0 is what cargo gives procedural macros in every profile, to
        // build them fast: g++'s -Og compiles in the time -O0 takes and runs
        // a sixth of its instructions per derive; Clang's -Og is its -O1,
        // three times -O0's compile time, so with Clang level 0 stays -O0.
        if is_gcc(&cxx, &cxxflags) {
            "-Og".to_string()
        } else {
            "-O0".to_string()
        }
    } else if opt == "z" {
        // Size, which C++ compilers call s.
        "-Os".to_string()
    } else {
        cat(&["-O", &opt])
    };
    let mut flags: Vec<String> = Vec::new();
    let mut i = 0;
    while i < OWN_FLAGS.len() {
        flags.push(OWN_FLAGS[i].to_string());
        i += 1;
    }
    flags.push(level);
    let debug = env_or_empty("DEBUG");
    if !debug.is_empty() && debug != "false" && debug != "0" {
        flags.push("-g".to_string());
    }
    // The engine's paths as `./syntax/...` and the units' as `out/...`, in
    // the debug information and in `__FILE__`, wherever the package and the
    // target directory are.
    flags.push(cat(&["-I", &root]));
    flags.push(cat(&["-ffile-prefix-map=", &root, "=."]));
    flags.push(cat(&["-ffile-prefix-map=", &out_dir, "=out"]));
    let mut i = 0;
    while i < cxxflags.len() {
        flags.push(cxxflags[i].clone());
        i += 1;
    }

    let mut jobs = number(&env_or_empty("NUM_JOBS"));
    if jobs == 0 {
        jobs = 1;
    }
    let mut unit_first = [0usize; N];
    let mut unit_end = [0usize; N];
    let units = share_out(&costs[..n], jobs, &mut unit_first, &mut unit_end);

    // Every unit's compile is started at once (there are `jobs` at most),
    // then awaited in turn; a failure is reported once, the first unit's.
    let mut unit_names = String::new();
    let mut objects: Vec<String> = Vec::new();
    let mut commands: Vec<String> = Vec::new();
    let mut running: Vec<Child> = Vec::new();
    let mut u = 0;
    while u < units {
        let mut name = String::new();
        let mut k = unit_first[u];
        while k < unit_end[u] {
            if k > unit_first[u] {
                name.push('+');
            }
            name.push_str(FOLDERS[present[k]].0);
            k += 1;
        }
        let source = cat(&[&out_dir, "/", &name, ".cpp"]);
        let mut text = String::from("// One translation unit of the engine, written by build.rs.\n");
        let mut s = begins[unit_first[u]];
        while s < begins[unit_end[u]] {
            text.push_str("#include \"");
            text.push_str(&sources[s]);
            text.push_str("\"\n");
            s += 1;
        }
        // Rewritten only when it changes, so that its time stays put.
        let same = match fs::read(source.as_str()) {
            Ok(old) => old == text.as_bytes(),
            Err(_) => false,
        };
        if !same {
            if let Err(e) = fs::write(source.as_str(), text.as_bytes()) {
                fail(&cat(&["cannot write ", &source, ": ", &show(&e)]));
            }
        }
        let object = cat(&[&out_dir, "/", &name, ".o"]);
        let mut command = cxx.command(&cache);
        let mut i = 0;
        while i < flags.len() {
            command.arg(flags[i].as_str());
            i += 1;
        }
        command.arg("-c").arg(source.as_str()).arg("-o").arg(object.as_str());
        command.stderr(Stdio::piped());
        let text = command_text(&command);
        match command.spawn() {
            Ok(child) => running.push(child),
            Err(e) if cache.is_empty() => fail(&cxx.cannot_run(&e, NEED_CXX, INSTALL_CXX)),
            Err(e) => fail(&cat(&["cannot run ", &text, ": ", &show(&e)])),
        }
        commands.push(text);
        objects.push(object);
        if u > 0 {
            unit_names.push_str(", ");
        }
        unit_names.push_str(&name);
        u += 1;
    }
    // Awaited last first, so that the failure kept is the first unit's.
    let mut failed = String::new();
    let mut u = units;
    while let Some(child) = running.pop() {
        u -= 1;
        match child.wait_with_output() {
            // Warnings, if any, for `cargo build -vv`.
            Ok(o) if o.status.success() => {
                let _ = std::io::stderr().write_all(&o.stderr);
            }
            Ok(o) => failed = failure(&commands[u], &show(&o.status), &o.stderr),
            Err(e) => failed = cat(&[&commands[u], ": ", &show(&e)]),
        }
    }
    if !failed.is_empty() {
        fail(&cat(&["compiling the zarn_derive engine failed\n", &failed]));
    }

    let library = cat(&[&out_dir, "/libzarn_engine.a"]);
    let _ = fs::remove_file(library.as_str());
    let mut command = ar.command("");
    command.stderr(Stdio::piped()).arg("crs").arg(library.as_str());
    let mut i = 0;
    while i < objects.len() {
        command.arg(objects[i].as_str());
        i += 1;
    }
    match command.output() {
        Ok(o) if o.status.success() => {}
        Ok(o) => {
            let text = failure(&command_text(&command), &show(&o.status), &o.stderr);
            fail(&cat(&["archiving the engine failed\n", &text]));
        }
        Err(e) => fail(&ar.cannot_run(&e, "an archiver", INSTALL_AR)),
    }
    emit(&["cargo:rustc-link-search=native=", &out_dir]);
    emit(&["cargo:rustc-link-lib=static=zarn_engine"]);

    // The C++ standard library, statically when the compiler has the
    // archive, so that the library needs no libstdc++ at run time;
    // otherwise dynamically.
    let archive = ask(&cxx, &cxxflags, &["-print-file-name=libstdc++.a"]);
    let archive = match std::str::from_utf8(&archive) {
        Ok(text) => trim(text),
        Err(_) => "",
    };
    let mut slash = archive.len();
    while slash > 0 && archive.as_bytes()[slash - 1] != b'/' {
        slash -= 1;
    }
    if starts(archive, "/") && Path::new(archive).is_file() {
        let dir = if slash == 1 { "/" } else { &archive[..slash - 1] };
        emit(&["cargo:rustc-link-search=native=", dir]);
        emit(&["cargo:rustc-link-lib=static=stdc++"]);
    } else {
        emit(&["cargo:rustc-link-lib=stdc++"]);
    }

    // The level and debug information are those the compiler applied:
    // CXXFLAGS come after the build script's own flags, so their `-O` or
    // `-g0`, if any, is the one that counts.
    let mut level = "-O0";
    let mut debug_flag = "";
    let mut i = 0;
    while i < flags.len() {
        let flag = flags[i].as_str();
        if starts(flag, "-O") {
            level = flag;
        } else if is_debug_flag(flag) {
            debug_flag = if flag == "-g0" { "" } else { flag };
        }
        i += 1;
    }
    let mut compiler = String::new();
    if !cache.is_empty() {
        compiler.push_str(&cache);
        compiler.push(' ');
    }
    compiler.push_str(&cxx.joined());
    emit(&[
        "zarn_derive: engine compiled from ",
        &root,
        " by `",
        &compiler,
        "` at ",
        level,
        if debug_flag.is_empty() { "" } else { " " },
        debug_flag,
        ", ",
        &count(units, "unit"),
        " (",
        &unit_names,
        ") for ",
        &count(n, "folder"),
        " on ",
        &count(jobs, "job"),
        ", flat bridge dialect, into ",
        &library,
    ]);
}

/// The texts one after the other.
fn cat(parts: &[&str]) -> String {
    let mut text = String::new();
    let mut i = 0;
    while i < parts.len() {
        text.push_str(parts[i]);
        i += 1;
    }
    text
}

/// Prints a line of the texts for cargo.
fn emit(parts: &[&str]) {
    println!("{}", cat(parts));
}

/// A value's text: one formatting call for every type that has one.
fn show(value: &dyn std::fmt::Display) -> String {
    format!("{}", value)
}

/// The command as the build reports it.
fn command_text(command: &Command) -> String {
    format!("{:?}", command)
}

/// Whether `text` starts with `prefix`.
fn starts(text: &str, prefix: &str) -> bool {
    starts_bytes(text.as_bytes(), prefix.as_bytes())
}

fn starts_bytes(t: &[u8], p: &[u8]) -> bool {
    t.len() >= p.len() && &t[..p.len()] == p
}

/// Whether `needle` occurs in `text`.
fn contains(text: &str, needle: &str) -> bool {
    let (t, p) = (text.as_bytes(), needle.as_bytes());
    let mut at = 0;
    while at + p.len() <= t.len() {
        if starts_bytes(&t[at..], p) {
            return true;
        }
        at += 1;
    }
    false
}

/// `text` without the white space around it.
fn trim(text: &str) -> &str {
    let b = text.as_bytes();
    let (mut first, mut end) = (0, b.len());
    while first < end && b[first].is_ascii_whitespace() {
        first += 1;
    }
    while end > first && b[end - 1].is_ascii_whitespace() {
        end -= 1;
    }
    &text[first..end]
}

/// A decimal number, or 0 when `text` is not one.
fn number(text: &str) -> usize {
    let b = text.as_bytes();
    let mut n: usize = 0;
    let mut i = 0;
    while i < b.len() {
        if !b[i].is_ascii_digit() {
            return 0;
        }
        n = match n.checked_mul(10) {
            Some(m) => match m.checked_add((b[i] - b'0') as usize) {
                Some(v) => v,
                None => return 0,
            },
            None => return 0,
        };
        i += 1;
    }
    n
}

/// `n` and the noun, plural unless `n` is 1: "1 unit", "2 units".
fn count(n: usize, noun: &str) -> String {
    let mut digits = [0u8; 20];
    let mut at = digits.len();
    let mut rest = n;
    loop {
        at -= 1;
        digits[at] = b'0' + (rest % 10) as u8;
        rest /= 10;
        if rest == 0 {
            break;
        }
    }
    let mut text = String::new();
    while at < digits.len() {
        text.push(digits[at] as char);
        at += 1;
    }
    text.push(' ');
    text.push_str(noun);
    if n != 1 {
        text.push('s');
    }
    text
}

/// A flag that turns debug information on or (`-g0`) off: `-g`, `-g0` to
/// `-g3`, `-ggdb` and `-gdwarf` with their levels; not those that only shape
/// it (`-gsplit-dwarf`, `-gz`).
fn is_debug_flag(flag: &str) -> bool {
    let prefixes = ["-ggdb", "-gdwarf-", "-gdwarf", "-g"];
    let mut i = 0;
    while i < prefixes.len() {
        if starts(flag, prefixes[i]) {
            let level = flag.as_bytes();
            let level = &level[prefixes[i].len()..];
            return level.is_empty() || (level.len() == 1 && level[0] >= b'0' && level[0] <= b'5');
        }
        i += 1;
    }
    false
}

fn env_or_empty(name: &str) -> String {
    match env::var(name) {
        Ok(value) => value,
        Err(_) => String::new(),
    }
}

fn env_var(name: &str) -> String {
    match env::var(name) {
        Ok(value) => value,
        Err(e) => fail(&cat(&[name, ": ", &show(&e)])),
    }
}

fn fail(message: &str) -> ! {
    eprintln!("error: {}", message);
    exit(1);
}

/// The `.cpp` files below `dir` (relative to `root`), as paths relative to
/// `root` with `/`, added in order to `out[first..]`.
fn collect_sources(root: &str, dir: &str, first: usize, out: &mut Vec<String>) {
    let full = cat(&[root, "/", dir]);
    let mut entries = match fs::read_dir(full.as_str()) {
        Ok(entries) => entries,
        Err(e) => fail(&cat(&["cannot list ", &full, ": ", &show(&e)])),
    };
    while let Some(entry) = entries.next() {
        let entry = match entry {
            Ok(entry) => entry,
            Err(_) => continue,
        };
        let name = entry.file_name();
        let path = cat(&[dir, "/", &name.to_string_lossy()]);
        if Path::new(cat(&[root, "/", &path]).as_str()).is_dir() {
            collect_sources(root, &path, first, out);
        } else if path.len() > 4 && &path.as_bytes()[path.len() - 4..] == b".cpp" && !is_left_out(&path) {
            insert_sorted(out, first, path);
        }
    }
}

fn is_left_out(path: &str) -> bool {
    let mut i = 0;
    while i < LEFT_OUT.len() {
        if LEFT_OUT[i] == path {
            return true;
        }
        i += 1;
    }
    false
}

/// Inserts `path` in byte order into `out[first..]`, whatever the order of
/// the listing.
fn insert_sorted(out: &mut Vec<String>, first: usize, path: String) {
    let mut at = out.len();
    while at > first && out[at - 1].as_str() > path.as_str() {
        at -= 1;
    }
    out.insert(at, path);
}

/// The folders (by their `costs`) merged into `jobs` units at most, each a
/// run of neighbours `first[u]..end[u]`; returns how many. As few units as
/// keep the costliest within a tenth of the cheapest it can be (each unit
/// parses the headers again, so a unit saved is CPU time saved); costliest
/// first, so that the last to start is a cheap one. Bit i of a split: a unit
/// ends after folder i (the last always ends).
fn share_out(costs: &[u32], jobs: usize, first: &mut [usize; N], end: &mut [usize; N]) -> usize {
    let splits = 1u32 << (costs.len() - 1);
    let mut lowest = u32::MAX;
    let mut split = 0;
    while split < splits {
        let (runs, worst) = runs(costs, split, first, end);
        if runs <= jobs && worst < lowest {
            lowest = worst;
        }
        split += 1;
    }
    let (mut chosen, mut chosen_runs, mut chosen_worst) = (0, 0, 0);
    let mut split = 0;
    while split < splits {
        let (runs, worst) = runs(costs, split, first, end);
        let fewer = chosen_runs == 0 || runs < chosen_runs || (runs == chosen_runs && worst < chosen_worst);
        if runs <= jobs && worst <= lowest + lowest / 10 && fewer {
            chosen = split;
            chosen_runs = runs;
            chosen_worst = worst;
        }
        split += 1;
    }
    // Costliest first, of equal costs the first first: a selection sort of
    // the chosen runs, which `runs` leaves in `first` and `end`.
    runs(costs, chosen, first, end);
    let mut u = 0;
    while u < chosen_runs {
        let mut pick = u;
        let mut i = u + 1;
        while i < chosen_runs {
            if cost(costs, first[i], end[i]) > cost(costs, first[pick], end[pick]) {
                pick = i;
            }
            i += 1;
        }
        // Moved to `u`, the runs between keeping their order.
        let (f, e) = (first[pick], end[pick]);
        while pick > u {
            first[pick] = first[pick - 1];
            end[pick] = end[pick - 1];
            pick -= 1;
        }
        first[u] = f;
        end[u] = e;
        u += 1;
    }
    chosen_runs
}

/// The runs of the folders that `split` makes, into `first` and `end`: how
/// many, and the cost of the costliest.
fn runs(costs: &[u32], split: u32, first: &mut [usize; N], end: &mut [usize; N]) -> (usize, u32) {
    let (mut runs, mut worst, mut start) = (0, 0, 0);
    let mut i = 0;
    while i < costs.len() {
        if i + 1 == costs.len() || split >> i & 1 == 1 {
            first[runs] = start;
            end[runs] = i + 1;
            let c = cost(costs, start, i + 1);
            if c > worst {
                worst = c;
            }
            runs += 1;
            start = i + 1;
        }
        i += 1;
    }
    (runs, worst)
}

fn cost(costs: &[u32], first: usize, end: usize) -> u32 {
    let mut sum = 0;
    let mut i = first;
    while i < end {
        sum += costs[i];
        i += 1;
    }
    sum
}

/// The command and the tool's first error with the lines that belong to it
/// (up to the next error, 12 at most; the first 12 if none says "error").
fn failure(command: &str, status: &str, stderr: &[u8]) -> String {
    let stderr = String::from_utf8_lossy(stderr);
    let mut lines: Vec<String> = Vec::new();
    let mut first = usize::MAX;
    let mut start = 0;
    let bytes = stderr.as_bytes();
    let mut i = 0;
    while i <= bytes.len() {
        if i == bytes.len() || bytes[i] == b'\n' {
            if i == bytes.len() && start == i {
                break;
            }
            let mut line = &stderr[start..i];
            if i > start && bytes[i - 1] == b'\r' {
                line = &line[..line.len() - 1];
            }
            if first == usize::MAX && contains(line, "error") {
                first = lines.len();
            }
            lines.push(line.to_string());
            start = i + 1;
        }
        i += 1;
    }
    if first == usize::MAX {
        first = 0;
    }
    let mut text = cat(&["command (", status, "): ", command]);
    let mut i = first;
    while i < lines.len() && i < first + 12 {
        if i > first && contains(&lines[i], "error") {
            break;
        }
        text.push('\n');
        text.push_str(&lines[i]);
        i += 1;
    }
    text
}

/// A program with the words that come with it (a wrapper before it:
/// `ccache g++`): the value of the first tool variable of the family `name`
/// that is set (see `variable`), or the default.
struct Program {
    name: &'static str,
    words: Vec<String>,
    /// The variable it came from; empty for the default.
    variable: String,
}

impl Program {
    fn find(name: &'static str, default: &str) -> Program {
        let mut program = Program { name, words: Vec::new(), variable: String::new() };
        let value = variable(name, &mut program.variable);
        words(&value, &mut program.words);
        if program.words.is_empty() {
            program.words.push(default.to_string());
        }
        program
    }

    /// The words, joined by spaces.
    fn joined(&self) -> String {
        let mut text = String::new();
        let mut i = 0;
        while i < self.words.len() {
            if i > 0 {
                text.push(' ');
            }
            text.push_str(&self.words[i]);
            i += 1;
        }
        text
    }

    /// A command that runs the program, behind `wrapper` if there is one,
    /// reading nothing and writing nothing to the build's output. It is
    /// never dropped: the script ends soon after, and `Command`'s drop (its
    /// environment map among others) would be compiled here.
    fn command(&self, wrapper: &str) -> ManuallyDrop<Command> {
        let mut command = ManuallyDrop::new(Command::new(if wrapper.is_empty() { self.words[0].as_str() } else { wrapper }));
        let mut i = if wrapper.is_empty() { 1 } else { 0 };
        while i < self.words.len() {
            command.arg(self.words[i].as_str());
            i += 1;
        }
        command.stdin(Stdio::null()).stdout(Stdio::null()).stderr(Stdio::null());
        command
    }

    /// Why the program cannot be run, and what to do about it.
    fn cannot_run(&self, error: &std::io::Error, need: &str, advice: &str) -> String {
        let from = if self.variable.is_empty() {
            cat(&["the default, as ", self.name, " is not set"])
        } else {
            cat(&[&self.variable, " is `", &self.joined(), "`"])
        };
        let why = if error.kind() == std::io::ErrorKind::NotFound { "not found".to_string() } else { show(error) };
        cat(&["zarn_derive needs ", need, ", and `", &self.words[0], "` (", &from, ") cannot be run: ", &why, ". ", advice])
    }
}

/// The compiler's output for its flags and `args`, or nothing when it
/// fails; the build stops, saying what to install, when it cannot be run.
fn ask(cxx: &Program, cxxflags: &[String], args: &[&str]) -> Vec<u8> {
    let mut command = cxx.command("");
    let mut i = 0;
    while i < cxxflags.len() {
        command.arg(cxxflags[i].as_str());
        i += 1;
    }
    let mut i = 0;
    while i < args.len() {
        command.arg(args[i]);
        i += 1;
    }
    command.stdout(Stdio::piped());
    match command.output() {
        Ok(o) if o.status.success() => o.stdout,
        Ok(_) => Vec::new(),
        Err(e) => fail(&cxx.cannot_run(&e, NEED_CXX, INSTALL_CXX)),
    }
}

/// Whether the compiler is GCC: it defines `__GNUC__` and not `__clang__`
/// (Clang defines both).
fn is_gcc(cxx: &Program, cxxflags: &[String]) -> bool {
    let b = ask(cxx, cxxflags, &["-x", "c++", "-dM", "-E", "-"]);
    let (mut gnu, mut clang) = (false, false);
    let mut line = 0;
    let mut i = 0;
    while i <= b.len() {
        if i == b.len() || b[i] == b'\n' {
            gnu |= starts_bytes(&b[line..i], b"#define __GNUC__ ");
            clang |= starts_bytes(&b[line..i], b"#define __clang__ ");
            line = i + 1;
        }
        i += 1;
    }
    gnu && !clang
}

/// The words of `text`, split at white space, added to `out`.
fn words(text: &str, out: &mut Vec<String>) {
    let mut start = 0;
    let mut i = 0;
    let b = text.as_bytes();
    while i <= b.len() {
        if i == b.len() || b[i].is_ascii_whitespace() {
            if i > start {
                out.push(text[start..i].to_string());
            }
            start = i + 1;
        }
        i += 1;
    }
}

/// A tool variable as build scripts look it up: the value of the first of
/// `NAME_<target>`, `NAME_<target with underscores>`, `HOST_NAME` (this
/// crate is built for the host) or `TARGET_NAME`, then `NAME`, that is set
/// and not blank, or an empty text; its name goes to `found`. Each is
/// declared, so that a change reruns this script.
fn variable(name: &str, found: &mut String) -> String {
    let target = env_or_empty("TARGET");
    let mut underscored = String::new();
    let (b, mut start, mut i) = (target.as_bytes(), 0, 0);
    while i <= b.len() {
        if i == b.len() || b[i] == b'-' {
            underscored.push_str(&target[start..i]);
            if i < b.len() {
                underscored.push('_');
            }
            start = i + 1;
        }
        i += 1;
    }
    let kind = if env_or_empty("HOST") == target { "HOST_" } else { "TARGET_" };
    let names = [cat(&[name, "_", &target]), cat(&[name, "_", &underscored]), cat(&[kind, name]), name.to_string()];
    let mut value = String::new();
    let mut i = 0;
    while i < names.len() {
        emit(&["cargo:rerun-if-env-changed=", &names[i]]);
        if found.is_empty() {
            let v = env_or_empty(&names[i]);
            if !trim(&v).is_empty() {
                value = v;
                found.push_str(&names[i]);
            }
        }
        i += 1;
    }
    value
}
