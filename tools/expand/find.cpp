// Finding the derive sites of a file by looking at its token trees: an item is
// a run of outer attributes, an optional visibility, the keyword and its tokens
// up to the body.
#include <algorithm>
#include <cstddef>

#include "tools/expand/expand.hpp"

namespace zarn_derive::expand {
namespace {

using Trees = std::vector<TokenTree>;

bool is_outer_attribute(const Trees& trees, std::size_t i) {
  return i + 1 < trees.size() && trees[i].is_punct('#') && trees[i + 1].is_group() &&
         trees[i + 1].group().delimiter() == Delimiter::Bracket;
}

// The `Viradedi` of a `derive(...)` attribute's list, if it names the derive.
std::optional<Span> derive_entry(const Group& attribute) {
  Trees inner = attribute.stream().trees();
  if (inner.size() != 2 || !inner[0].is_ident("derive") || !inner[1].is_group() ||
      inner[1].group().delimiter() != Delimiter::Parenthesis) {
    return std::nullopt;
  }
  // Comma-separated paths; the last identifier before each comma ends a path.
  Trees list = inner[1].group().stream().trees();
  std::optional<Span> found;
  const TokenTree* last = nullptr;
  auto close_path = [&] {
    if (!found && last != nullptr && last->is_ident() && last->ident().text() == "Viradedi") {
      found = last->span();
    }
    last = nullptr;
  };
  for (const TokenTree& tree : list) {
    if (tree.is_punct(',')) {
      close_path();
    } else {
      last = &tree;
    }
  }
  close_path();
  return found;
}

bool is_derive_attribute(const Group& attribute) {
  Trees inner = attribute.stream().trees();
  return !inner.empty() && inner[0].is_ident("derive");
}

// A `cfg` predicate that holds no configuration name: `all(..)`, `any(..)`,
// `not(..)` over `true` and `false`. Anything else depends on how the crate is
// compiled, which the tool cannot know: nothing.
std::optional<bool> literal_predicate(const Trees& p) {
  if (p.size() == 1 && (p[0].is_ident("true") || p[0].is_ident("false"))) return p[0].is_ident("true");
  if (p.size() != 2 || !p[0].is_ident() || !p[1].is_group() ||
      p[1].group().delimiter() != Delimiter::Parenthesis) {
    return std::nullopt;
  }
  std::vector<Trees> args;
  for (const TokenTree& t : p[1].group().stream().trees()) {
    if (t.is_punct(',')) {
      args.emplace_back();
    } else {
      if (args.empty()) args.emplace_back();
      args.back().push_back(t);
    }
  }
  if (!args.empty() && args.back().empty()) args.pop_back();  // trailing comma
  std::vector<bool> values;
  for (const Trees& a : args) {
    std::optional<bool> v = literal_predicate(a);
    if (!v) return std::nullopt;
    values.push_back(*v);
  }
  if (p[0].is_ident("all")) return std::find(values.begin(), values.end(), false) == values.end();
  if (p[0].is_ident("any")) return std::find(values.begin(), values.end(), true) != values.end();
  if (p[0].is_ident("not") && values.size() == 1) return !values[0];
  return std::nullopt;
}

// The outer attribute `#[...]` at `trees[i]` as the compiler hands it to a
// derive: a `cfg_attr` whose condition holds becomes its attributes (nested
// ones too), one whose condition fails goes away. `unknown` is set for a
// `cfg_attr` whose condition depends on the configuration; it stays as written.
void expand_cfg_attr(const TokenTree& hash, const Group& attribute, Trees& out, bool& unknown) {
  Trees inner = attribute.stream().trees();
  if (inner.size() != 2 || !inner[0].is_ident("cfg_attr") || !inner[1].is_group() ||
      inner[1].group().delimiter() != Delimiter::Parenthesis) {
    out.push_back(hash);
    out.push_back(attribute);
    return;
  }
  std::vector<Trees> parts(1);
  for (const TokenTree& t : inner[1].group().stream().trees()) {
    if (t.is_punct(',')) {
      parts.emplace_back();
    } else {
      parts.back().push_back(t);
    }
  }
  if (parts.back().empty()) parts.pop_back();
  std::optional<bool> holds = parts.empty() ? std::nullopt : literal_predicate(parts[0]);
  if (!holds) {
    unknown = true;
    out.push_back(hash);
    out.push_back(attribute);
    return;
  }
  if (!*holds) return;
  for (std::size_t k = 1; k < parts.size(); ++k) {
    Group g(Delimiter::Bracket, TokenStream::from_trees(parts[k]));
    g.set_spans(attribute.span_open(), attribute.span_close(), attribute.span());
    expand_cfg_attr(hash, g, out, unknown);
  }
}

// The index past the end of the item whose keyword is at `i`: past the first
// `;` or brace group outside angle brackets.
std::size_t item_end(const Trees& trees, std::size_t i) {
  int angles = 0;
  for (; i < trees.size(); ++i) {
    const TokenTree& tree = trees[i];
    if (tree.is_punct('<')) {
      ++angles;
    } else if (tree.is_punct('>')) {
      bool arrow = i > 0 && trees[i - 1].is_punct('-') && trees[i - 1].punct().spacing() == Spacing::Joint;
      if (!arrow && angles > 0) --angles;
    } else if (angles == 0 && tree.is_punct(';')) {
      return i + 1;
    } else if (angles == 0 && tree.is_group() && tree.group().delimiter() == Delimiter::Brace) {
      return i + 1;
    }
  }
  return trees.size();
}

// Past a visibility (`pub`, `pub(...)`) at `i`.
std::size_t skip_visibility(const Trees& trees, std::size_t i) {
  if (i < trees.size() && trees[i].is_ident("pub")) {
    ++i;
    if (i < trees.size() && trees[i].is_group() && trees[i].group().delimiter() == Delimiter::Parenthesis) ++i;
  }
  return i;
}

bool is_item_keyword(const Trees& trees, std::size_t i) {
  if (i >= trees.size()) return false;
  if (trees[i].is_ident("struct") || trees[i].is_ident("enum")) return true;
  // `union` is a keyword only in front of the item's name.
  return trees[i].is_ident("union") && i + 1 < trees.size() && trees[i + 1].is_ident();
}

// The `!` of a macro invocation (`name!`), not a negation after a keyword
// (`if !x`) nor a `!=`.
bool is_macro_bang(const Trees& trees, std::size_t i) {
  if (i == 0 || !trees[i].is_punct('!') || !trees[i - 1].is_ident()) return false;
  if (trees[i].punct().spacing() == Spacing::Joint && i + 1 < trees.size() && trees[i + 1].is_punct('=')) {
    return false;
  }
  const Ident& before = trees[i - 1].ident();
  if (before.is_raw()) return true;
  for (std::string_view keyword : {"if", "while", "match", "return", "in", "let", "else", "break", "yield", "move"}) {
    if (before.text() == keyword) return false;
  }
  return true;
}

// The trees of an in-process stream, without a copy.
const Trees& trees_of(const Group& group) { return group.stream_ref().local_trees(); }

// Handles the attributes starting at `i` and the item they belong to, if any
// of them derives `Viradedi`; returns the index past what it took.
std::size_t take_item(const Trees& trees, std::size_t i, std::vector<Finding>& found) {
  Trees attrs;  // the outer attributes, `cfg_attr` expanded
  bool unknown_cfg = false;
  while (is_outer_attribute(trees, i)) {
    expand_cfg_attr(trees[i], trees[i + 1].group(), attrs, unknown_cfg);
    i += 2;
  }
  std::optional<Span> derive_name;
  for (std::size_t a = 0; a < attrs.size() && !derive_name; a += 2) {
    derive_name = derive_entry(attrs[a + 1].group());
  }
  if (!derive_name) {
    if (unknown_cfg) {
      for (std::size_t a = 0; a < attrs.size(); a += 2) {
        // A derive of ours that only some configurations add is not expanded.
        const Trees inner = attrs[a + 1].group().stream().trees();
        if (inner.size() == 2 && inner[0].is_ident("cfg_attr") && inner[1].to_string().find("Viradedi") != std::string::npos) {
          found.push_back({std::nullopt, Diagnostic{attrs[a].span(),
                                                    "`cfg_attr` depends on the configuration: its derive is not expanded"}});
          break;
        }
      }
    }
    return i;
  }

  std::size_t keyword = skip_visibility(trees, i);
  if (!is_item_keyword(trees, keyword)) {
    found.push_back(
        {std::nullopt, Diagnostic{*derive_name, "`derive` may only be applied to `struct`s, `enum`s and `union`s"}});
    return i;
  }
  std::size_t end = item_end(trees, keyword);

  DeriveSite site;
  site.derive_name = *derive_name;
  if (keyword + 1 < trees.size() && trees[keyword + 1].is_ident()) {
    site.name = trees[keyword + 1].ident().to_string();
  }
  Trees item;
  for (std::size_t a = 0; a < attrs.size(); a += 2) {
    if (is_derive_attribute(attrs[a + 1].group())) continue;
    item.push_back(attrs[a]);
    item.push_back(attrs[a + 1]);
  }
  item.insert(item.end(), trees.begin() + static_cast<std::ptrdiff_t>(i),
              trees.begin() + static_cast<std::ptrdiff_t>(end));
  site.item = TokenStream::from_trees(std::move(item));
  found.push_back({std::move(site), std::nullopt});
  return end;
}

// Walks the trees in source order, into every group but attributes and macro
// bodies. The walk keeps its own stack: nesting depth is the input's choice.
void scan(const Trees& file, std::vector<Finding>& found) {
  struct Frame {
    const Trees* trees;
    std::size_t i;
  };
  std::vector<Frame> stack{{&file, 0}};
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const Trees& trees = *frame.trees;
    std::size_t i = frame.i;
    if (i >= trees.size()) {
      stack.pop_back();
      continue;
    }
    if (is_outer_attribute(trees, i)) {
      frame.i = take_item(trees, i, found);
    } else if (is_macro_bang(trees, i)) {
      // A macro invocation or definition: its body is no Rust syntax yet.
      bool definition = trees[i - 1].is_ident("macro_rules");
      ++i;
      if (definition && i < trees.size() && trees[i].is_ident()) ++i;
      if (i < trees.size() && trees[i].is_group()) ++i;
      frame.i = i;
    } else {
      frame.i = i + 1;
      // `frame` may move when the stack grows.
      if (trees[i].is_group()) stack.push_back({&trees_of(trees[i].group()), 0});
    }
  }
}

}  // namespace

std::vector<Finding> find_derives(const std::vector<TokenTree>& file) {
  std::vector<Finding> found;
  scan(file, found);
  return found;
}

}  // namespace zarn_derive::expand
