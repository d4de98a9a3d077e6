//! The compiler's side of the engine's bridge, served from the `proc_macro`
//! API: a store of the token streams and spans handed to the engine, and one
//! handler per request. The engine's entry selects the flat dialect, in which
//! a request starts with one tag byte.

use std::ffi::c_void;
use std::fmt::Write as _;
use std::panic::{catch_unwind, AssertUnwindSafe};
use std::str::FromStr;

use proc_macro::{Delimiter, Group, Ident, Literal, Punct, Spacing, Span, TokenStream, TokenTree};

use crate::buffer::Buffer;
use crate::literal;
use crate::wire::{get, Reader, Writer, UNREACHABLE};

/// What the engine reads to run one derive.
#[repr(C)]
struct BridgeConfig {
    input: Buffer,
    dispatch: extern "C" fn(*mut c_void, Buffer) -> Buffer,
    env: *mut c_void,
    force_show_panics: u8,
    padding: [u8; 7],
}

/// A tree of a concatenation whose values the engine's scan has read and
/// checked; `kind` is the tree tag (0 group, 1 punctuation, 2 identifier).
/// The scan writes only the fields of the tree's kind.
#[repr(C)]
#[derive(Clone, Copy)]
struct TreeRecord {
    kind: u8,
    value: u8,
    flag: u8,
    padding: u8,
    span: u32,
    text_at: u32,
    text_len: u32,
    stream: u32,
    open: u32,
    close: u32,
}

const EMPTY_RECORD: TreeRecord = TreeRecord {
    kind: 0,
    value: 0,
    flag: 0,
    padding: 0,
    span: 0,
    text_at: 0,
    text_len: 0,
    stream: 0,
    open: 0,
    close: 0,
};

/// Records asked of one scan at most.
const BATCH: usize = 32;

extern "C" {
    /// The engine's run function: never unwinds, always returns a reply.
    fn zarn_engine_run(config: BridgeConfig) -> Buffer;

    /// Reads up to `max` trees of `bytes[..len]` from `*pos` into `out` and
    /// moves `*pos` past them; returns how many. Stops before the first tree
    /// that is not a punctuation mark, an identifier of ASCII text or a group
    /// whose tags, lengths and handles are well-formed and whose spans are
    /// numbered 1 to `spans`. Never unwinds.
    fn zarn_scan_trees(
        bytes: *const u8,
        len: usize,
        pos: *mut usize,
        max: usize,
        spans: u32,
        out: *mut TreeRecord,
    ) -> usize;

    /// Reads the head of a concatenation at `bytes[*pos..len]`: its base
    /// stream's handle (0 for none) and its count of trees, which is no more
    /// than the bytes left. Returns 1 and moves `*pos` past the head when it
    /// is well-formed, else 0, leaving `*pos`. Never unwinds.
    fn zarn_scan_concat_head(bytes: *const u8, len: usize, pos: *mut usize, base: *mut u32, count: *mut usize) -> i32;
}

/// The derive's panic: its text, or none.
pub struct Failure(pub Option<String>);

/// Streams and spans the engine holds, by the numbers it knows them by.
struct Store {
    /// Handle `h` is entry `h - 1`; an entry is emptied when its handle is
    /// consumed or dropped.
    streams: Vec<Option<TokenStream>>,
    /// Span `s` is entry `s - 1`. Spans are copied freely and never released.
    spans: Vec<Span>,
    /// The records of the engine's scan, kept in the store for every
    /// request of the derive (an array made per request is a loop at
    /// opt-level 0).
    records: [TreeRecord; BATCH],
    /// How many of `records` a scan may fill: none when the store is a
    /// test's, which then reads every tree itself.
    record_room: usize,
}

impl Default for Store {
    fn default() -> Store {
        Store { streams: Vec::new(), spans: Vec::new(), records: [EMPTY_RECORD; BATCH], record_room: 0 }
    }
}

/// What the dispatch function works with: the store, and the reply being
/// written, whose memory serves every request of the derive.
#[derive(Default)]
struct Host {
    store: Store,
    reply: Writer,
}

type Served<T> = Result<T, String>;

