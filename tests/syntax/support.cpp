/*
 * Turns trees, token streams and spans into short strings that tests can compare with literals. A
 * stream is flattened first, with group delimiters as entries of their own, and then joined into
 * one text. The reassembly of a definition goes the same way: it appends the tokens of each typed
 * part to one list, adds the punctuation the parts do not hold, and joins at the end. The order of
 * the appends is therefore the order of the output. Parsing a type reports errors to the running
 * test.
 */
#include "tests/syntax/support.hpp"

#include <gtest/gtest.h>

namespace zarn_derive::testing {

// Recurses through child nodes and puts blanks between children only, so a node without children
// prints as `TypeTuple()`.
std::string dump(const syntax::Node& node) {
  std::string out = syntax::kind_name(node.kind);
  out += "(";
  bool first = true;
  for (const syntax::Child& c : node.children) {
    if (!first) out += " ";
    first = false;
    if (c.is_node()) {
      out += dump(c.node());
    } else if (c.is_ident()) {
      out += c.ident().to_string();
    } else if (c.is_op()) {
      out += c.op().text;
    } else if (c.is_literal()) {
      out += c.literal().to_string();
    } else {
      out += "raw{" + c.raw().tree.to_string() + "}";
    }
  }
  out += ")";
  return out;
}

std::string dump(const syntax::NodePtr& node) { return node ? dump(*node) : "null"; }

namespace {

// Recursion goes one level deeper per group, and the output keeps source order: opening delimiter,
// contents, closing delimiter.
void flatten_into(const std::vector<TokenTree>& trees, std::vector<FlatToken>& out) {
  for (const TokenTree& t : trees) {
    if (t.is_group()) {
      const Group& g = t.group();
      const char* open = "";
      const char* close = "";
      switch (g.delimiter()) {
        case Delimiter::Parenthesis: open = "("; close = ")"; break;
        case Delimiter::Brace: open = "{"; close = "}"; break;
        case Delimiter::Bracket: open = "["; close = "]"; break;
        // Invisible groups get a visible mark, so that losing one changes the text. An operator
        // `<<` cannot be confused with it, since its characters arrive as two separate entries.
        case Delimiter::None: open = "<<"; close = ">>"; break;
      }
      out.push_back(FlatToken{open, g.span_open(), false});
      flatten_into(g.stream().trees(), out);
      out.push_back(FlatToken{close, g.span_close(), false});
    } else if (t.is_punct()) {
      out.push_back(FlatToken{t.to_string(), t.span(), t.punct().spacing() == Spacing::Joint});
    } else {
      out.push_back(FlatToken{t.to_string(), t.span(), false});
    }
  }
}

}  // namespace

std::vector<FlatToken> flatten(const std::vector<TokenTree>& trees) {
  std::vector<FlatToken> out;
  flatten_into(trees, out);
  return out;
}

std::vector<FlatToken> flatten(const TokenStream& stream) { return flatten(stream.trees()); }

std::string flat_text(const std::vector<FlatToken>& tokens) {
  std::string out;
  for (const FlatToken& t : tokens) {
    if (!out.empty()) out += " ";
    out += t.text;
  }
  return out;
}

// The call site is tested first because it stands for no position in the text; tests use it to
// recognise errors at the end of the input.
std::string where(Span span) {
  if (span == Span::call_site()) return "call site";
  return std::to_string(span.line()) + ":" + std::to_string(span.column());
}

namespace {

// A null node stands for an absent part, such as a missing where clause, and adds nothing.
void add(std::vector<FlatToken>& out, const syntax::NodePtr& node) {
  if (!node) return;
  for (FlatToken& t : flatten(syntax::to_tokens(*node))) out.push_back(std::move(t));
}

// The call-site span is only a filler: these entries end in `flat_text`, which reads nothing but
// the text.
void add_text(std::vector<FlatToken>& out, std::string text) {
  out.push_back(FlatToken{std::move(text), Span::call_site(), false});
}

// Separators are not part of the field nodes. For `(u8,)` the loop adds no comma, and the flag
// adds the one before `)`.
void add_fields(std::vector<FlatToken>& out, const FieldSet& fields) {
  if (fields.shape == FieldSet::Shape::Unit) return;
  bool named = fields.shape == FieldSet::Shape::Named;
  add_text(out, named ? "{" : "(");
  for (size_t i = 0; i < fields.fields.size(); ++i) {
    if (i) add_text(out, ",");
    add(out, fields.fields[i].node);
  }
  if (fields.trailing_comma) add_text(out, ",");
  add_text(out, named ? "}" : ")");
}

}  // namespace

std::string reassemble(const DeriveItem& item) {
  std::vector<FlatToken> out;
  for (const ItemAttribute& a : item.attrs) add(out, a.node);
  add(out, item.vis);
  add_text(out, item.kind_keyword.to_string());
  add_text(out, item.name.to_string());
  add(out, item.generics.node);
  // A tuple struct has its where clause after the parentheses, as in `struct S<T>(T) where T:
  // Copy;`; with named fields it stands before the brace.
  bool where_after = item.fields.shape == FieldSet::Shape::Unnamed;
  if (!where_after) add(out, item.where_clause);
  if (item.kind == DeriveItem::Kind::Enum) {
    add_text(out, "{");
    for (size_t i = 0; i < item.variants.size(); ++i) {
      if (i) add_text(out, ",");
      add(out, item.variants[i].node);
    }
    if (item.variants_trailing_comma) add_text(out, ",");
    add_text(out, "}");
  } else {
    add_fields(out, item.fields);
  }
  if (where_after) add(out, item.where_clause);
  if (item.semi) add_text(out, ";");
  return flat_text(out);
}

// `ADD_FAILURE` marks the running test as failed but does not leave it, so control returns to the
// caller with null.
syntax::NodePtr type_of(std::string_view text) {
  ParseResult<syntax::NodePtr> r = syntax::parse_type(TokenStream::from_str(text));
  if (!r.ok()) {
    ADD_FAILURE() << "`" << text << "`: " << r.error().display() << " at "
                  << where(r.error().entries()[0].start);
    return nullptr;
  }
  return r.value();
}

}  // namespace zarn_derive::testing
