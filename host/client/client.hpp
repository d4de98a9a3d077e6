// The compiler-backed backend: token operations as bridge requests.
// Every function here panics with "procedural macro API is used outside of a
// procedural macro" when this thread runs no invocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include "core/maybe.hpp"
#include <string>
#include <string_view>
#include <vector>

#include "host/bridge/bridge.hpp"
#include "host/pod_array.hpp"
#include "host/token/token.hpp"

namespace zarn_derive::client {

// True when this thread's bridge slot holds a bridge.
bool connected();
Span call_site();
// The compiler's number of a span made by this invocation; panics for another.
uint32_t span_id(Span span);

// Stream handles: 0 stands for the empty stream (no handle) where optional.
uint32_t from_str(std::string_view text);  // throws LexError
std::string to_string(uint32_t handle);     // borrows
uint32_t clone(uint32_t handle);            // borrows
void drop(uint32_t handle) noexcept;        // consumes; never throws
uint32_t from_tree(TokenTree& tree);  // takes a group's stream
// Consume `base` (0: none) and the handles inside the trees.
// Consumes `trees` (left in an unspecified state).
uint32_t concat_trees(uint32_t base, std::vector<TokenTree>& trees);
uint32_t concat_streams(uint32_t base, const uint32_t* streams, size_t count);
inline uint32_t concat_streams(uint32_t base, const std::vector<uint32_t>& streams) {
  return concat_streams(base, streams.data(), streams.size());
}
std::vector<TokenTree> into_trees(uint32_t handle);  // consumes

Span resolved_at(Span location, Span resolution);
std::string span_debug(Span span);
// Identifier check of non-ASCII text: the text to use, or nothing.
Maybe<std::string> check_ident(std::string_view text);
Literal literal_from_str(std::string_view text);  // throws LexError

// Stream handles owned by the caller and not yet given to the compiler, in the
// order they were pushed (0 stands for an empty stream). The handles still on
// the stack when it goes away are given back.
class HandleStack {
 public:
  HandleStack() = default;
  HandleStack(const HandleStack&) = delete;
  HandleStack& operator=(const HandleStack&) = delete;
  ~HandleStack();

  std::size_t size() const { return size_; }
  void push(uint32_t handle) {
    if (size_ == capacity_) grow();
    handles_[size_++] = handle;
  }
  uint32_t at(std::size_t i) const { return handles_[i]; }
  // The handle at `i` is now owned elsewhere.
  void forget_at(std::size_t i) { handles_[i] = 0; }
  // The handles from `size` on are now owned elsewhere (given to the compiler).
  void forget_from(std::size_t size) { size_ = size; }

 private:
  // Room for a few handles in place; more move to the heap.
  void grow();
  static constexpr std::size_t kInPlace = 32;
  uint32_t in_place_[kInPlace];
  uint32_t* handles_ = in_place_;  // in_place_, or memory from pod_grow
  std::size_t size_ = 0;
  std::size_t capacity_ = kInPlace;
};

// Identifiers, punctuation and literals encoded ahead of time, each tree's
// span (its last four bytes) left to be written when they are sent.
class EncodedTrees {
 public:
  void ident(std::string_view text, bool raw);
  void punct(char ch, Spacing spacing);
  void literal(LitKind kind, uint8_t hashes, std::string_view text, const std::string_view* suffix);

  const PodArray<uint8_t>& bytes() const { return bytes_; }
  // The offset just past each tree.
  const PodArray<uint32_t>& span_ends() const { return span_ends_; }

 private:
  void add(const Buffer& b);
  PodArray<uint8_t> bytes_;
  PodArray<uint32_t> span_ends_;
};

// A concat_trees request without a base, written tree by tree in place: the
// caller says how many trees follow, takes every group's handle before the
// request opens (taking one may send a request of its own) and passes spans
// already checked with `span_id`. While the request is open, no other token
// operation that talks to the compiler may run.
class TreesRequest {
 public:
  explicit TreesRequest(std::size_t count);
  TreesRequest(const TreesRequest&) = delete;
  TreesRequest& operator=(const TreesRequest&) = delete;

  void ident(std::string_view text, bool raw, uint32_t span);
  void punct(char ch, Spacing spacing, uint32_t span);
  void literal(LitKind kind, uint8_t hashes, std::string_view text, const std::string_view* suffix,
               uint32_t span);
  // A group whose three spans are `span`; `stream` is consumed (0: empty).
  void group(Delimiter delimiter, uint32_t stream, uint32_t span);
  // A token value; `group_stream` is the handle taken out of a group's stream.
  void tree(const TokenTree& tree, uint32_t group_stream, const SymbolTexts& texts);
  // The trees of `encoded` whose bytes are [begin, end) and whose span ends
  // are `span_ends[first, last)`, each with the span `span`.
  void encoded(const EncodedTrees& encoded, std::size_t begin, std::size_t end, std::size_t first,
               std::size_t last, uint32_t span);
  // Sends the request (exactly `count` trees must have been written) and
  // returns the new stream's handle.
  uint32_t send();

 private:
  bridge::Request request_;
  std::size_t left_;
};

}  // namespace zarn_derive::client