#[inline(always)]
fn number(index: usize) -> u32 {
    // Compared first: `try_from` and `expect` are calls at opt-level 0.
    if index < u32::MAX as usize {
        (index + 1) as u32
    } else {
        handles_ran_out()
    }
}

#[cold]
fn handles_ran_out() -> ! {
    panic!("bridge handles ran out: TryFromIntError(())")
}

fn use_after_free(handle: u32) -> String {
    format!("use-after-free in `proc_macro` handle {}", handle)
}

impl Store {
    /// Holds `stream` and writes its new handle.
    fn put_stream(&mut self, w: &mut Writer, stream: TokenStream) {
        self.streams.push(Some(stream));
        w.u32(number(self.streams.len() - 1));
    }

    fn take_stream(&mut self, handle: u32) -> Served<TokenStream> {
        take_stream(&mut self.streams, handle)
    }

    fn stream(&self, handle: u32) -> Served<&TokenStream> {
        let streams: &[Option<TokenStream>] = &self.streams;
        let i = (handle as usize).wrapping_sub(1);
        if i < streams.len() {
            if let Some(s) = &streams[i] {
                return Ok(s);
            }
        }
        Err(use_after_free(handle))
    }

    /// Holds `span` and writes its new number.
    fn put_span(&mut self, w: &mut Writer, span: Span) {
        self.spans.push(span);
        w.u32(number(self.spans.len() - 1));
    }

    // Indexed directly: this runs for every tree the engine sends, and
    // cargo builds procedural macros at opt-level 0, where each helper of
    // `Option` is a call of its own.
    #[inline(always)]
    fn span(&self, id: u32) -> Served<Span> {
        let spans: &[Span] = &self.spans;
        let i = (id as usize).wrapping_sub(1);
        if i < spans.len() {
            Ok(spans[i])
        } else {
            Err(format!("unknown span {}", id))
        }
    }

    #[inline]
    fn read_span(&self, r: &mut Reader<'_>) -> Served<Span> {
        self.span(get!(r.handle()))
    }

    /// A stream handle, whose stream is taken, or none for the empty stream.
    fn read_optional_stream(&mut self, r: &mut Reader<'_>) -> Served<TokenStream> {
        match get!(r.optional_handle()) {
            Some(h) => self.take_stream(h),
            None => Ok(TokenStream::new()),
        }
    }

    fn read_tree(&mut self, r: &mut Reader<'_>) -> Served<TokenTree> {
        match get!(r.tag(4)) {
            0 => {
                let delimiter = match get!(r.tag(4)) {
                    0 => Delimiter::Parenthesis,
                    1 => Delimiter::Brace,
                    2 => Delimiter::Bracket,
                    _ => Delimiter::None,
                };
                let stream = get!(self.read_optional_stream(r));
                let _open = get!(self.read_span(r));
                let _close = get!(self.read_span(r));
                let whole = get!(self.read_span(r));
                let mut group = Group::new(delimiter, stream);
                group.set_span(whole);
                Ok(TokenTree::Group(group))
            }
            1 => {
                let ch = get!(r.u8());
                let spacing = if get!(r.flag()) { Spacing::Joint } else { Spacing::Alone };
                let span = get!(self.read_span(r));
                let mut punct = Punct::new(char::from(ch), spacing);
                punct.set_span(span);
                Ok(TokenTree::Punct(punct))
            }
            2 => {
                let text = get!(r.text());
                let raw = get!(r.flag());
                let span = get!(self.read_span(r));
                Ok(TokenTree::Ident(if raw {
                    Ident::new_raw(text, span)
                } else {
                    Ident::new(text, span)
                }))
            }
            _ => {
                let mut lit = get!(self.read_literal(r));
                let span = get!(self.read_span(r));
                lit.set_span(span);
                Ok(TokenTree::Literal(lit))
            }
        }
    }

    /// A literal's fields without its span.
    fn read_literal(&mut self, r: &mut Reader<'_>) -> Served<Literal> {
        let kind = get!(r.tag(literal::KIND_COUNT));
        let hashes = if literal::has_count_byte(kind) { get!(r.u8()) } else { 0 };
        let text = get!(r.text());
        let suffix = get!(r.optional_text());
        let source = literal::join(&literal::Parts { kind, hashes, text, suffix });
        match Literal::from_str(&source) {
            Ok(lit) => Ok(lit),
            Err(_) => Err(format!("`{}` is not a literal", source)),
        }
    }

