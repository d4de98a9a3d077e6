// The source-text check: lexer, printer, parser and generator on one text.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.hpp"
#include "generator/generate.hpp"
#include "generator/lib.hpp"
#include "host/local/local.hpp"
#include "host/symbol/symbol.hpp"
#include "host/token/token.hpp"
#include "syntax/parser.hpp"
#include "tests/host/fake_compiler.hpp"
#include "tests/support/tree_difference.hpp"

namespace zarn_derive::fuzz {

namespace {

// More definitions than this in one input are not derived, to keep one input
// quick.
constexpr size_t kMaxDefinitions = 32;

bool ident_at(const std::vector<TokenTree>& t, size_t i, std::string_view text) {
  return i < t.size() && t[i].is_ident(text);
}
bool punct_at(const std::vector<TokenTree>& t, size_t i, char ch) { return i < t.size() && t[i].is_punct(ch); }
bool group_at(const std::vector<TokenTree>& t, size_t i, Delimiter d) {
  return i < t.size() && t[i].is_group() && t[i].group().delimiter() == d;
}

// Cuts every `struct`, `enum` and `union` with a name out of `t` and, depth
// first, out of its groups: from its outer attributes and visibility to its
// brace group, or to its `;` for a struct; at most `limit` in `out`. Angle brackets are not counted: a
// wrong cut only gives the parser one more text to refuse.
void definitions(const std::vector<TokenTree>& t, size_t limit, std::vector<std::vector<TokenTree>>& out) {
  for (size_t i = 0; i < t.size() && out.size() < limit; ++i) {
    if (t[i].is_group()) {
      definitions(t[i].group().stream().trees(), limit, out);
      continue;
    }
    bool is_struct = ident_at(t, i, "struct");
    if (!(is_struct || ident_at(t, i, "enum") || ident_at(t, i, "union")) || i + 1 >= t.size() ||
        !t[i + 1].is_ident()) {
      continue;
    }
    size_t end = i + 2;
    while (end < t.size() && !group_at(t, end, Delimiter::Brace) && !(is_struct && punct_at(t, end, ';'))) ++end;
    if (end == t.size()) continue;
    size_t start = i;
    if (start >= 2 && group_at(t, start - 1, Delimiter::Parenthesis) && ident_at(t, start - 2, "pub")) {
      start -= 2;
    } else if (start >= 1 && ident_at(t, start - 1, "pub")) {
      start -= 1;
    }
    while (start >= 2 && group_at(t, start - 1, Delimiter::Bracket) && punct_at(t, start - 2, '#')) start -= 2;
    out.emplace_back(t.begin() + static_cast<std::ptrdiff_t>(start), t.begin() + static_cast<std::ptrdiff_t>(end + 1));
    i = end;
  }
}

// Printed trees must lex back to the same trees.
std::string round_trip(const std::vector<TokenTree>& trees, std::string_view what) {
  std::string text = local::print(trees);
  try {
    std::string why = testing::tree_difference(trees, local::lex(text));
    if (!why.empty()) return std::string(what) + " prints to text that lexes to other trees: " + why + "\n" + text;
  } catch (const LexError& e) {
    return std::string(what) + " prints to text that does not lex: " + e.detail() + "\n" + text;
  }
  return {};
}

// What the in-process derive gave for one input, for the same input through
// the fake compiler to give again.
struct Expected {
  testing::FStream input;
  bool panicked = false;
  std::string panic_text;   // when panicked
  testing::FStream output;  // otherwise
};

// Spans differ between the two backends; everything else must not.
void forget_spans(testing::FStream& trees) {
  for (testing::FTree& t : trees) {
    t.span = t.open = t.close = 0;
    forget_spans(t.inner);
  }
}

// Whether the derive takes `input` to the manual proof of a union: a union
// with exactly one lifetime parameter and an attribute that selects the proof,
// whether the check added it or the item carries it (any path and delimiter).
// The walker refuses such a union with a panic, and nothing else may panic.
bool manual_proof_of_union(const std::vector<TokenTree>& input) {
  ParseResult<DeriveItem> parsed = parse_derive_item(TokenStream::from_trees(input));
  if (!parsed.ok() || parsed.value().kind != DeriveItem::Kind::Union) return false;
  const DeriveItem& item = parsed.value();
  size_t lifetimes = static_cast<size_t>(std::count_if(item.generics.params.begin(), item.generics.params.end(),
      [](const GenericParamDecl& p) { return p.kind == GenericParamDecl::Kind::Lifetime; }));
  return lifetimes == 1 &&
         std::any_of(item.attrs.begin(), item.attrs.end(), &generate::is_manual_covariance_attribute);
}

std::string derive_once(const std::vector<TokenTree>& item, bool manual, std::vector<Expected>& expected) {
  std::vector<TokenTree> input;
  if (manual) input = local::lex("#[zarn(prove_covariance_manually)]");
  input.insert(input.end(), item.begin(), item.end());
  const char* form = manual ? " (manual proof)" : "";
  Expected e;
  e.input = testing::fake_trees_at(input, 7);
  const std::vector<TokenTree> kept = input;
  TokenStream out;
  try {
    out = viradedi_derive(TokenStream::from_trees(std::move(input)));
  } catch (const Panic& p) {
    std::string text = p.message().value_or("");
    if (text.rfind("the structure of the item cannot be walked: ", 0) == 0 && manual_proof_of_union(kept)) {
      e.panicked = true;
      e.panic_text = text;
      expected.push_back(std::move(e));
      return {};
    }
    return std::string("panic") + form + ": " + p.what() + "\ninput: " + local::print(item);
  } catch (const std::exception& ex) {
    return std::string("exception") + form + ": " + ex.what() + "\ninput: " + local::print(item);
  }
  std::vector<TokenTree> head = out.trees();
  bool impl = !head.empty() && head[0].is_ident("unsafe");
  bool error = head.size() >= 2 && head[0].is_punct(':') && head[1].is_punct(':');
  if (!impl && !error) return std::string("output") + form + " is neither an impl nor a compile error: " + out.to_string();
  // Parsed only where a union may be: most inputs have none.
  if (impl && std::any_of(kept.begin(), kept.end(), [](const TokenTree& t) { return t.is_ident("union"); }) &&
      manual_proof_of_union(kept)) {
    return std::string("an impl for a union under the manual proof") + form + ": " + out.to_string() +
           "\ninput: " + local::print(item);
  }
  e.output = testing::fake_trees_at(head, 7);
  expected.push_back(std::move(e));
  return round_trip(head, std::string("the output") + form);
}

// The same derive through the run function and the fake compiler, in `wire`:
// the same output trees (spans aside) or the same panic, and no misuse of the
// bridge.
std::string through_bridge(const Expected& e, testing::Wire wire) {
  std::vector<std::string> misuse;
  testing::Outcome out;
  {
    testing::FakeCompiler fake(wire);
    fake.on_misuse = [&misuse](const std::string& what) { misuse.push_back(what); };
    out = fake.run(&viradedi_derive, e.input);
  }
  std::string input = testing::print(e.input);
  if (!misuse.empty()) return "through the bridge: " + misuse.front() + "\ninput: " + input;
  if (e.panicked) {
    if (out.ok || out.message != e.panic_text) {
      return "through the bridge: not the in-process panic " + e.panic_text + "\ninput: " + input;
    }
    return {};
  }
  if (!out.ok) return "through the bridge: panic " + out.message + "\ninput: " + input;
  testing::FStream want = e.output;
  testing::FStream got = out.output_trees;
  forget_spans(want);
  forget_spans(got);
  if (got != want) {
    return "through the bridge: other output\nin-process: " + testing::print(want) + "\nbridge:     " +
           testing::print(got) + "\ninput: " + input;
  }
  return {};
}

std::string check(std::string_view text) {
  std::vector<TokenTree> trees;
  try {
    trees = local::lex_file(text);
  } catch (const LexError&) {
    return {};  // a refusal, which is what the lexer owes text that is no Rust
  } catch (const std::exception& e) {
    return std::string("lexing threw: ") + e.what();
  }
  std::string fault = round_trip(trees, "the input");
  if (!fault.empty()) return fault;
  std::vector<std::vector<TokenTree>> items;
  items.push_back(trees);
  definitions(trees, kMaxDefinitions, items);
  std::vector<Expected> expected;
  for (const std::vector<TokenTree>& item : items) {
    for (bool manual : {false, true}) {
      fault = derive_once(item, manual, expected);
      if (!fault.empty()) return fault;
    }
  }
  // A run empties the symbol table, which in-process tokens use too: no token
  // of the in-process runs above is read from here on.
  for (size_t i = 0; i < expected.size(); ++i) {
    fault = through_bridge(expected[i], (text.size() + i) % 2 == 0 ? testing::Wire::Flat : testing::Wire::Grouped);
    if (!fault.empty()) return fault;
  }
  return {};
}

}  // namespace

std::vector<std::string> definitions_of(std::string_view file) {
  std::vector<std::string> texts;
  try {
    std::vector<std::vector<TokenTree>> items;
    definitions(local::lex_file(file), SIZE_MAX, items);
    for (const std::vector<TokenTree>& item : items) texts.push_back(local::print(item));
  } catch (const LexError&) {
  }
  syntax::release_trees();
  invalidate_all();
  return texts;
}

std::string check_source(const uint8_t* data, size_t size) {
  std::string fault;
  try {
    fault = check(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const std::exception& e) {
    fault = std::string("exception outside the derive: ") + e.what();
  }
  // No token outlives the check: symbols need not pile up from input to input.
  syntax::release_trees();
  invalidate_all();
  return fault;
}

}  // namespace zarn_derive::fuzz
