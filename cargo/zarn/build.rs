//! Puts the compiler plug-in that implements `#[derive(Viradedi)]` where rustc
//! finds it for `extern crate zarn_derive`.
//!
//! A plug-in serves only the rustc whose crate metadata it carries, so the
//! script asks the compiler that cargo runs (`$RUSTC`) for its version and
//! takes, in this order:
//!   1. `$ZARN_DERIVE_DIR/lib/zarn_derive/<release>/libzarn_derive.so`
//!      (an install prefix of the plug-in build);
//!   2. the newest `plugin/<release>/libzarn_derive.so` in the repository's
//!      build directories (`build*/`, `build/*/`);
//!   3. a plug-in built from the repository with cmake into `$OUT_DIR`.
//!
//! A candidate counts only when its embedded metadata names exactly this
//! compiler's version line, so two nightlies of the same release never mix.
//!
//! The chosen library is copied alone into `$OUT_DIR/plugin`, and that
//! directory is given to cargo as an `all=` search path: cargo passes it to
//! this crate and to every crate that depends on it. Each toolchain has its
//! own `OUT_DIR`, so switching between `cargo` and `cargo +nightly` keeps one
//! plug-in per compiler.

use std::env;
use std::ffi::OsString;
use std::fs;
use std::path::{Path, PathBuf};
use std::process::{exit, Command, Output};
use std::time::SystemTime;

const LIBRARY: &str = "libzarn_derive.so";
/// Where a build directory of the repository puts the plug-ins, one
/// directory per compiler release.
const PLUGIN_SUBDIR: &str = "plugin";

/// The compiler cargo runs.
struct Compiler {
    /// `$RUSTC` as cargo gave it (possibly a rustup proxy).
    command: PathBuf,
    /// The toolchain's own rustc binary, when the sysroot has one: what cmake
    /// is told to target, so that it does not depend on rustup's environment.
    binary: PathBuf,
    /// First line of `rustc -vV`, e.g. "rustc 1.95.0 (59807616e 2026-04-14)".
    version_line: String,
    /// The `release:` line, e.g. "1.95.0" or "1.97.0-nightly".
    release: String,
}

fn main() {
    println!("cargo:rerun-if-env-changed=ZARN_DERIVE_DIR");

    let out_dir =
        PathBuf::from(env::var_os("OUT_DIR").unwrap_or_else(|| fail("OUT_DIR is not set")));
    let manifest_dir = PathBuf::from(
        env::var_os("CARGO_MANIFEST_DIR").unwrap_or_else(|| fail("CARGO_MANIFEST_DIR is not set")),
    );
    let repository = manifest_dir.join("..").join("..");
    let repository = repository.canonicalize().unwrap_or(repository);
    let compiler = identify_compiler();

    let mut looked_at = Vec::new();
    let found = prebuilt_in_prefix(&compiler, &mut looked_at)
        .or_else(|| prebuilt_in_build_dirs(&repository, &compiler, &mut looked_at));
    let library = match found {
        Some(path) => path,
        None => match build_from_source(&repository, &out_dir, &compiler) {
            Ok(path) => path,
            Err(why) => {
                let mut text = format!(
                    "no zarn_derive plug-in for {} (release {}).\n",
                    compiler.version_line, compiler.release
                );
                if looked_at.is_empty() {
                    text.push_str("No prebuilt plug-in was found, and building");
                } else {
                    text.push_str("No prebuilt plug-in matched this compiler; looked at:\n");
                    for line in &looked_at {
                        text.push_str(&format!("  {line}\n"));
                    }
                    text.push_str("Building");
                }
                text.push_str(&format!(
                    " one from {} failed: {}\n",
                    repository.display(),
                    why
                ));
                text.push_str(&format!(
                    "A plug-in built elsewhere for this compiler can be given as \
                     ZARN_DERIVE_DIR=<prefix>, holding <prefix>/lib/zarn_derive/{}/{}",
                    compiler.release, LIBRARY
                ));
                fail(&text);
            }
        },
    };

    let dir = install_alone(&library, &out_dir);
    println!("cargo:rustc-link-search=all={}", dir.display());
    println!("cargo:rerun-if-changed={}", library.display());
}

fn fail(message: &str) -> ! {
    eprintln!("error: {message}");
    exit(1);
}

