// The template builder: recipe from source text, tokens from recipe.
#include "quote/quote.hpp"

#include <algorithm>
#include <atomic>

#include "host/client/client.hpp"
#include "host/local/local.hpp"
#include "host/panic.hpp"
#include "host/token/rules.hpp"

namespace zarn_derive::quote {

namespace {

using Step = Template::Step;

}  // namespace

// The recipe prepared for compiler-backed expansion: the template's own
// tokens encoded once, and per level the pieces to write; level 0 is the top.
struct Template::Plan {
  // One piece of a level: a run of the template's own tokens, a group, or a
  // placeholder.
  struct Piece {
    enum class Kind : uint8_t { Run, Group, Hole };
    Kind kind = Kind::Run;
    const Step* step = nullptr;       // Group, Hole
    std::size_t begin = 0, end = 0;   // Run: its bytes in the encoded trees
    std::size_t first = 0, last = 0;  // Run: its trees in the encoded trees
    std::size_t level = 0;            // Group: the level of its trees
  };
  // The trees of the top level or of one group.
  struct Level {
    std::vector<Piece> pieces;
    std::size_t fixed = 0;   // trees the template writes itself, groups included
    std::size_t groups = 0;  // group pieces
  };

  client::EncodedTrees encoded;
  std::vector<Level> levels;
  std::vector<uint32_t> top_texts;  // the texts of the top level's own tokens, each once
};

namespace {

using Piece = Template::Plan::Piece;
using Level = Template::Plan::Level;

// The multi-character operators of the language, longest first within each
// first character, so that the first match is the longest.
constexpr std::string_view kOperators[] = {
    "<<=", ">>=", "...", "..=", "::", "->", "=>", "==", "!=", "<=", ">=", "&&", "||", "+=",
    "-=",  "*=",  "/=",  "%=",  "^=", "&=", "|=", "<<", ">>", "..",
};

// The length of the longest operator at the start of `run` (1: none).
std::size_t operator_length(std::string_view run) {
  for (std::string_view op : kOperators) {
    if (run.substr(0, op.size()) == op) return op.size();
  }
  return 1;
}

// Characters that never join a run: a lifetime's apostrophe and a
// placeholder's `$`.
bool joins_runs(const TokenTree& tree) {
  return tree.is_punct() && tree.punct().as_char() != '\'' && tree.punct().as_char() != '$';
}

// The template's texts, each once, as indices.
class Texts {
 public:
  explicit Texts(std::vector<std::string>& texts) : texts_(texts) {}
  uint32_t index(std::string_view text) {
    auto found = std::find(texts_.begin(), texts_.end(), text);
    if (found == texts_.end()) {
      texts_.emplace_back(text);
      return static_cast<uint32_t>(texts_.size() - 1);
    }
    return static_cast<uint32_t>(found - texts_.begin());
  }

 private:
  std::vector<std::string>& texts_;
};

// Converts lexed trees into steps. Punctuation takes the spacing of the
// conventions: the lexer tells which characters were written together, and
// such a run is split from the left into the longest operators.
void build_steps(const std::vector<TokenTree>& trees, std::vector<Step>& out,
                 std::vector<std::string>& names, Texts& texts) {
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
      continue;
    }
    if (tree.is_punct() && tree.punct().as_char() == '\'') {
      step.kind = Step::Kind::Punct;
      step.ch = '\'';
      step.spacing = Spacing::Joint;
      out.push_back(std::move(step));
      continue;
    }
    if (tree.is_punct()) {
      std::string run(1, tree.punct().as_char());
      std::size_t end = i + 1;
      while (trees[end - 1].punct().spacing() == Spacing::Joint && end < trees.size() &&
             joins_runs(trees[end])) {
        run += trees[end].punct().as_char();
        ++end;
      }
      for (std::size_t at = 0; at < run.size();) {
        const std::size_t length = operator_length(std::string_view(run).substr(at));
        for (std::size_t k = 0; k < length; ++k) {
          Step p;
          p.kind = Step::Kind::Punct;
          p.ch = run[at + k];
          p.spacing = k + 1 < length ? Spacing::Joint : Spacing::Alone;
          out.push_back(std::move(p));
        }
        at += length;
      }
      i = end - 1;
      continue;
    }
    if (tree.is_ident()) {
      const Ident& id = tree.ident();
      step.kind = id.is_raw() ? Step::Kind::RawIdent : Step::Kind::Ident;
      step.text = texts.index(id.text());
    } else if (tree.is_literal()) {
      const Literal& lit = tree.literal();
      step.kind = Step::Kind::Literal;
      step.lit_kind = lit.kind();
      step.hashes = lit.hashes();
      step.text = texts.index(lit.text());
      step.has_suffix = lit.suffix_symbol().has_value();
      if (step.has_suffix) step.suffix = texts.index(lit.suffix());
    } else {
      const Group& g = tree.group();
      step.kind = Step::Kind::Group;
      step.delimiter = g.delimiter();
      build_steps(g.stream_ref().local_trees(), step.children, names, texts);
    }
    out.push_back(std::move(step));
  }
}

