// The token API's face: each operation picks the compiler-backed backend while
// an invocation runs on this thread, the in-process one otherwise.
#include "host/token/token.hpp"

#include "host/client/client.hpp"
#include "host/local/local.hpp"
#include "host/token/rules.hpp"

namespace zarn_derive {

namespace {

const std::vector<TokenTree>& no_trees() {
  static const std::vector<TokenTree> empty;
  return empty;
}

[[noreturn]] void mixed_backends() {
  panic("token stream used with a backend other than the one that made it");
}

}  // namespace

bool is_available() { return client::connected(); }

// ---- Span ----

Span Span::call_site() {
  if (client::connected()) return client::call_site();
  Span s;
  s.call_site_resolution_ = true;
  return s;
}

Span Span::located_at(Span other) const {
  if (compiler_ != 0 || other.compiler_ != 0) {
    if (compiler_ == 0 || other.compiler_ == 0) mixed_backends();
    return client::resolved_at(other, *this);
  }
  Span s = other;
  s.call_site_resolution_ = call_site_resolution_;
  return s;
}

// ---- StreamHandle ----

StreamHandle::~StreamHandle() {
  if (handle != 0) client::drop(handle);
}

// ---- TokenStream ----

namespace {

// Does a tree of `trees` hold a group whose in-process stream dies with it?
bool owns_nested_streams(const std::vector<TokenTree>& trees) {
  for (const TokenTree& t : trees) {
    if (!t.is_group()) continue;
    const TokenStream& inner = t.group().stream_ref();
    if (!inner.is_compiler_backed() && !inner.is_empty()) return true;
  }
  return false;
}

}  // namespace

TokenStream::~TokenStream() {
  if (!local_ || local_.use_count() != 1) return;
  // Without nested streams of its own the vector goes as any other.
  if (!owns_nested_streams(*local_)) return;
  std::vector<std::shared_ptr<std::vector<TokenTree>>> pending;
  pending.push_back(std::move(local_));
  while (!pending.empty()) {
    std::shared_ptr<std::vector<TokenTree>> trees = std::move(pending.back());
    pending.pop_back();
    for (TokenTree& t : *trees) {
      if (!t.is_group()) continue;
      std::shared_ptr<std::vector<TokenTree>>& inner = t.group().stream_mut().local_;
      if (inner && inner.use_count() == 1) pending.push_back(std::move(inner));
    }
  }
}

TokenStream::TokenStream(TokenTree tree) {
  if (client::connected()) {
    uint32_t h = client::from_tree(std::move(tree));
    if (h != 0) handle_ = std::make_shared<StreamHandle>(h);
  } else {
    local_ = std::make_shared<std::vector<TokenTree>>();
    local_->push_back(std::move(tree));
  }
}

TokenStream TokenStream::from_str(std::string_view text) {
  if (client::connected()) return from_handle(client::from_str(text));
  return from_trees(local::lex(text));
}

TokenStream TokenStream::from_handle(uint32_t handle) {
  TokenStream s;
  if (handle != 0) s.handle_ = std::make_shared<StreamHandle>(handle);
  return s;
}

TokenStream TokenStream::from_trees(std::vector<TokenTree> trees) {
  TokenStream s;
  if (!trees.empty()) s.local_ = std::make_shared<std::vector<TokenTree>>(std::move(trees));
  return s;
}

bool TokenStream::is_empty() const {
  if (handle_) return false;
  return !local_ || local_->empty();
}

uint32_t TokenStream::take_handle() {
  if (local_) {
    // An in-process stream made during an invocation (`from_trees`) reaches
    // the compiler as its trees, in one request.
    if (!client::connected()) mixed_backends();
    std::vector<TokenTree> trees = local_.use_count() == 1 ? std::move(*local_) : *local_;
    local_.reset();
    if (trees.empty()) return 0;
    return client::concat_trees(0, std::move(trees));
  }
  if (!handle_) return 0;
  uint32_t h;
  if (handle_.use_count() == 1) {
    h = handle_->handle;
    handle_->handle = 0;
  } else {
    h = client::clone(handle_->handle);
  }
  handle_.reset();
  return h;
}

uint32_t TokenStream::borrow_handle() const {
  if (local_) mixed_backends();
  return handle_ ? handle_->handle : 0;
}

const std::vector<TokenTree>& TokenStream::local_trees() const {
  if (handle_) mixed_backends();
  return local_ ? *local_ : no_trees();
}

void TokenStream::extend(TokenTree tree) {
  std::vector<TokenTree> trees;
  trees.push_back(std::move(tree));
  extend(std::move(trees));
}

void TokenStream::extend(std::vector<TokenTree> trees) {
  ConcatTreesHelper(std::move(trees)).append_to(*this);
}

void ConcatTreesHelper::append_to(TokenStream& stream) {
  if (trees_.empty()) return;
  if (client::connected()) {
    if (stream.local_) {
      // In-process trees ahead of the new ones: one request for both.
      std::vector<TokenTree> all =
          stream.local_.use_count() == 1 ? std::move(*stream.local_) : *stream.local_;
      stream.local_.reset();
      all.insert(all.end(), std::make_move_iterator(trees_.begin()),
                 std::make_move_iterator(trees_.end()));
      trees_ = std::move(all);
    }
    uint32_t base = stream.take_handle();
    uint32_t h = client::concat_trees(base, std::move(trees_));
    if (h != 0) stream.handle_ = std::make_shared<StreamHandle>(h);
    return;
  }
  if (stream.handle_) mixed_backends();
  if (!stream.local_) {
    stream.local_ = std::make_shared<std::vector<TokenTree>>(std::move(trees_));
    return;
  }
  if (stream.local_.use_count() > 1) {
    stream.local_ = std::make_shared<std::vector<TokenTree>>(*stream.local_);
  }
  stream.local_->insert(stream.local_->end(), std::make_move_iterator(trees_.begin()),
                        std::make_move_iterator(trees_.end()));
}

void TokenStream::extend(TokenStream stream) {
  std::vector<TokenStream> streams;
  streams.push_back(std::move(stream));
  extend_streams(std::move(streams));
}

void TokenStream::extend_streams(std::vector<TokenStream> streams) {
  ConcatStreamsHelper helper;
  for (TokenStream& s : streams) helper.push(std::move(s));
  helper.append_to(*this);
}

void ConcatStreamsHelper::push(TokenStream stream) {
  if (!stream.is_empty()) streams_.push_back(std::move(stream));
}

void ConcatStreamsHelper::append_to(TokenStream& stream) {
  if (client::connected() || stream.handle_) {
    std::vector<uint32_t> handles;
    for (TokenStream& s : streams_) {
      uint32_t h = s.take_handle();
      if (h != 0) handles.push_back(h);
    }
    streams_.clear();
    if (handles.empty()) return;
    if (!stream.handle_ && !stream.local_ && handles.size() == 1) {
      stream.handle_ = std::make_shared<StreamHandle>(handles[0]);
      return;
    }
    uint32_t base = stream.take_handle();
    uint32_t h = client::concat_streams(base, handles);
    if (h != 0) stream.handle_ = std::make_shared<StreamHandle>(h);
    return;
  }
  for (TokenStream& s : streams_) {
    if (!stream.local_) {
      stream.local_ = std::move(s.local_);
      continue;
    }
    if (stream.local_.use_count() > 1) {
      stream.local_ = std::make_shared<std::vector<TokenTree>>(*stream.local_);
    }
    const auto& more = s.local_trees();
    stream.local_->insert(stream.local_->end(), more.begin(), more.end());
  }
  streams_.clear();
}

std::vector<TokenTree> TokenStream::trees() const {
  if (handle_) {
    TokenStream copy = *this;
    return client::into_trees(copy.take_handle());
  }
  return local_ ? *local_ : std::vector<TokenTree>{};
}

std::vector<TokenTree> TokenStream::into_trees() {
  if (handle_) return client::into_trees(take_handle());
  std::vector<TokenTree> out;
  if (local_) out = local_.use_count() == 1 ? std::move(*local_) : *local_;
  local_.reset();
  return out;
}

std::string TokenStream::to_string() const {
  if (handle_) return client::to_string(handle_->handle);
  if (client::connected()) {
    if (is_empty()) return std::string();
    // In-process trees made during an invocation print as the compiler prints them.
    TokenStream copy = *this;
    return TokenStream::from_handle(copy.take_handle()).to_string();
  }
  return local::print(local_trees());
}

// ---- Group ----

Group::Group(Delimiter delimiter, TokenStream stream)
    : delimiter_(delimiter), stream_(std::move(stream)) {
  set_span(Span::call_site());
}

std::string Group::to_string() const { return TokenStream(TokenTree(*this)).to_string(); }

// ---- Ident ----

Ident::Ident(std::string_view text, Span span) : sym_(new_ident(text, false)), span_(span) {}

Ident Ident::new_raw(std::string_view text, Span span) {
  return from_symbol(new_ident(text, true), true, span);
}

std::string Ident::to_string() const {
  std::string out = raw_ ? "r#" : "";
  out += text();
  return out;
}

// ---- Punct ----

Punct::Punct(char ch, Spacing spacing) : Punct(ch, spacing, 0) { span_ = Span::call_site(); }

Punct::Punct(char ch, Spacing spacing, int) : ch_(ch), spacing_(spacing) { check_punct(ch); }

// ---- Literal ----

Literal Literal::string(std::string_view text) {
  return Literal(LitKind::Str, 0, Symbol::intern(escape_bytes(text)), std::nullopt,
                 Span::call_site());
}

Literal Literal::i64_unsuffixed(int64_t n) {
  return Literal(LitKind::Integer, 0, Symbol::intern(std::to_string(n)), std::nullopt,
                 Span::call_site());
}

Literal Literal::from_str(std::string_view text) {
  if (client::connected()) return client::literal_from_str(text);
  return local::literal_from_str(text);
}

std::string Literal::to_string() const {
  return with_stringify_parts(kind_, hashes_, text(), suffix());
}

// ---- TokenTree ----

Span TokenTree::span() const {
  return std::visit([](const auto& t) { return t.span(); }, v_);
}

void TokenTree::set_span(Span span) {
  std::visit([span](auto& t) { t.set_span(span); }, v_);
}

std::string TokenTree::to_string() const {
  if (is_ident()) return ident().to_string();
  if (is_punct()) return punct().to_string();
  if (is_literal()) return literal().to_string();
  return group().to_string();
}

}  // namespace zarn_derive