    fn write_literal(&mut self, w: &mut Writer, lit: &Literal) {
        let source = lit.to_string();
        let p = literal::split(&source);
        w.u8(p.kind);
        if literal::has_count_byte(p.kind) {
            w.u8(p.hashes);
        }
        w.text(p.text);
        w.optional_text(p.suffix);
        self.put_span(w, lit.span());
    }

    fn write_tree(&mut self, w: &mut Writer, tree: TokenTree) {
        match tree {
            TokenTree::Group(g) => {
                w.u8(0);
                w.u8(match g.delimiter() {
                    Delimiter::Parenthesis => 0,
                    Delimiter::Brace => 1,
                    Delimiter::Bracket => 2,
                    Delimiter::None => 3,
                });
                let stream = g.stream();
                if stream.is_empty() {
                    w.u8(1);
                } else {
                    w.u8(0);
                    self.put_stream(w, stream);
                }
                self.put_span(w, g.span_open());
                self.put_span(w, g.span_close());
                self.put_span(w, g.span());
            }
            TokenTree::Punct(p) => {
                w.u8(1);
                // Every character `Punct` admits is ASCII.
                w.u8(p.as_char() as u8);
                w.u8(if p.spacing() == Spacing::Joint { 1 } else { 0 });
                self.put_span(w, p.span());
            }
            TokenTree::Ident(i) => {
                w.u8(2);
                // Printed into the reply in place, without a string of its
                // own; a raw identifier's `r#` is then taken out.
                let at = w.size_later();
                let start = w.len();
                let _ = write!(w, "{}", i);
                let raw = w.drop_prefix(start, *b"r#");
                w.fill_size(at, w.len() - start);
                w.u8(if raw { 1 } else { 0 });
                self.put_span(w, i.span());
            }
            TokenTree::Literal(l) => {
                w.u8(3);
                self.write_literal(w, &l);
            }
        }
    }

    /// Serves one request (after its tag byte) and writes the success value.
    fn serve(&mut self, tag: u8, r: &mut Reader<'_>, w: &mut Writer) -> Served<()> {
        match tag {
            // concat_trees: optional base (consumed), trees. The trees are
            // made one by one as `proc_macro` takes them into the stream.
            12 => {
                let mut base = 0u32;
                let mut n = 0usize;
                let head = unsafe { zarn_scan_concat_head(r.bytes.as_ptr(), r.bytes.len(), &mut r.pos, &mut base, &mut n) };
                let mut stream = if head == 0 {
                    // Malformed: the reader reports it.
                    let stream = get!(self.read_optional_stream(r));
                    n = get!(r.count(1));
                    stream
                } else if base != 0 {
                    get!(self.take_stream(base))
                } else {
                    TokenStream::new()
                };
                let mut error = None;
                stream.extend(Trees { store: self, r, left: n, error: &mut error });
                if let Some(e) = error {
                    return Err(e);
                }
                self.put_stream(w, stream);
            }
            // into_trees (consumed): the count is written once the trees are.
            14 => {
                let h = get!(r.handle());
                let stream = get!(self.take_stream(h));
                let at = w.size_later();
                let mut count = 0;
                for tree in stream {
                    self.write_tree(w, tree);
                    count += 1;
                }
                w.fill_size(at, count);
            }
            // Literal::from_str: the literal's fields, or refused with a text.
            3 => match Literal::from_str(get!(r.text())) {
                Ok(lit) => {
                    w.u8(0);
                    self.write_literal(w, &lit);
                }
                Err(e) => {
                    w.u8(1);
                    w.text(&e.to_string());
                }
            },
            // drop
            5 => {
                let h = get!(r.handle());
                get!(self.take_stream(h));
            }
            // clone
            6 => {
                let h = get!(r.handle());
                let copy = get!(self.stream(h)).clone();
                self.put_stream(w, copy);
            }
            // TokenStream::from_str: a handle, or refused with a text.
            9 => match TokenStream::from_str(get!(r.text())) {
                Ok(stream) => {
                    w.u8(0);
                    self.put_stream(w, stream);
                }
                Err(e) => {
                    w.u8(1);
                    w.text(&e.to_string());
                }
            },
            // to_string
            10 => {
                let h = get!(r.handle());
                let text = get!(self.stream(h)).to_string();
                w.text(&text);
            }
            // from_tree
            11 => {
                let tree = get!(self.read_tree(r));
                self.put_stream(w, TokenStream::from(tree));
            }
            // concat_streams: optional base (consumed), handles (consumed)
            13 => {
                let mut stream = get!(self.read_optional_stream(r));
                let n = get!(r.count(4));
                let mut streams = Vec::with_capacity(n);
                for _ in 0..n {
                    let h = get!(r.handle());
                    streams.push(get!(self.take_stream(h)));
                }
                stream.extend(streams);
                self.put_stream(w, stream);
            }
            // span debug
            15 => {
                let span = get!(self.read_span(r));
                w.text(&format!("{:?}", span));
            }
            // resolved_at: the first span's location, the second's resolution
            27 => {
                let location = get!(self.read_span(r));
                let resolution = get!(self.read_span(r));
                self.put_span(w, location.resolved_at(resolution));
            }
            // identifier check: the text as the compiler takes it, or refused
            31 => {
                let text = get!(r.text());
                let checked = catch_unwind(AssertUnwindSafe(|| Ident::new(text, Span::call_site())));
                match checked {
                    Ok(ident) => {
                        w.u8(0);
                        w.text(&ident.to_string());
                    }
                    Err(_) => w.u8(1),
                }
            }
            _ => return Err(UNREACHABLE.to_string()),
        }
        Ok(())
    }
}