// Each template's texts as symbols of this thread's table, made again once the
// table has been emptied since. The compiler-backed expansion makes token
// values of the top level only, so it interns only the texts found there
// (`top`); the others stay unmade until the in-process expansion asks.
struct Interned {
  uint64_t epoch = 0;
  bool made = false;
  bool all = false;
  std::vector<Symbol> symbols;
};
thread_local std::vector<std::unique_ptr<Interned>> INTERNED;

std::atomic<std::size_t> NEXT_TEMPLATE_ID{0};

const std::vector<Symbol>& interned(std::size_t id, const std::vector<std::string>& texts,
                                    const std::vector<uint32_t>* top) {
  if (INTERNED.size() <= id) INTERNED.resize(id + 1);
  if (!INTERNED[id]) INTERNED[id] = std::make_unique<Interned>();
  Interned& entry = *INTERNED[id];
  const uint64_t epoch = table_epoch();
  if (!entry.made || entry.epoch != epoch || (top == nullptr && !entry.all)) {
    entry.symbols.assign(texts.size(), Symbol());
    if (top != nullptr) {
      for (uint32_t i : *top) entry.symbols[i] = Symbol::intern(texts[i]);
    } else {
      for (std::size_t i = 0; i < texts.size(); ++i) entry.symbols[i] = Symbol::intern(texts[i]);
    }
    entry.epoch = epoch;
    entry.made = true;
    entry.all = top == nullptr;
  }
  return entry.symbols;
}

// The fill of each placeholder; a placeholder without one panics. Room for a
// few placeholders is kept in place, so that most expansions allocate nothing
// for them.
class BoundFills {
 public:
  BoundFills(const std::vector<std::string>& names, const Binding* begin, const Binding* end) {
    if (names.size() > kInPlace) heap_.resize(names.size());
    fills_ = names.size() > kInPlace ? heap_.data() : in_place_;
    for (std::size_t i = 0; i < names.size(); ++i) fills_[i] = nullptr;
    for (const Binding* b = begin; b != end; ++b) {
      auto found = std::find(names.begin(), names.end(), b->first);
      if (found != names.end()) fills_[static_cast<std::size_t>(found - names.begin())] = &b->second;
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (fills_[i] == nullptr) panic("template placeholder `$" + names[i] + "` has no value");
    }
  }
  BoundFills(const BoundFills&) = delete;
  BoundFills& operator=(const BoundFills&) = delete;
  const Fill* operator[](std::size_t i) const { return fills_[i]; }

 private:
  static constexpr std::size_t kInPlace = 16;
  const Fill* in_place_[kInPlace];
  std::vector<const Fill*> heap_;
  const Fill** fills_;
};

// A template's own identifier, punctuation or literal as a token value.
TokenTree leaf(const Step& step, const std::vector<Symbol>& symbols, Span span) {
  switch (step.kind) {
    case Step::Kind::Ident:
    case Step::Kind::RawIdent:
      return Ident::from_symbol(symbols[step.text], step.kind == Step::Kind::RawIdent, span);
    case Step::Kind::Punct:
      return Punct::from_checked(step.ch, step.spacing, span);
    case Step::Kind::Literal:
      break;
    case Step::Kind::Group:
    case Step::Kind::Hole:
      panic("a template's group or hole is not a single token");
  }
  std::optional<Symbol> suffix;
  if (step.has_suffix) suffix = symbols[step.suffix];
  return Literal(step.lit_kind, step.hashes, symbols[step.text], suffix, span);
}

