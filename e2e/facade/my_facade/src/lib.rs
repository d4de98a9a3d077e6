//! A facade: its users reach the runtime, and the derive, as `my_facade::zarn`.
pub use zarn;