/// Takes the stream of `handle` out of its entry.
fn take_stream(streams: &mut [Option<TokenStream>], handle: u32) -> Served<TokenStream> {
    let i = (handle as usize).wrapping_sub(1);
    if i < streams.len() {
        if let Some(s) = streams[i].take() {
            return Ok(s);
        }
    }
    Err(use_after_free(handle))
}

/// The trees of a concatenation, decoded as they are taken. The first
/// malformed one ends them and is kept in `error`, which the request then
/// fails with; the stream made of the trees before it is dropped.
struct Trees<'s, 'r, 'b, 'e> {
    store: &'s mut Store,
    r: &'r mut Reader<'b>,
    left: usize,
    error: &'e mut Option<String>,
}

impl Iterator for Trees<'_, '_, '_, '_> {
    type Item = TokenTree;

    fn next(&mut self) -> Option<TokenTree> {
        if self.left == 0 {
            return None;
        }
        self.left -= 1;
        match self.store.read_tree(self.r) {
            Ok(tree) => Some(tree),
            Err(e) => {
                *self.error = Some(e);
                self.left = 0;
                None
            }
        }
    }

    fn size_hint(&self) -> (usize, Option<usize>) {
        (self.left, Some(self.left))
    }

    // `extend` takes the trees through `fold`: one loop here instead of a
    // call of `next` and a match of its `Option` per tree. The engine's scan
    // reads them in batches; a tree it leaves is read here.
    fn fold<B, F>(self, init: B, mut f: F) -> B
    where
        F: FnMut(B, TokenTree) -> B,
    {
        let mut acc = init;
        let mut left = self.left;
        let r = self.r;
        let b: &[u8] = r.bytes;
        let store = self.store;
        let room = store.record_room;
        // The spans the scan may take; only other requests add spans.
        let held = store.spans.len();
        let spans = if held < u32::MAX as usize { held as u32 } else { u32::MAX };
        while left > 0 {
            let max = if left < room { left } else { room };
            let got = if max == 0 {
                0
            } else {
                let out = store.records.as_mut_ptr();
                unsafe { zarn_scan_trees(b.as_ptr(), b.len(), &mut r.pos, max, spans, out) }
            };
            left -= got;
            // The records' trees, made with the store's parts borrowed apart.
            let held: &[Span] = &store.spans;
            let streams = &mut store.streams;
            let mut i = 0;
            while i < got {
                let t = &store.records[i];
                i += 1;
                let tree = match t.kind {
                    1 => {
                        let spacing = if t.flag == 1 { Spacing::Joint } else { Spacing::Alone };
                        let mut punct = Punct::new(t.value as char, spacing);
                        punct.set_span(held[(t.span - 1) as usize]);
                        TokenTree::Punct(punct)
                    }
                    2 => {
                        let span = held[(t.span - 1) as usize];
                        let at = t.text_at as usize;
                        // The scan took only ASCII text, which is UTF-8.
                        let text = unsafe { std::str::from_utf8_unchecked(&b[at..at + t.text_len as usize]) };
                        TokenTree::Ident(if t.flag == 1 { Ident::new_raw(text, span) } else { Ident::new(text, span) })
                    }
                    _ => {
                        // What the scan leaves: whether the store still holds
                        // the group's stream, which the reader checks before
                        // the spans.
                        let delimiter = match t.value {
                            0 => Delimiter::Parenthesis,
                            1 => Delimiter::Brace,
                            2 => Delimiter::Bracket,
                            _ => Delimiter::None,
                        };
                        let whole = held[(t.span - 1) as usize];
                        let stream = if t.stream == 0 {
                            TokenStream::new()
                        } else {
                            match take_stream(streams, t.stream) {
                                Ok(s) => s,
                                Err(e) => {
                                    *self.error = Some(e);
                                    return acc;
                                }
                            }
                        };
                        let mut group = Group::new(delimiter, stream);
                        group.set_span(whole);
                        TokenTree::Group(group)
                    }
                };
                acc = f(acc, tree);
            }
            if got < max || max == 0 {
                // The scan stopped before a tree it leaves to the reader.
                if left > 0 {
                    left -= 1;
                    match store.read_tree(r) {
                        Ok(tree) => acc = f(acc, tree),
                        Err(e) => {
                            *self.error = Some(e);
                            return acc;
                        }
                    }
                }
            }
        }
        acc
    }
}