// The in-process expansion: token values, each group's stream made by one
// extend.
class Expander {
 public:
  Expander(const std::vector<std::string>& names, const std::vector<std::size_t>& uses,
           const std::vector<Symbol>& symbols, const Binding* begin, const Binding* end)
      : call_site_(Span::call_site()),
        symbols_(symbols),
        fills_(names, begin, end),
        remaining_(uses) {}

  void emit(const std::vector<Step>& steps, std::vector<TokenTree>& out) const {
    for (const Step& step : steps) {
      switch (step.kind) {
        case Step::Kind::Ident:
        case Step::Kind::RawIdent:
        case Step::Kind::Punct:
        case Step::Kind::Literal:
          out.push_back(leaf(step, symbols_, call_site_));
          break;
        case Step::Kind::Group: {
          std::vector<TokenTree> inner;
          inner.reserve(step.children.size());
          emit(step.children, inner);
          TokenStream stream;
          stream.extend(std::move(inner));
          out.emplace_back(Group(step.delimiter, std::move(stream), call_site_));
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
  const std::vector<Symbol>& symbols_;
  BoundFills fills_;
  mutable std::vector<std::size_t> remaining_;  // uses left per placeholder
};

// The compiler-backed expansion. Each group of the recipe reaches the compiler
// as one request written from the plan: runs of the template's own tokens are
// copied as encoded ahead of time, only their spans written, and the fills'
// trees are written in place; the template's own tokens never become token
// values. Every group's inner groups are sent before it, then the streams of
// its fills' groups are taken, in order, so that the requests go out as the
// in-process form would send them.
class DirectExpander {
 public:
  DirectExpander(const Template::Plan& plan, const std::vector<std::string>& names,
                 const Binding* begin, const Binding* end)
      : call_site_(Span::call_site()),
        span_(client::span_id(call_site_)),
        plan_(plan),
        fills_(names, begin, end) {}

  // The stream of the level `index` (0 when it has no trees).
  uint32_t stream(std::size_t index) {
    const Level& level = plan_.levels[index];
    const std::size_t mark = held_.size();
    for (const Piece& piece : level.pieces) {
      if (piece.kind == Piece::Kind::Group) held_.push(stream(piece.level));
    }
    std::size_t count = level.fixed;
    for (const Piece& piece : level.pieces) {
      if (piece.kind != Piece::Kind::Hole) continue;
      const Fill& fill = *fills_[piece.step->hole];
      fill.take_streams(held_, piece.step->last_use);
      count += fill.tree_count();
    }
    if (count == 0) return 0;
    client::TreesRequest request(count);
    std::size_t group_at = mark;
    std::size_t fill_at = mark + level.groups;
    for (const Piece& piece : level.pieces) {
      switch (piece.kind) {
        case Piece::Kind::Run:
          request.encoded(plan_.encoded, piece.begin, piece.end, piece.first, piece.last, span_);
          break;
        case Piece::Kind::Group:
          request.group(piece.step->delimiter, held_.at(group_at++), span_);
          break;
        case Piece::Kind::Hole:
          fills_[piece.step->hole]->write(request, held_, fill_at, span_);
          break;
      }
    }
    held_.forget_from(mark);
    return request.send();
  }

  // The trees of the top level `steps` as values, their groups' streams sent
  // first.
  std::vector<TokenTree> trees(const std::vector<Step>& steps, const std::vector<Symbol>& symbols) {
    const std::size_t mark = held_.size();
    for (const Piece& piece : plan_.levels[0].pieces) {
      if (piece.kind == Piece::Kind::Group) held_.push(stream(piece.level));
    }
    std::vector<TokenTree> out;
    out.reserve(steps.size());
    std::size_t at = mark;
    for (const Step& step : steps) {
      switch (step.kind) {
        case Step::Kind::Ident:
        case Step::Kind::RawIdent:
        case Step::Kind::Punct:
        case Step::Kind::Literal:
          out.push_back(leaf(step, symbols, call_site_));
          break;
        case Step::Kind::Group: {
          Group group(step.delimiter, TokenStream::from_handle(held_.at(at)), call_site_);
          held_.forget_at(at++);
          out.emplace_back(std::move(group));
          break;
        }
        case Step::Kind::Hole:
          fills_[step.hole]->emit(out, call_site_, step.last_use);
          break;
      }
    }
    held_.forget_from(mark);
    return out;
  }

 private:
  Span call_site_;
  uint32_t span_;
  const Template::Plan& plan_;
  BoundFills fills_;
  client::HandleStack held_;  // streams not yet given to the compiler
};

// Adds the level of `steps` to `plan` and returns its index: this level's own
// tokens are encoded first, in one piece per run, then its groups' levels.
std::size_t add_level(const std::vector<Step>& steps, const std::vector<std::string>& texts,
                      Template::Plan& plan) {
  const std::size_t index = plan.levels.size();
  plan.levels.emplace_back();
  Level level;
  client::EncodedTrees& encoded = plan.encoded;
  for (const Step& step : steps) {
    if (step.kind == Step::Kind::Group || step.kind == Step::Kind::Hole) {
      Piece piece;
      piece.kind = step.kind == Step::Kind::Group ? Piece::Kind::Group : Piece::Kind::Hole;
      piece.step = &step;
      if (step.kind == Step::Kind::Group) {
        ++level.groups;
        ++level.fixed;
      }
      level.pieces.push_back(piece);
      continue;
    }
    const std::size_t begin = encoded.bytes().size();
    switch (step.kind) {
      case Step::Kind::Ident:
      case Step::Kind::RawIdent:
        encoded.ident(texts[step.text], step.kind == Step::Kind::RawIdent);
        break;
      case Step::Kind::Punct:
        encoded.punct(step.ch, step.spacing);
        break;
      default: {
        const std::string_view suffix =
            step.has_suffix ? std::string_view(texts[step.suffix]) : std::string_view();
        encoded.literal(step.lit_kind, step.hashes, texts[step.text],
                        step.has_suffix ? &suffix : nullptr);
        break;
      }
    }
    ++level.fixed;
    const std::size_t tree = encoded.span_ends().size() - 1;
    if (level.pieces.empty() || level.pieces.back().kind != Piece::Kind::Run) {
      Piece piece;
      piece.kind = Piece::Kind::Run;
      piece.begin = begin;
      piece.first = tree;
      level.pieces.push_back(piece);
    }
    level.pieces.back().end = encoded.bytes().size();
    level.pieces.back().last = tree + 1;
  }
  for (Piece& piece : level.pieces) {
    if (piece.kind == Piece::Kind::Group) piece.level = add_level(piece.step->children, texts, plan);
  }
  plan.levels[index] = std::move(level);
  return index;
}

void count_uses(const std::vector<Step>& steps, std::vector<std::size_t>& uses) {
  for (const Step& step : steps) {
    if (step.kind == Step::Kind::Hole) uses[step.hole]++;
    if (step.kind == Step::Kind::Group) count_uses(step.children, uses);
  }
}

// Marks each placeholder's last use in the order of the compiler-backed
// expansion: a group's inner groups first, then its own placeholders.
void mark_last_uses(std::vector<Step>& steps, std::vector<Step*>& last) {
  for (Step& step : steps) {
    if (step.kind == Step::Kind::Group) mark_last_uses(step.children, last);
  }
  for (Step& step : steps) {
    if (step.kind == Step::Kind::Hole) last[step.hole] = &step;
  }
}

}  // namespace

std::size_t Fill::tree_count() const {
  if (kind_ == Kind::Tokens) return tokens_->size();
  std::size_t n = 0;
  for (const std::vector<TokenTree>& entry : *entries_) n += entry.size();
  const std::size_t entries = entries_->size();
  if (kind_ == Kind::Terminated) return n + entries;
  return entries == 0 ? n : n + entries - 1;
}

void Fill::take_streams(client::HandleStack& held, bool last) const {
  // Copies that share the trees, and borrowed trees, each take copies of the
  // streams.
  if (last && movable()) {
    const auto take = [&held](std::vector<TokenTree>& trees) {
      for (TokenTree& tree : trees) {
        if (tree.is_group()) held.push(tree.group().stream_mut().take_handle());
      }
    };
    if (kind_ == Kind::Tokens) {
      take(contents_->tokens);
    } else {
      for (std::vector<TokenTree>& entry : contents_->entries) take(entry);
    }
    return;
  }
  const auto copy = [&held](const std::vector<TokenTree>& trees) {
    for (const TokenTree& tree : trees) {
      if (!tree.is_group()) continue;
      TokenStream stream = tree.group().stream_ref();
      held.push(stream.take_handle());
    }
  };
  if (kind_ == Kind::Tokens) {
    copy(*tokens_);
  } else {
    for (const std::vector<TokenTree>& entry : *entries_) copy(entry);
  }
}

void Fill::write(client::TreesRequest& request, const client::HandleStack& held, std::size_t& at,
                 uint32_t call_site) const {
  const SymbolTexts texts;
  const auto put = [&](const std::vector<TokenTree>& trees) {
    for (const TokenTree& tree : trees) {
      request.tree(tree, tree.is_group() ? held.at(at++) : 0, texts);
    }
  };
  if (kind_ == Kind::Tokens) {
    put(*tokens_);
    return;
  }
  const auto& entries = *entries_;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0 && kind_ == Kind::Separated) request.punct(punct_, Spacing::Alone, call_site);
    put(entries[i]);
    if (kind_ == Kind::Terminated) request.punct(punct_, Spacing::Alone, call_site);
  }
}

void Fill::emit(std::vector<TokenTree>& out, Span call_site, bool last) const {
  // Copies that share the trees, and borrowed trees, each expand to them in
  // full.
  const bool move = last && movable();
  auto append = [&](const std::vector<TokenTree>& trees, std::vector<TokenTree>* owned) {
    if (move) {
      out.insert(out.end(), std::make_move_iterator(owned->begin()),
                 std::make_move_iterator(owned->end()));
      owned->clear();
    } else {
      out.insert(out.end(), trees.begin(), trees.end());
    }
  };
  if (kind_ == Kind::Tokens) {
    append(*tokens_, contents_ ? &contents_->tokens : nullptr);
    return;
  }
  const auto& entries = *entries_;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0 && kind_ == Kind::Separated) {
      out.emplace_back(Punct::with_span(punct_, Spacing::Alone, call_site));
    }
    append(entries[i], contents_ ? &contents_->entries[i] : nullptr);
    if (kind_ == Kind::Terminated) out.emplace_back(Punct::with_span(punct_, Spacing::Alone, call_site));
  }
}

