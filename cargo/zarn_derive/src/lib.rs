//! `#[derive(Viradedi)]`: implements `zarn::Viradedi` for a struct, enum or
//! union. Use it through the `zarn` crate, which re-exports it.
//!
//! The derive itself is a C++ engine, compiled by this package's build script
//! and linked in as a static library. This crate is its host: it answers the
//! engine's token requests from the `proc_macro` API, over the same byte
//! protocol through which a compiler serves a procedural-macro library.

extern crate proc_macro;

mod buffer;
mod literal;
mod server;
mod wire;

use proc_macro::TokenStream;

/// Implements `zarn::Viradedi<'a>` for the type. The helper attribute
/// `#[zarn(prove_covariance_manually)]` selects the field-by-field proof of
/// covariance.
#[proc_macro_derive(Viradedi, attributes(zarn))]
pub fn viradedi(input: TokenStream) -> TokenStream {
    match server::expand(input) {
        Ok(output) => output,
        Err(server::Failure(Some(text))) => panic!("{}", text),
        Err(server::Failure(None)) => std::panic::panic_any(()),
    }
}
