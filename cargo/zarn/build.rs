//! Sets `zarn_diagnostic_namespace` when the compiler knows the `#[diagnostic]`
//! attribute namespace (rustc 1.78 and later), so that the trait can name its
//! own message for a type that lacks an implementation.

use std::env;
use std::process::Command;

fn main() {
    println!("cargo:rerun-if-changed=build.rs");
    let rustc = env::var_os("RUSTC").unwrap_or_else(|| "rustc".into());
    let minor = Command::new(&rustc)
        .arg("--version")
        .output()
        .ok()
        .and_then(|o| String::from_utf8(o.stdout).ok())
        .and_then(|v| minor_version(&v));
    let minor = match minor {
        Some(m) => m,
        // An unknown compiler gets the form every compiler accepts.
        None => return,
    };
    // Cargo checks cfg names from 1.80 on; older ones take the declaration
    // as a warning about an unknown instruction or flag, so it is given only
    // to compilers that check.
    if minor >= 80 {
        println!("cargo:rustc-check-cfg=cfg(zarn_diagnostic_namespace)");
    }
    if minor >= 78 {
        println!("cargo:rustc-cfg=zarn_diagnostic_namespace");
    }
}

/// The minor version of a `rustc 1.N.P ...` line.
fn minor_version(version: &str) -> Option<u32> {
    let number = version.split_whitespace().nth(1)?;
    let mut parts = number.split('.');
    if parts.next()? != "1" {
        return None;
    }
    parts.next()?.parse().ok()
}