const std::vector<TokenTree>& Fill::no_tokens() {
  static const std::vector<TokenTree> none;
  return none;
}

const std::vector<std::vector<TokenTree>>& Fill::no_entries() {
  static const std::vector<std::vector<TokenTree>> none;
  return none;
}

Fill Fill::owned(Kind kind, char punct) {
  Fill f;
  f.kind_ = kind;
  f.punct_ = punct;
  f.contents_ = std::make_shared<Contents>();
  f.tokens_ = &f.contents_->tokens;
  f.entries_ = &f.contents_->entries;
  return f;
}

Fill Fill::borrowed(Kind kind, const std::vector<TokenTree>* tokens,
                    const std::vector<std::vector<TokenTree>>* entries, char punct) {
  Fill f;
  f.kind_ = kind;
  f.punct_ = punct;
  if (tokens) f.tokens_ = tokens;
  if (entries) f.entries_ = entries;
  return f;
}

Fill Fill::tree(TokenTree tree) {
  Fill f = owned(Kind::Tokens, ',');
  f.contents_->tokens.push_back(std::move(tree));
  return f;
}

Fill Fill::tokens(std::vector<TokenTree> tokens) {
  Fill f = owned(Kind::Tokens, ',');
  f.contents_->tokens = std::move(tokens);
  return f;
}

