/*
 * Turns trees, token streams and parse results into plain strings that tests can compare. Text is
 * lexed, then parsed, and finish() reduces the result to either a node or a message with its
 * position. For trees, dump_node and dump_child call each other down the children, and leaf_text
 * flattens whatever should appear as bare text. The recursive helpers append to one string owned
 * by the outermost call, so output comes in source order.
 */
#include "tests/syntax/exprs_support.hpp"

#include <cctype>

#include "host/local/local.hpp"

namespace zarn_derive::exprs_test {

using syntax::Child;
using syntax::Node;
using syntax::NodeKind;

namespace {

bool is_path_kind(NodeKind k) {
  return k == NodeKind::ExprPath || k == NodeKind::Path || k == NodeKind::TypePath;
}

// A blank goes in only where two word-like ends would fuse: `T`, `as`, `Tr` become `T as Tr`,
// while `a`, `::`, `b` become `a::b`.
void leaf_text(const Child& c, std::string& out) {
  auto word_like = [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '"'; };
  std::string text;
  if (c.is_node()) {
    for (const Child& k : c.node()->children) leaf_text(k, out);
    return;
  }
  if (c.is_ident()) text = c.ident().to_string();
  if (c.is_op()) text = c.op().text;
  if (c.is_literal()) text = c.literal().to_string();
  if (c.is_raw()) text = "raw{" + c.raw().tree.to_string() + "}";
  if (!out.empty() && !text.empty() && word_like(out.back()) && word_like(text.front())) out += ' ';
  out += text;
}

void dump_child(const Child& c, std::string& out);

void dump_node(const Node& n, std::string& out) {
  if (is_path_kind(n.kind)) {
    // Collected apart from `out`, so leaf_text's blank rule sees only this path's own text.
    std::string text;
    for (const Child& k : n.children) leaf_text(k, text);
    out += text;
    return;
  }
  out += syntax::kind_name(n.kind);
  out += '(';
  bool first = true;
  for (const Child& k : n.children) {
    if (!first) out += ' ';
    first = false;
    dump_child(k, out);
  }
  out += ')';
}

void dump_child(const Child& c, std::string& out) {
  if (c.is_node()) {
    dump_node(*c.node(), out);
  } else {
    std::string text;
    leaf_text(c, text);
    out += text;
  }
}

Parsed finish(ParseResult<syntax::NodePtr> r) {
  Parsed p;
  if (r.ok()) {
    p.node = r.value();
  } else {
    const ErrorEntry& e = r.error().entries().front();
    p.error = e.text + " @ " + where(e.start);
  }
  return p;
}

void texts(const std::vector<TokenTree>& trees, std::string& out) {
  for (const TokenTree& t : trees) {
    if (!out.empty()) out += ' ';
    if (!t.is_group()) {
      out += t.to_string();
      continue;
    }
    static const char* const kOpen[] = {"(", "{", "[", "<none>"};
    static const char* const kClose[] = {")", "}", "]", "</none>"};
    // The enumerator's value is the index, so both tables must follow the order in which Delimiter
    // declares its values.
    auto d = static_cast<size_t>(t.group().delimiter());
    out += kOpen[d];
    texts(t.group().stream().trees(), out);
    out += ' ';
    out += kClose[d];
  }
}

}  // namespace

std::string token_texts(const TokenStream& stream) {
  std::string out;
  texts(stream.trees(), out);
  return out;
}

std::string dump(const Node& node) {
  std::string out;
  dump_node(node, out);
  return out;
}

std::string printed(const Node& node) { return syntax::to_tokens(node).to_string(); }

std::string where(Span span) {
  if (!span.has_location()) return "call-site";
  return std::to_string(span.line()) + ":" + std::to_string(span.column());
}

// A LexError thrown while lexing is not turned into Parsed::error; it reaches the caller.
Parsed expr_of(std::string_view text) { return finish(syntax::parse_expr(TokenStream::from_str(text))); }
Parsed file_of(std::string_view text) { return finish(syntax::parse_file(TokenStream::from_str(text))); }

}  // namespace zarn_derive::exprs_test
