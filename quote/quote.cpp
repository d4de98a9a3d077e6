// The template builder: recipe from source text, tokens from recipe.
#include "quote/quote.hpp"

#include <algorithm>

#include "host/local/local.hpp"
#include "host/panic.hpp"
#include "host/token/rules.hpp"

namespace zarn_derive::quote {

namespace {

using Step = Template::Step;

// The two-character operators that the conventions write as two tokens, the
// first Joint. Any other run of punctuation is one Alone token per character.
bool is_operator(char first, char second) {
  static constexpr std::string_view kOperators[] = {"::", "->", "=>", "==", "..", ">>"};
  const char pair[2] = {first, second};
  return std::any_of(std::begin(kOperators), std::end(kOperators),
                     [&](std::string_view op) { return op == std::string_view(pair, 2); });
}

// Converts lexed trees into steps, giving each punctuation character the
// spacing of the conventions: the lexer tells which characters were written
// together, and such a run is split from the left into operators.
void build_steps(const std::vector<TokenTree>& trees, std::vector<Step>& out,
                 std::vector<std::string>& names) {
  bool second_of_operator = false;
  for (std::size_t i = 0; i < trees.size(); ++i) {
    const TokenTree& tree = trees[i];
    Step step;
    if (tree.is_punct() && tree.punct().as_char() == '$') {
      if (i + 1 == trees.size() || !trees[i + 1].is_ident() || trees[i + 1].ident().is_raw()) {
        panic("template placeholder `$` must be followed by a name");
      }
      std::string name(trees[i + 1].ident().text());
      auto found = std::find(names.begin(), names.end(), name);
      step.kind = Step::Kind::Hole;
      step.hole = static_cast<std::size_t>(found - names.begin());
      if (found == names.end()) names.push_back(std::move(name));
      out.push_back(std::move(step));
      ++i;
      second_of_operator = false;
      continue;
    }
    if (tree.is_punct()) {
      const Punct& p = tree.punct();
      step.kind = Step::Kind::Punct;
      step.ch = p.as_char();
      if (p.as_char() == '\'') {
        step.spacing = Spacing::Joint;
        second_of_operator = false;
      } else if (second_of_operator) {
        step.spacing = Spacing::Alone;
        second_of_operator = false;
      } else if (p.spacing() == Spacing::Joint && i + 1 < trees.size() &&
                 trees[i + 1].is_punct() && is_operator(p.as_char(), trees[i + 1].punct().as_char())) {
        step.spacing = Spacing::Joint;
        second_of_operator = true;
      } else {
        step.spacing = Spacing::Alone;
      }
      out.push_back(std::move(step));
      continue;
    }
    second_of_operator = false;
    if (tree.is_ident()) {
      const Ident& id = tree.ident();
      step.kind = id.is_raw() ? Step::Kind::RawIdent : Step::Kind::Ident;
      step.text = std::string(id.text());
    } else if (tree.is_literal()) {
      const Literal& lit = tree.literal();
      step.kind = Step::Kind::Literal;
      step.lit_kind = lit.kind();
      step.hashes = lit.hashes();
      step.text = std::string(lit.text());
      step.has_suffix = lit.suffix_symbol().has_value();
      step.suffix = std::string(lit.suffix());
    } else {
      const Group& g = tree.group();
      step.kind = Step::Kind::Group;
      step.delimiter = g.delimiter();
      build_steps(g.stream_ref().local_trees(), step.children, names);
    }
    out.push_back(std::move(step));
  }
}

class Expander {
 public:
  Expander(const std::vector<std::string>& names, const std::vector<std::size_t>& uses,
           const Binding* begin, const Binding* end)
      : call_site_(Span::call_site()), fills_(names.size(), nullptr), remaining_(uses) {
    for (const Binding* b = begin; b != end; ++b) {
      auto found = std::find(names.begin(), names.end(), b->first);
      if (found != names.end()) fills_[static_cast<std::size_t>(found - names.begin())] = &b->second;
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (fills_[i] == nullptr) panic("template placeholder `$" + names[i] + "` has no value");
    }
  }