Fill Fill::separated(std::vector<std::vector<TokenTree>> entries, char sep) {
  check_punct(sep);
  Fill f = owned(Kind::Separated, sep);
  f.contents_->entries = std::move(entries);
  return f;
}

Fill Fill::terminated(std::vector<std::vector<TokenTree>> entries, char term) {
  check_punct(term);
  Fill f = owned(Kind::Terminated, term);
  f.contents_->entries = std::move(entries);
  return f;
}

Fill Fill::borrowed_tokens(const std::vector<TokenTree>& tokens) {
  return borrowed(Kind::Tokens, &tokens, nullptr, ',');
}

Fill Fill::borrowed_separated(const std::vector<std::vector<TokenTree>>& entries, char sep) {
  check_punct(sep);
  return borrowed(Kind::Separated, nullptr, &entries, sep);
}

Fill Fill::borrowed_terminated(const std::vector<std::vector<TokenTree>>& entries, char term) {
  check_punct(term);
  return borrowed(Kind::Terminated, nullptr, &entries, term);
}

Template::Template(std::string_view source) {
  std::vector<TokenTree> trees;
  try {
    trees = local::lex(source);
  } catch (const LexError& e) {
    panic("template does not lex: " + e.detail());
  }
  Texts texts(texts_);
  build_steps(trees, steps_, names_, texts);
  id_ = NEXT_TEMPLATE_ID.fetch_add(1);
  uses_.assign(names_.size(), 0);
  count_uses(steps_, uses_);
  std::vector<Step*> last(names_.size(), nullptr);
  mark_last_uses(steps_, last);
  for (Step* step : last) step->last_use = true;
  plan_ = std::make_unique<Plan>();
  add_level(steps_, texts_, *plan_);
  std::vector<uint32_t>& top = plan_->top_texts;
  const auto add_top = [&top](uint32_t text) {
    if (std::find(top.begin(), top.end(), text) == top.end()) top.push_back(text);
  };
  for (const Step& step : steps_) {
    if (step.kind == Step::Kind::Ident || step.kind == Step::Kind::RawIdent ||
        step.kind == Step::Kind::Literal) {
      add_top(step.text);
    }
    if (step.kind == Step::Kind::Literal && step.has_suffix) add_top(step.suffix);
  }
}