/// The text of a panic's payload, when it has one.
fn panic_text(payload: &(dyn std::any::Any + Send)) -> Option<String> {
    if let Some(s) = payload.downcast_ref::<&'static str>() {
        Some(s.to_string())
    } else {
        payload.downcast_ref::<String>().cloned()
    }
}

impl Host {
    /// Serves the request in `request` into `self.reply`.
    fn answer(&mut self, request: &Buffer) -> Result<(), Option<String>> {
        // Read in place: the engine's request stays in its buffer until the
        // reply replaces it.
        let bytes = match request.bytes() {
            Ok(b) => b,
            Err(e) => return Err(Some(e)),
        };
        let mut r = Reader::new(bytes);
        let tag = match r.u8() {
            Ok(t) => t,
            Err(e) => return Err(Some(e)),
        };
        let w = &mut self.reply;
        w.clear();
        w.u8(0);
        match self.store.serve(tag, &mut r, w) {
            Ok(()) => Ok(()),
            Err(e) => Err(Some(e)),
        }
    }
}

/// The dispatch function handed to the engine. A failure of the request, a
/// panic of the `proc_macro` API included, becomes a failure reply carrying
/// its text; nothing unwinds into the engine.
extern "C" fn dispatch(env: *mut c_void, mut buffer: Buffer) -> Buffer {
    // The engine passes the host it was given, and calls back only while
    // `expand` waits for it, on the same thread.
    let host = unsafe { &mut *(env as *mut Host) };
    let outcome = catch_unwind(AssertUnwindSafe(|| host.answer(&buffer)));
    match outcome {
        Ok(Ok(())) => buffer.set(host.reply.bytes()),
        Ok(Err(text)) => buffer.set(&failure_reply(text)),
        Err(payload) => buffer.set(&failure_reply(panic_text(&*payload))),
    }
    buffer
}

fn failure_reply(text: Option<String>) -> Vec<u8> {
    let mut w = Writer::default();
    w.u8(1);
    w.optional_text(text.as_deref());
    w.to_vec()
}

