// The checks that the fuzz targets run on one input. The replay test runs them
// too, on the kept inputs, so that what the fuzzers found stays fixed without
// a fuzzer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zarn_derive::fuzz {

// Source text through the in-process lexer, the parser and the generator: the
// text and every struct, enum or union in it are derived, as written and with
// the manual covariance proof asked for, in-process and then once more through
// the run function and the fake compiler. A fault is a lexed text whose printed
// form lexes to other trees, a panic other than the walker's refusal of a
// union with one lifetime parameter under the manual proof (asked for by the
// check or by an attribute of the item), an impl for such a union, any other
// exception, an output that is neither an impl nor compile errors or that
// prints to text lexing to other trees, or a run through the fake compiler that misuses the bridge or answers otherwise
// than the in-process derive (spans aside). Returns a description of the first
// fault, empty when there is none.
std::string check_source(const uint8_t* data, size_t size);

// The struct, enum and union definitions of a source file as text, the way
// `check_source` cuts them out: seeds for its fuzzer. Nothing when the file
// does not lex.
std::vector<std::string> definitions_of(std::string_view file);

// One derive through the run function and the fake compiler, whose replies
// (and the run's input bytes) are changed as `data` says. A fault is a run
// reply that is neither a success nor a panic reply, a handle given back twice
// or never given back, a handle used after it was given back, a malformed
// request, or any misuse the fake notices. Undefined behaviour and leaks are
// the sanitizers' to report. Returns a description of the first fault, empty
// when there is none.
std::string check_bridge(const uint8_t* data, size_t size);

}  // namespace zarn_derive::fuzz