fn identify_compiler() -> Compiler {
    let command = PathBuf::from(env::var_os("RUSTC").unwrap_or_else(|| OsString::from("rustc")));
    let verbose = run_text(Command::new(&command).arg("-vV")).unwrap_or_else(|why| {
        fail(&format!(
            "cannot ask `{} -vV` for its version: {why}",
            command.display()
        ))
    });
    let version_line = verbose.lines().next().unwrap_or("").trim().to_string();
    let release = verbose
        .lines()
        .find_map(|line| line.strip_prefix("release:"))
        .map(|r| r.trim().to_string())
        .unwrap_or_default();
    if !version_line.starts_with("rustc ") || release.is_empty() {
        fail(&format!(
            "`{} -vV` did not name a rustc release:\n{verbose}",
            command.display()
        ));
    }
    let binary = run_text(Command::new(&command).args(["--print", "sysroot"]))
        .ok()
        .map(|sysroot| Path::new(sysroot.trim()).join("bin").join("rustc"))
        .filter(|path| path.is_file())
        .unwrap_or_else(|| command.clone());
    Compiler {
        command,
        binary,
        version_line,
        release,
    }
}

/// Runs a command and gives its standard output, or why it failed.
fn run_text(command: &mut Command) -> Result<String, String> {
    let output = command.output().map_err(|e| e.to_string())?;
    if !output.status.success() {
        return Err(format!(
            "{}\n{}",
            output.status,
            String::from_utf8_lossy(&output.stderr)
        ));
    }
    String::from_utf8(output.stdout).map_err(|_| "output is not UTF-8".to_string())
}

/// Whether the library carries crate metadata written by this compiler: the
/// metadata records the compiler's version line.
fn serves(library: &Path, compiler: &Compiler) -> bool {
    let Ok(bytes) = fs::read(library) else {
        return false;
    };
    let needle = compiler.version_line.as_bytes();
    !needle.is_empty() && bytes.windows(needle.len()).any(|window| window == needle)
}

fn prebuilt_in_prefix(compiler: &Compiler, looked_at: &mut Vec<String>) -> Option<PathBuf> {
    let prefix = PathBuf::from(env::var_os("ZARN_DERIVE_DIR").filter(|v| !v.is_empty())?);
    let library = prefix
        .join("lib")
        .join("zarn_derive")
        .join(&compiler.release)
        .join(LIBRARY);
    if !library.is_file() {
        looked_at.push(format!("{} (ZARN_DERIVE_DIR): missing", library.display()));
        println!(
            "cargo:warning=ZARN_DERIVE_DIR has no plug-in for rustc {}: {} is missing",
            compiler.release,
            library.display()
        );
        return None;
    }
    if !serves(&library, compiler) {
        looked_at.push(format!(
            "{} (ZARN_DERIVE_DIR): built by another rustc",
            library.display()
        ));
        println!(
            "cargo:warning={} was built by another rustc than {}",
            library.display(),
            compiler.version_line
        );
        return None;
    }
    Some(library)
}

/// The build directories of the repository: every `build*` directory at its
/// top, and every directory inside `build/`.
fn build_dirs(repository: &Path) -> Vec<PathBuf> {
    let mut dirs = Vec::new();
    let Ok(entries) = fs::read_dir(repository) else {
        return dirs;
    };
    for entry in entries.flatten() {
        let path = entry.path();
        if !path.is_dir() || !entry.file_name().to_string_lossy().starts_with("build") {
            continue;
        }
        if entry.file_name() == "build" {
            if let Ok(inner) = fs::read_dir(&path) {
                dirs.extend(inner.flatten().map(|e| e.path()).filter(|p| p.is_dir()));
            }
        }
        dirs.push(path);
    }
    dirs.sort();
    dirs
}

/// A build configured with sanitizers makes a library that rustc cannot load.
fn sanitized(build_dir: &Path) -> bool {
    fs::read_to_string(build_dir.join("CMakeCache.txt"))
        .map(|cache| {
            cache
                .lines()
                .any(|l| l.starts_with("ZARN_SANITIZE:BOOL=") && !l.ends_with("=OFF"))
        })
        .unwrap_or(false)
}

fn prebuilt_in_build_dirs(
    repository: &Path,
    compiler: &Compiler,
    looked_at: &mut Vec<String>,
) -> Option<PathBuf> {
    let mut best: Option<(SystemTime, PathBuf)> = None;
    for dir in build_dirs(repository) {
        let library = dir
            .join(PLUGIN_SUBDIR)
            .join(&compiler.release)
            .join(LIBRARY);
        if !library.is_file() {
            continue;
        }
        if sanitized(&dir) {
            looked_at.push(format!("{}: built with sanitizers", library.display()));
            continue;
        }
        if !serves(&library, compiler) {
            looked_at.push(format!("{}: built for another rustc", library.display()));
            continue;
        }
        let modified = fs::metadata(&library)
            .and_then(|m| m.modified())
            .unwrap_or(SystemTime::UNIX_EPOCH);
        if best.as_ref().is_none_or(|(time, _)| modified > *time) {
            best = Some((modified, library));
        }
    }
    best.map(|(_, library)| library)
}