/// Runs the engine on one derive input.
pub fn expand(input: TokenStream) -> Result<TokenStream, Failure> {
    let mut host = Host::default();
    let store = &mut host.store;
    store.record_room = BATCH;
    // Room for what a derive holds, so that neither grows while it runs.
    store.streams.reserve(64);
    store.spans.reserve(128);
    let call_site = Span::call_site();
    let mut w = Writer::default();
    // Definition site, call site, mixed site; the API offers no definition
    // site on stable, and the engine uses only the call site.
    store.put_span(&mut w, call_site);
    store.put_span(&mut w, call_site);
    store.put_span(&mut w, Span::mixed_site());
    store.put_stream(&mut w, input);
    let config = BridgeConfig {
        input: Buffer::from_vec(w.to_vec()),
        dispatch,
        env: &mut host as *mut Host as *mut c_void,
        force_show_panics: 0,
        padding: [0; 7],
    };
    let reply = unsafe { zarn_engine_run(config) };
    let bytes = reply.to_vec();
    reply.release();
    let read = match bytes {
        Ok(bytes) => read_reply(&mut host.store, &bytes),
        Err(e) => Err(e),
    };
    match read {
        Ok(outcome) => outcome,
        Err(e) => Err(Failure(Some(e))),
    }
}

/// The engine's answer: byte 0 and the output stream (a handle, or none for
/// the empty stream), or byte 1 and the panic's text (or none).
fn read_reply(store: &mut Store, bytes: &[u8]) -> Served<Result<TokenStream, Failure>> {
    let mut r = Reader::new(bytes);
    if get!(r.present()) {
        Ok(Ok(get!(store.read_optional_stream(&mut r))))
    } else {
        let text = match get!(r.optional_text()) {
            Some(t) => Some(t.to_string()),
            None => None,
        };
        Ok(Err(Failure(text)))
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    fn text(t: &str) -> Vec<u8> {
        let mut w = Writer::default();
        w.text(t);
        w.to_vec()
    }

    fn failure(t: &str) -> Vec<u8> {
        let mut bytes = vec![1, 0];
        bytes.extend(text(t));
        bytes
    }

    /// Malformed requests get a failure reply with the reader's text; none of
    /// them reaches the `proc_macro` API, which a test cannot call.
    #[test]
    fn malformed_requests_get_failure_replies() {
        let truncated = "bridge message ended before a value was complete";
        let cases: &[(&[u8], Vec<u8>)] = &[
            (&[], failure(truncated)),
            (&[32], failure(UNREACHABLE)),
            (&[200, 1, 2], failure(UNREACHABLE)),
            (&[5, 0, 0, 0, 0], failure("called `Option::unwrap()` on a `None` value")),
            (&[5, 7, 0, 0, 0], failure("use-after-free in `proc_macro` handle 7")),
            (&[10, 1, 0], failure(truncated)),
            (&[13, 2], failure(UNREACHABLE)),
            (&[13, 1, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff], failure(truncated)),
            (&[15, 9, 0, 0, 0], failure("unknown span 9")),
            // A concatenation's head, when malformed, is read by the reader.
            (&[12], failure(truncated)),
            (&[12, 2], failure(UNREACHABLE)),
            (&[12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0], failure("called `Option::unwrap()` on a `None` value")),
            (&[12, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0], failure("use-after-free in `proc_macro` handle 7")),
            // A base that is gone is reported before a count that is cut.
            (&[12, 0, 7, 0, 0, 0, 1], failure("use-after-free in `proc_macro` handle 7")),
            (&[12, 1, 1, 0, 0, 0, 0, 0, 0, 0], failure(truncated)),
            (&[12, 1, 1, 0, 0], failure(truncated)),
        ];
        for (request, reply) in cases {
            let mut host = Host::default();
            let env = &mut host as *mut Host as *mut c_void;
            let answer = dispatch(env, Buffer::from_vec(request.to_vec()));
            assert_eq!(&answer.to_vec().unwrap(), reply, "{:?}", request);
            answer.release();
        }
    }

    /// The engine's final reply: a malformed one is the derive's panic with
    /// the reader's text.
    #[test]
    fn replies_and_malformed_replies() {
        let mut panic_text = vec![1, 0];
        panic_text.extend(text("boom"));
        // The reply, and the derive's panic text or the reader's error.
        type Case<'a> = (&'a [u8], Result<Option<&'a str>, &'a str>);
        let cases: &[Case<'_>] = &[
            (&panic_text, Ok(Some("boom"))),
            (&[1, 1], Ok(None)),
            (&[], Err("bridge message ended before a value was complete")),
            (&[2], Err(UNREACHABLE)),
            (&[0, 0, 3, 0, 0, 0], Err("use-after-free in `proc_macro` handle 3")),
            (&[1, 0, 9, 0, 0, 0, 0, 0, 0, 0], Err("bridge message ended before a value was complete")),
        ];
        for (bytes, want) in cases {
            let got = match read_reply(&mut Store::default(), bytes) {
                Ok(Ok(_)) => panic!("{:?} read as an output stream", bytes),
                Ok(Err(Failure(text))) => Ok(text),
                Err(e) => Err(e),
            };
            let want = want.map(|t| t.map(str::to_string)).map_err(str::to_string);
            assert_eq!(got, want, "{:?}", bytes);
        }
    }

    /// The engine's reading of a concatenation's head takes a well-formed one
    /// and leaves every other to the reader, without moving.
    #[test]
    fn the_concatenation_head_is_taken_only_when_well_formed() {
        let count = |n: u64| n.to_le_bytes().to_vec();
        let with = |head: &[u8], tail: &[u8]| [head, tail].concat();
        // Bytes, then the base, count and position taken, or none.
        let cases: Vec<(Vec<u8>, Option<(u32, usize, usize)>)> = vec![
            (with(&[1], &count(0)), Some((0, 0, 9))),
            (with(&[1], &[count(2), vec![7, 7]].concat()), Some((0, 2, 9))),
            (with(&[0, 5, 0, 0, 0], &[count(1), vec![9]].concat()), Some((5, 1, 13))),
            (with(&[1], &[count(3), vec![7, 7]].concat()), None),
            (with(&[0, 0, 0, 0, 0], &count(0)), None),
            (with(&[2], &count(0)), None),
            (vec![0, 5, 0, 0], None),
            (vec![1, 0, 0, 0, 0, 0, 0, 0], None),
            (vec![], None),
        ];
        for (bytes, want) in cases {
            let (mut pos, mut base, mut n) = (0usize, 0u32, 0usize);
            let taken = unsafe { zarn_scan_concat_head(bytes.as_ptr(), bytes.len(), &mut pos, &mut base, &mut n) };
            let got = if taken == 1 { Some((base, n, pos)) } else { None };
            assert_eq!(got, want, "{:?}", bytes);
            if taken == 0 {
                assert_eq!(pos, 0, "{:?}", bytes);
            }
        }
    }

    /// A reply replaces the buffer's contents, and grows it through its
    /// owner's reserve function when it does not fit.
    #[test]
    fn a_reply_replaces_the_contents_and_grows_the_buffer() {
        let long: Vec<u8> = (0..100u8).collect();
        for (before, reply) in [(vec![9u8; 40], vec![0u8, 1, 2]), (vec![9u8; 3], long.clone()), (vec![], vec![])] {
            let mut buffer = Buffer::from_vec(before);
            buffer.set(&reply);
            assert_eq!(buffer.to_vec().unwrap(), reply);
            buffer.release();
        }
    }

    /// A record as the test compares it: kind, value (an identifier's first
    /// byte), flag, span, stream (an identifier's text length), open, close.
    type Scanned = (u8, u8, u8, u32, u32, u32, u32);

    /// The spans the scan is told the store holds.
    const SPANS: u32 = 9;

    fn scan(bytes: &[u8], max: usize) -> (Vec<Scanned>, usize) {
        let mut out = [EMPTY_RECORD; BATCH];
        let mut pos = 0;
        let n = unsafe { zarn_scan_trees(bytes.as_ptr(), bytes.len(), &mut pos, max, SPANS, out.as_mut_ptr()) };
        let records = out[..n]
            .iter()
            .map(|t| match t.kind {
                2 => {
                    let text = &bytes[t.text_at as usize..(t.text_at + t.text_len) as usize];
                    (t.kind, text[0], t.flag, t.span, t.text_len, 0, 0)
                }
                1 => (t.kind, t.value, t.flag, t.span, 0, 0, 0),
                _ => (t.kind, t.value, t.flag, t.span, t.stream, t.open, t.close),
            })
            .collect();
        (records, pos)
    }

    /// The engine's scan takes the well-formed punctuation marks, ASCII
    /// identifiers and groups whose spans the store holds, and stops before
    /// any other tree, which the
    /// reader then reads and reports on: it never takes a tree the reader
    /// would refuse.
    #[test]
    fn the_scan_takes_well_formed_trees_and_stops_before_the_others() {
        let punct = |ch: u8, joint: u8, span: u32| {
            let mut v = vec![1, ch, joint];
            v.extend_from_slice(&span.to_le_bytes());
            v
        };
        let ident = |text: &[u8], raw: u8, span: u32| {
            let mut v = vec![2];
            v.extend_from_slice(&(text.len() as u64).to_le_bytes());
            v.extend_from_slice(text);
            v.push(raw);
            v.extend_from_slice(&span.to_le_bytes());
            v
        };
        let group = |delimiter: u8, stream: Option<u32>, spans: [u32; 3]| {
            let mut v = vec![0, delimiter];
            match stream {
                Some(h) => {
                    v.push(0);
                    v.extend_from_slice(&h.to_le_bytes());
                }
                None => v.push(1),
            }
            for s in spans {
                v.extend_from_slice(&s.to_le_bytes());
            }
            v
        };
        let ok_punct = punct(b':', 1, 2);
        let ok_ident = ident(b"Self", 0, 5);
        let ok_group = group(1, Some(7), [3, 4, 6]);
        let both = [ok_punct.clone(), ok_ident.clone()].concat();
        let cut = |v: &[u8], n: usize| v[..v.len() - n].to_vec();
        let taken_punct: Scanned = (1, b':', 1, 2, 0, 0, 0);
        let taken_ident: Scanned = (2, b'S', 0, 5, 4, 0, 0);
        // Bytes, the most trees asked for, the trees taken and where the scan stopped.
        let cases: Vec<(Vec<u8>, usize, Vec<Scanned>, usize)> = vec![
            (both.clone(), 8, vec![taken_punct, taken_ident], both.len()),
            (both.clone(), 1, vec![taken_punct], ok_punct.len()),
            (ok_group.clone(), 8, vec![(0, 1, 0, 6, 7, 3, 4)], ok_group.len()),
            (group(3, None, [3, 4, 6]), 8, vec![(0, 3, 0, 6, 0, 3, 4)], 15),
            (ident(b"r", 1, 9), 8, vec![(2, b'r', 1, 9, 1, 0, 0)], 15),
            // Left to the reader: bad tags, zero handles, cut values, other text, literals.
            ([ok_punct.clone(), punct(b'+', 2, 2)].concat(), 8, vec![taken_punct], ok_punct.len()),
            (punct(b'+', 0, 0), 8, vec![], 0),
            (punct(b'+', 0, SPANS + 1), 8, vec![], 0),
            (ident(b"a", 0, SPANS + 1), 8, vec![], 0),
            (group(1, None, [3, 4, SPANS + 1]), 8, vec![], 0),
            (cut(&ok_punct, 1), 8, vec![], 0),
            (ident("é".as_bytes(), 0, 5), 8, vec![], 0),
            (ident(b"a", 2, 5), 8, vec![], 0),
            (ident(b"a", 0, 0), 8, vec![], 0),
            (cut(&ok_ident, 1), 8, vec![], 0),
            (group(4, None, [3, 4, 6]), 8, vec![], 0),
            (group(1, Some(0), [3, 4, 6]), 8, vec![], 0),
            (group(1, None, [3, 0, 6]), 8, vec![], 0),
            (cut(&ok_group, 1), 8, vec![], 0),
            ([&[0u8, 1, 2][..], &[0; 16]].concat(), 8, vec![], 0),
            (vec![3, 4, 0], 8, vec![], 0),
            (vec![4], 8, vec![], 0),
            (vec![], 8, vec![], 0),
        ];
        for (bytes, max, records, pos) in cases {
            assert_eq!(scan(&bytes, max), (records, pos), "{:?}", bytes);
        }
    }
}