Template::~Template() = default;

std::vector<TokenTree> Template::expand(std::initializer_list<Binding> bindings) const {
  return expand_bound(bindings.begin(), bindings.end());
}

std::vector<TokenTree> Template::expand(std::vector<Binding>&& bindings) const {
  const std::vector<Binding> consumed = std::move(bindings);
  return expand_bound(consumed.data(), consumed.data() + consumed.size());
}

TokenStream Template::expand_stream(std::initializer_list<Binding> bindings) const {
  return expand_stream_bound(bindings.begin(), bindings.end());
}

TokenStream Template::expand_stream(std::vector<Binding>&& bindings) const {
  const std::vector<Binding> consumed = std::move(bindings);
  return expand_stream_bound(consumed.data(), consumed.data() + consumed.size());
}

std::vector<TokenTree> Template::expand_bound(const Binding* begin, const Binding* end) const {
  if (client::connected()) {
    DirectExpander ex(*plan_, names_, begin, end);
    return ex.trees(steps_, interned(id_, texts_, &plan_->top_texts));
  }
  Expander ex(names_, uses_, interned(id_, texts_, nullptr), begin, end);
  std::vector<TokenTree> out;
  out.reserve(steps_.size());
  ex.emit(steps_, out);
  return out;
}

TokenStream Template::expand_stream_bound(const Binding* begin, const Binding* end) const {
  if (client::connected()) {
    DirectExpander ex(*plan_, names_, begin, end);
    return TokenStream::from_handle(ex.stream(0));
  }
  TokenStream s;
  s.extend(expand_bound(begin, end));
  return s;
}

}  // namespace zarn_derive::quote