fn program_runs(program: &str) -> bool {
    Command::new(program)
        .arg("--version")
        .output()
        .map(|o| o.status.success())
        .unwrap_or(false)
}

/// The last lines of a command's output, for an error message.
fn output_tail(output: &Output) -> String {
    let text = format!(
        "{}{}",
        String::from_utf8_lossy(&output.stdout),
        String::from_utf8_lossy(&output.stderr)
    );
    let lines: Vec<&str> = text.lines().collect();
    lines[lines.len().saturating_sub(40)..].join("\n")
}

fn run_step(what: &str, command: &mut Command) -> Result<(), String> {
    let output = command
        .output()
        .map_err(|e| format!("cannot run {what}: {e}"))?;
    if output.status.success() {
        // Shown by `cargo build -vv`.
        eprint!(
            "{}{}",
            String::from_utf8_lossy(&output.stdout),
            String::from_utf8_lossy(&output.stderr)
        );
        Ok(())
    } else {
        Err(format!(
            "{what} failed ({}):\n{}",
            output.status,
            output_tail(&output)
        ))
    }
}

fn build_from_source(
    repository: &Path,
    out_dir: &Path,
    compiler: &Compiler,
) -> Result<PathBuf, String> {
    if !repository.join("CMakeLists.txt").is_file()
        || !repository.join("plugin").join("stub").join("lib.rs").is_file()
    {
        return Err(format!("{} holds no plug-in sources", repository.display()));
    }
    if !program_runs("cmake") {
        return Err("cmake is not on PATH".to_string());
    }
    let build_dir = out_dir.join("plugin-build");
    let mut configure = Command::new("cmake");
    configure
        .arg("-S")
        .arg(repository)
        .arg("-B")
        .arg(&build_dir)
        .arg(format!("-DZARN_RUSTC={}", compiler.binary.display()))
        .args([
            "-DZARN_TESTS=OFF",
            "-DZARN_BENCH=OFF",
            "-DZARN_SANITIZE=OFF",
            "-DCMAKE_BUILD_TYPE=Release",
        ]);
    // The generator is fixed when the directory is first configured.
    if !build_dir.join("CMakeCache.txt").is_file() && program_runs("ninja") {
        configure.args(["-G", "Ninja"]);
    }
    run_step("cmake configure", &mut configure)?;

    let mut build = Command::new("cmake");
    build
        .arg("--build")
        .arg(&build_dir)
        .args(["--target", "zarn_derive"]);
    if let Ok(jobs) = env::var("NUM_JOBS") {
        build.args(["-j", &jobs]);
    }
    run_step("cmake --build (target zarn_derive)", &mut build)?;

    let library = build_dir
        .join(PLUGIN_SUBDIR)
        .join(&compiler.release)
        .join(LIBRARY);
    if !library.is_file() {
        return Err(format!("the build made no {}", library.display()));
    }
    if !serves(&library, compiler) {
        return Err(format!(
            "{} does not carry the metadata of {} (ZARN_RUSTC was {}, cargo runs {})",
            library.display(),
            compiler.version_line,
            compiler.binary.display(),
            compiler.command.display()
        ));
    }
    // Rebuild when the plug-in's sources change.
    for part in [
        "CMakeLists.txt",
        "generator",
        "host",
        "plugin",
        "quote",
        "structure",
        "syntax",
        "unicode",
    ] {
        let path = repository.join(part);
        if path.exists() {
            println!("cargo:rerun-if-changed={}", path.display());
        }
    }
    Ok(library)
}

/// Copies the library into a directory that holds nothing else, so that the
/// search path given to rustc offers no other crate.
fn install_alone(library: &Path, out_dir: &Path) -> PathBuf {
    let dir = out_dir.join("plugin");
    if dir.exists() {
        fs::remove_dir_all(&dir)
            .unwrap_or_else(|e| fail(&format!("cannot empty {}: {e}", dir.display())));
    }
    fs::create_dir_all(&dir)
        .unwrap_or_else(|e| fail(&format!("cannot create {}: {e}", dir.display())));
    let staged = out_dir.join(format!("{LIBRARY}.part"));
    fs::copy(library, &staged).unwrap_or_else(|e| {
        fail(&format!(
            "cannot copy {} to {}: {e}",
            library.display(),
            staged.display()
        ))
    });
    let target = dir.join(LIBRARY);
    fs::rename(&staged, &target).unwrap_or_else(|e| {
        fail(&format!(
            "cannot move {} to {}: {e}",
            staged.display(),
            target.display()
        ))
    });
    dir
}
