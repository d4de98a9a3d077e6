// The crate whose compiled metadata the plug-in carries. The compiler reads the
// derive's name and helper attribute from this metadata; the body below is never
// run, the C++ library answers every invocation.
extern crate proc_macro;

use proc_macro::TokenStream;

#[proc_macro_derive(Viradedi, attributes(zarn))]
pub fn viradedi(_input: TokenStream) -> TokenStream {
    TokenStream::new()
}
