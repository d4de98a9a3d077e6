// Compiled once by the configure step with the dialect probe as `zarn_derive`.
#[derive(zarn_derive::Viradedi)]
pub struct ZarnDialectProbe;
