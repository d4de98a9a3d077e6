//! The 40-byte record in which bytes cross between this crate and the engine.
//! A buffer carries the reserve and drop functions of the side that allocated
//! it and is grown and released only through them.

use std::panic::{catch_unwind, AssertUnwindSafe};

extern "C" {
    /// Replaces the contents of `buffer` with `bytes[..n]`, growing it
    /// through its owner's reserve function; ends the process when that does
    /// not give the room. In the engine's C entry, compiled optimised: at
    /// opt-level 0 the copy's checks cost more than the copy. Never unwinds.
    fn zarn_set_reply(buffer: *mut Buffer, bytes: *const u8, n: usize);
}

#[repr(C)]
pub struct Buffer {
    data: *mut u8,
    len: usize,
    capacity: usize,
    reserve: extern "C" fn(Buffer, usize) -> Buffer,
    drop: extern "C" fn(Buffer),
}

impl Buffer {
    /// A buffer of this crate's allocator holding `bytes`.
    pub fn from_vec(bytes: Vec<u8>) -> Buffer {
        let mut bytes = std::mem::ManuallyDrop::new(bytes);
        Buffer {
            data: bytes.as_mut_ptr(),
            len: bytes.len(),
            capacity: bytes.capacity(),
            reserve: reserve_vec,
            drop: drop_vec,
        }
    }

    /// The bytes in use, borrowed from the buffer. A length past the
    /// capacity, or memory missing behind a non-empty buffer, is refused.
    pub fn bytes(&self) -> Result<&[u8], String> {
        if self.len == 0 {
            return Ok(&[]);
        }
        if self.data.is_null() || self.len > self.capacity {
            return Err(format!(
                "bridge buffer is malformed: {} bytes in use of a capacity of {}",
                self.len, self.capacity
            ));
        }
        // The owner guarantees `capacity` bytes behind `data`, which stay put
        // while the buffer is borrowed.
        Ok(unsafe { std::slice::from_raw_parts(self.data, self.len) })
    }

    /// A copy of the bytes in use, refused as `bytes` refuses them.
    pub fn to_vec(&self) -> Result<Vec<u8>, String> {
        match self.bytes() {
            Ok(bytes) => Ok(bytes.to_vec()),
            Err(e) => Err(e),
        }
    }

    /// Replaces the contents with `bytes`, growing through the owner's reserve
    /// function.
    pub fn set(&mut self, bytes: &[u8]) {
        unsafe { zarn_set_reply(self, bytes.as_ptr(), bytes.len()) }
    }

    /// Releases the memory through the owner's drop function.
    pub fn release(self) {
        (self.drop)(self)
    }
}

/// Grows a buffer of this crate's allocator. Never unwinds into its caller,
/// which may be C++: a size past the largest allocation ends the process, as a
/// failed allocation does.
extern "C" fn reserve_vec(buffer: Buffer, additional: usize) -> Buffer {
    let mut bytes = unsafe { Vec::from_raw_parts(buffer.data, buffer.len, buffer.capacity) };
    if catch_unwind(AssertUnwindSafe(|| bytes.reserve(additional))).is_err() {
        std::process::abort();
    }
    Buffer::from_vec(bytes)
}

extern "C" fn drop_vec(buffer: Buffer) {
    drop(unsafe { Vec::from_raw_parts(buffer.data, buffer.len, buffer.capacity) });
}