  void emit(const std::vector<Step>& steps, std::vector<TokenTree>& out) const {
    for (const Step& step : steps) {
      switch (step.kind) {
        case Step::Kind::Ident:
        case Step::Kind::RawIdent:
          out.emplace_back(Ident::from_symbol(Symbol::intern(step.text),
                                              step.kind == Step::Kind::RawIdent, call_site_));
          break;
        case Step::Kind::Punct:
          out.emplace_back(Punct::with_span(step.ch, step.spacing, call_site_));
          break;
        case Step::Kind::Literal: {
          std::optional<Symbol> suffix;
          if (step.has_suffix) suffix = Symbol::intern(step.suffix);
          out.emplace_back(Literal(step.lit_kind, step.hashes, Symbol::intern(step.text), suffix,
                                   call_site_));
          break;
        }
        case Step::Kind::Group: {
          std::vector<TokenTree> inner;
          emit(step.children, inner);
          TokenStream stream;
          stream.extend(std::move(inner));
          Group g(step.delimiter, std::move(stream));
          g.set_span(call_site_);
          out.emplace_back(std::move(g));
          break;
        }
        case Step::Kind::Hole:
          fills_[step.hole]->emit(out, call_site_, --remaining_[step.hole] == 0);
          break;
      }
    }
  }

 private:
  Span call_site_;
  std::vector<const Fill*> fills_;
  mutable std::vector<std::size_t> remaining_;  // uses left per placeholder
};

void count_uses(const std::vector<Step>& steps, std::vector<std::size_t>& uses) {
  for (const Step& step : steps) {
    if (step.kind == Step::Kind::Hole) uses[step.hole]++;
    if (step.kind == Step::Kind::Group) count_uses(step.children, uses);
  }
}

}  // namespace

void Fill::emit(std::vector<TokenTree>& out, Span call_site, bool last) const {
  auto append = [&](std::vector<TokenTree>& trees) {
    if (last) {
      out.insert(out.end(), std::make_move_iterator(trees.begin()),
                 std::make_move_iterator(trees.end()));
      trees.clear();
    } else {
      out.insert(out.end(), trees.begin(), trees.end());
    }
  };
  if (kind_ == Kind::Tokens) {
    append(contents_->tokens);
    return;
  }
  auto& entries = contents_->entries;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0 && kind_ == Kind::Separated) {
      out.emplace_back(Punct::with_span(punct_, Spacing::Alone, call_site));
    }
    append(entries[i]);
    if (kind_ == Kind::Terminated) out.emplace_back(Punct::with_span(punct_, Spacing::Alone, call_site));
  }
}

Fill Fill::tree(TokenTree tree) {
  Fill f;
  f.kind_ = Kind::Tokens;
  f.contents_->tokens.push_back(std::move(tree));
  return f;
}

Fill Fill::tokens(std::vector<TokenTree> tokens) {
  Fill f;
  f.kind_ = Kind::Tokens;
  f.contents_->tokens = std::move(tokens);
  return f;
}

Fill Fill::separated(std::vector<std::vector<TokenTree>> entries, char sep) {
  check_punct(sep);
  Fill f;
  f.kind_ = Kind::Separated;
  f.contents_->entries = std::move(entries);
  f.punct_ = sep;
  return f;
}

Fill Fill::terminated(std::vector<std::vector<TokenTree>> entries, char term) {
  check_punct(term);
  Fill f;
  f.kind_ = Kind::Terminated;
  f.contents_->entries = std::move(entries);
  f.punct_ = term;
  return f;
}

Template::Template(std::string_view source) {
  std::vector<TokenTree> trees;
  try {
    trees = local::lex(source);
  } catch (const LexError& e) {
    panic("template does not lex: " + e.detail());
  }
  build_steps(trees, steps_, names_);
  uses_.assign(names_.size(), 0);
  count_uses(steps_, uses_);
}

std::vector<TokenTree> Template::expand(std::initializer_list<Binding> bindings) const {
  Expander ex(names_, uses_, bindings.begin(), bindings.end());
  std::vector<TokenTree> out;
  ex.emit(steps_, out);
  return out;
}

std::vector<TokenTree> Template::expand(const std::vector<Binding>& bindings) const {
  Expander ex(names_, uses_, bindings.data(), bindings.data() + bindings.size());
  std::vector<TokenTree> out;
  ex.emit(steps_, out);
  return out;
}

TokenStream Template::expand_stream(std::initializer_list<Binding> bindings) const {
  TokenStream s;
  s.extend(expand(bindings));
  return s;
}

TokenStream Template::expand_stream(const std::vector<Binding>& bindings) const {
  TokenStream s;
  s.extend(expand(bindings));
  return s;
}

}  // namespace zarn_derive::quote
