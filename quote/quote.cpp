// The template builder: recipe from source text, tokens from recipe.
#include "quote/quote.hpp"


#include "host/bridge/bridge.hpp"
#include "host/client/client.hpp"
#include "host/local/local.hpp"
#include "host/panic.hpp"
#include "host/token/rules.hpp"
#include "quote/prepared.hpp"

namespace zarn_derive::quote {

// The recipe, and the same recipe prepared for compiler-backed expansion: the
// template's own tokens encoded once, and per level the pieces to write; level
// 0 is the top.
struct Template::Recipe {
  // One step of the recipe. The recipe is one array in source order: a group's
  // contents follow its step, up to the index in `end`.
  struct Step {
    enum class Kind : uint8_t { Ident, RawIdent, Punct, Literal, Group, Hole };
    Kind kind = Kind::Punct;
    char ch = 0;                            // Punct
    Spacing spacing = Spacing::Alone;       // Punct
    Delimiter delimiter = Delimiter::None;  // Group
    LitKind lit_kind = LitKind::Integer;    // Literal
    uint8_t hashes = 0;                     // Literal
    bool has_suffix = false;                // Literal
    // Hole: the placeholder's last use when the recipe is taken group by group,
    // each group's inner groups before its own placeholders.
    bool last_use = false;
    uint32_t text = 0;    // Ident, RawIdent, Literal: text id; Hole: placeholder id
    uint32_t suffix = 0;  // Literal with a suffix: text id
    uint32_t end = 0;     // Group: the index just past its contents
  };

  // Where a text or a name lies in the recipe's characters.
  using Slice = prepared::Slice;

  // One piece of a level of the plan: a run of the template's own tokens, a
  // group, or a placeholder.
  struct Piece {
    enum class Kind : uint8_t { Run, Group, Hole };
    Kind kind = Kind::Run;
    uint32_t step = 0;             // Group, Hole: its step
    uint32_t begin = 0, end = 0;   // Run: its bytes in the encoded trees
    uint32_t first = 0, last = 0;  // Run: its trees in the encoded trees
    uint32_t level = 0;            // Group: the level of its trees
  };

  // The trees of the top level or of one group: its pieces in the plan's array.
  struct Level {
    uint32_t first = 0, end = 0;
    uint32_t fixed = 0;   // trees the template writes itself, groups included
    uint32_t groups = 0;  // group pieces
  };

  // Plain arrays, sized once when the recipe is made, in one block that the
  // recipe owns: at most one piece per step and one level per group and the
  // top, so the bounds are known before the plan is made.
  Step* steps = nullptr;
  uint32_t step_count = 0;
  uint32_t top_count = 0;        // steps at the top level
  const char* chars = nullptr;   // every text and name: the prepared recipes' block, or the block's
  // The slices of the texts and names: the prepared recipes' own, or the
  // block's once lexed.
  const Slice* text_slices = nullptr;
  const Slice* name_slices = nullptr;
  uint32_t text_count = 0, name_count = 0;
  uint32_t* uses = nullptr;      // per placeholder: how often the recipe uses it
  std::size_t id = 0;            // this template's slot in each thread's interned texts

  client::EncodedTrees encoded;
  Piece* pieces = nullptr;
  uint32_t piece_count = 0;
  Level* levels = nullptr;
  uint32_t level_count = 0;
  uint32_t* top_texts = nullptr;  // the texts of the top level's own tokens, each once
  uint32_t top_text_count = 0;
  uint32_t* block = nullptr;      // owns the arrays above (and a lexed recipe's texts)

  Recipe() = default;
  Recipe(const Recipe&) = delete;
  Recipe& operator=(const Recipe&) = delete;
  ~Recipe() { delete[] block; }

  std::string_view text(uint32_t i) const { return slice(text_slices[i]); }
  std::string_view name(uint32_t i) const { return slice(name_slices[i]); }
  std::string_view slice(Slice s) const {
    return std::string_view(chars + s.begin, s.end - s.begin);
  }
};

namespace {

using Recipe = Template::Recipe;
using Step = Recipe::Step;
using Slice = Recipe::Slice;
using Piece = Recipe::Piece;
using Level = Recipe::Level;

// The step after `i` at the same level.
uint32_t next_step(const Step* steps, uint32_t i) {
  return steps[i].kind == Step::Kind::Group ? steps[i].end : i + 1;
}

#ifndef ZARN_ALWAYS_CONNECTED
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

// A template being lexed: its steps, and its texts and names in one string.
struct Lexed {
  std::vector<Step> steps;
  std::string chars;
  std::vector<Slice> texts;
  std::vector<Slice> names;
};

// The id of `text` among `slices`, added to `recipe.chars` when new.
uint32_t slice_id(Lexed& recipe, std::vector<Slice>& slices, std::string_view text) {
  for (uint32_t i = 0; i < slices.size(); ++i) {
    const Slice s = slices[i];
    if (std::string_view(recipe.chars).substr(s.begin, s.end - s.begin) == text) return i;
  }
  Slice s{};
  s.begin = static_cast<uint32_t>(recipe.chars.size());
  recipe.chars.append(text);
  s.end = static_cast<uint32_t>(recipe.chars.size());
  slices.push_back(s);
  return static_cast<uint32_t>(slices.size() - 1);
}

// Converts lexed trees into steps. Punctuation takes the spacing of the
// conventions: the lexer tells which characters were written together, and
// such a run is split from the left into the longest operators.
void build_steps(const std::vector<TokenTree>& trees, Lexed& recipe) {
  std::vector<Step>& out = recipe.steps;
  for (std::size_t i = 0; i < trees.size(); ++i) {
    const TokenTree& tree = trees[i];
    Step step;
    if (tree.is_punct() && tree.punct().as_char() == '$') {
      if (i + 1 == trees.size() || !trees[i + 1].is_ident() || trees[i + 1].ident().is_raw()) {
        panic("template placeholder `$` must be followed by a name");
      }
      step.kind = Step::Kind::Hole;
      step.text = slice_id(recipe, recipe.names, trees[i + 1].ident().text());
      out.push_back(step);
      ++i;
      continue;
    }
    if (tree.is_punct() && tree.punct().as_char() == '\'') {
      step.kind = Step::Kind::Punct;
      step.ch = '\'';
      step.spacing = Spacing::Joint;
      out.push_back(step);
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
          out.push_back(p);
        }
        at += length;
      }
      i = end - 1;
      continue;
    }
    if (tree.is_ident()) {
      const Ident& id = tree.ident();
      step.kind = id.is_raw() ? Step::Kind::RawIdent : Step::Kind::Ident;
      step.text = slice_id(recipe, recipe.texts, id.text());
    } else if (tree.is_literal()) {
      const Literal& lit = tree.literal();
      step.kind = Step::Kind::Literal;
      step.lit_kind = lit.kind();
      step.hashes = lit.hashes();
      step.text = slice_id(recipe, recipe.texts, lit.text());
      step.has_suffix = lit.suffix_symbol().has_value();
      if (step.has_suffix) step.suffix = slice_id(recipe, recipe.texts, lit.suffix());
    } else {
      const Group& g = tree.group();
      step.kind = Step::Kind::Group;
      step.delimiter = g.delimiter();
      const std::size_t at = out.size();
      out.push_back(step);
      build_steps(g.stream_ref().local_trees(), recipe);
      out[at].end = static_cast<uint32_t>(out.size());
      continue;
    }
    out.push_back(step);
  }
}
#endif

// Each template's texts as symbols of this thread's table, made again once the
// table has been emptied since. The compiler-backed expansion makes token
// values of the top level only, so it interns only the texts found there
// (`top`); the others stay unmade until the in-process expansion asks.
struct Interned {
  uint64_t epoch;
  bool made;
  bool all;
  uint32_t count;    // room in `symbols`
  Symbol* symbols;
};

// One thread's entries by template id, plain arrays grown by hand.
struct InternedTable {
  Interned* entries = nullptr;
  std::size_t size = 0;
  InternedTable() = default;
  InternedTable(const InternedTable&) = delete;
  InternedTable& operator=(const InternedTable&) = delete;
  ~InternedTable() {
    for (std::size_t i = 0; i < size; ++i) delete[] entries[i].symbols;
    delete[] entries;
  }
  // The entry of template `id`, made empty when new.
  Interned& at(std::size_t id) {
    if (id >= size) {
      std::size_t grown = size < 8 ? 8 : 2 * size;
      if (grown <= id) grown = id + 1;
      Interned* more = new Interned[grown];
      for (std::size_t i = 0; i < size; ++i) more[i] = entries[i];
      for (std::size_t i = size; i < grown; ++i) more[i] = Interned{0, false, false, 0, nullptr};
      delete[] entries;
      entries = more;
      size = grown;
    }
    return entries[id];
  }
};
thread_local InternedTable INTERNED;

// Taken atomically (the compiler's builtin): templates are made on any thread.
std::size_t NEXT_TEMPLATE_ID = 0;

// The symbols stay where they are while other templates are interned: each
// template's array is its own.
const Symbol* interned(const Recipe& recipe, bool top_only) {
  Interned& entry = INTERNED.at(recipe.id);
  const uint64_t epoch = table_epoch();
  if (!entry.made || entry.epoch != epoch || (!top_only && !entry.all)) {
    if (entry.count < recipe.text_count) {
      Symbol* room = new Symbol[recipe.text_count];
      delete[] entry.symbols;
      entry.symbols = room;
      entry.count = recipe.text_count;
    }
    for (uint32_t i = 0; i < recipe.text_count; ++i) entry.symbols[i] = Symbol();
    if (top_only) {
      for (uint32_t k = 0; k < recipe.top_text_count; ++k) {
        const uint32_t i = recipe.top_texts[k];
        entry.symbols[i] = Symbol::intern(recipe.text(i));
      }
    } else {
      for (uint32_t i = 0; i < recipe.text_count; ++i) entry.symbols[i] = Symbol::intern(recipe.text(i));
    }
    entry.epoch = epoch;
    entry.made = true;
    entry.all = !top_only;
  }
  return entry.symbols;
}

// Panics with `text`, `detail` and `end` one after another.
[[noreturn]] void panic_with(const char* text, std::string_view detail, const char* end) {
  std::string message = text;
  message.append(detail.data(), detail.size());
  message += end;
  panic(std::move(message));
}

[[noreturn]] void no_value(std::string_view name) { panic_with("template placeholder `$", name, "` has no value"); }

// The fill of each placeholder; a placeholder without one panics. Room for a
// few placeholders is kept in place, so that most expansions allocate nothing
// for them.
class BoundFills {
 public:
  BoundFills(const Recipe& recipe, const Binding* begin, const Binding* end) {
    const std::size_t count = recipe.name_count;
    fills_ = count > kInPlace ? new const Fill*[count] : in_place_;
    for (std::size_t i = 0; i < count; ++i) fills_[i] = nullptr;
    for (const Binding* b = begin; b != end; ++b) {
      for (uint32_t i = 0; i < count; ++i) {
        if (recipe.name(i) == b->name) {
          fills_[i] = &b->fill;
          break;
        }
      }
    }
    for (uint32_t i = 0; i < count; ++i) {
      if (fills_[i] == nullptr) {
        if (fills_ != in_place_) delete[] fills_;
        no_value(recipe.name(i));
      }
    }
  }
  ~BoundFills() {
    if (fills_ != in_place_) delete[] fills_;
  }
  BoundFills(const BoundFills&) = delete;
  BoundFills& operator=(const BoundFills&) = delete;
  const Fill* operator[](std::size_t i) const { return fills_[i]; }

 private:
  static constexpr std::size_t kInPlace = 16;
  const Fill* in_place_[kInPlace];
  const Fill** fills_;
};

// Room in `out` for `more` trees, growing it at least twice over, so that
// expansions appended one after another move the trees a few times only.
void reserve_more(std::vector<TokenTree>& out, std::size_t more) {
  const std::size_t need = out.size() + more;
  if (need <= out.capacity()) return;
  out.reserve(need < 2 * out.capacity() ? 2 * out.capacity() : need);
}

// A template's own identifier, punctuation or literal as a token value.
TokenTree leaf(const Step& step, const Symbol* symbols, Span span) {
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
  Maybe<Symbol> suffix;
  if (step.has_suffix) suffix = symbols[step.suffix];
  return Literal(step.lit_kind, step.hashes, symbols[step.text], suffix, span);
}

#ifndef ZARN_ALWAYS_CONNECTED
// The in-process expansion: token values, each group's stream made by one
// extend. The Cargo package's engine (always inside an invocation) leaves it
// out.
class Expander {
 public:
  Expander(const Recipe& recipe, const Binding* begin, const Binding* end)
      : call_site_(Span::call_site()),
        steps_(recipe.steps),
        symbols_(interned(recipe, false)),
        fills_(recipe, begin, end),
        remaining_(recipe.uses, recipe.uses + recipe.name_count) {}

  // Appends the steps from `begin` to `end`, one level.
  void emit(uint32_t begin, uint32_t end, std::vector<TokenTree>& out) {
    for (uint32_t i = begin; i < end; i = next_step(steps_, i)) {
      const Step& step = steps_[i];
      switch (step.kind) {
        case Step::Kind::Ident:
        case Step::Kind::RawIdent:
        case Step::Kind::Punct:
        case Step::Kind::Literal:
          out.push_back(leaf(step, symbols_, call_site_));
          break;
        case Step::Kind::Group: {
          std::vector<TokenTree> inner;
          inner.reserve(step.end - i - 1);
          emit(i + 1, step.end, inner);
          TokenStream stream;
          stream.extend(std::move(inner));
          out.push_back(TokenTree(Group(step.delimiter, std::move(stream), call_site_)));
          break;
        }
        case Step::Kind::Hole:
          fills_[step.text]->emit(out, call_site_, --remaining_[step.text] == 0);
          break;
      }
    }
  }

 private:
  Span call_site_;
  const Step* steps_;
  const Symbol* symbols_;
  BoundFills fills_;
  std::vector<uint32_t> remaining_;  // uses left per placeholder
};
#endif

// The compiler-backed expansion. Each group of the recipe reaches the compiler
// as one request written from the plan: runs of the template's own tokens are
// copied as encoded ahead of time, only their spans written, and the fills'
// trees are written in place; the template's own tokens never become token
// values. Every group's inner groups are sent before it, then the streams of
// its fills' groups are taken, in order, so that the requests go out as the
// in-process form would send them.
class DirectExpander {
 public:
  DirectExpander(const Recipe& recipe, const Binding* begin, const Binding* end)
      : call_site_(Span::call_site()),
        span_(client::span_id(call_site_)),
        recipe_(recipe),
        fills_(recipe, begin, end) {}

  // The stream of the level `index` (0 when it has no trees).
  uint32_t stream(uint32_t index) {
    const Level& level = recipe_.levels[index];
    const Piece* pieces = recipe_.pieces;
    const Step* steps = recipe_.steps;
    const std::size_t mark = held_.size();
    for (uint32_t p = level.first; p < level.end; ++p) {
      if (pieces[p].kind == Piece::Kind::Group) held_.push(stream(pieces[p].level));
    }
    std::size_t count = level.fixed;
    for (uint32_t p = level.first; p < level.end; ++p) {
      if (pieces[p].kind != Piece::Kind::Hole) continue;
      const Step& step = steps[pieces[p].step];
      const Fill& fill = *fills_[step.text];
      fill.take_streams(held_, step.last_use);
      count += fill.tree_count();
    }
    if (count == 0) return 0;
    client::TreesRequest request(count);
    std::size_t group_at = mark;
    std::size_t fill_at = mark + level.groups;
    for (uint32_t p = level.first; p < level.end; ++p) {
      const Piece& piece = pieces[p];
      switch (piece.kind) {
        case Piece::Kind::Run:
          request.encoded(recipe_.encoded, piece.begin, piece.end, piece.first, piece.last, span_);
          break;
        case Piece::Kind::Group:
          request.group(steps[piece.step].delimiter, held_.at(group_at++), span_);
          break;
        case Piece::Kind::Hole:
          fills_[steps[piece.step].text]->write(request, held_, fill_at, span_);
          break;
      }
    }
    held_.forget_from(mark);
    return request.send();
  }

  // The trees of the top level as values, appended to `out`, their groups'
  // streams sent first.
  void trees(std::vector<TokenTree>& out) {
    const Symbol* symbols = interned(recipe_, true);
    const Level& top = recipe_.levels[0];
    const Piece* pieces = recipe_.pieces;
    const Step* steps = recipe_.steps;
    const std::size_t mark = held_.size();
    for (uint32_t p = top.first; p < top.end; ++p) {
      if (pieces[p].kind == Piece::Kind::Group) held_.push(stream(pieces[p].level));
    }
    reserve_more(out, recipe_.top_count);
    std::size_t at = mark;
    const uint32_t end = recipe_.step_count;
    for (uint32_t i = 0; i < end; i = next_step(steps, i)) {
      const Step& step = steps[i];
      switch (step.kind) {
        case Step::Kind::Ident:
        case Step::Kind::RawIdent:
        case Step::Kind::Punct:
        case Step::Kind::Literal:
          out.push_back(leaf(step, symbols, call_site_));
          break;
        case Step::Kind::Group: {
          TokenTree group(Group(step.delimiter, TokenStream::from_handle(held_.at(at)), call_site_));
          held_.forget_at(at++);
          out.push_back(std::move(group));
          break;
        }
        case Step::Kind::Hole:
          fills_[step.text]->emit(out, call_site_, step.last_use);
          break;
      }
    }
    held_.forget_from(mark);
  }

 private:
  Span call_site_;
  uint32_t span_;
  const Recipe& recipe_;
  BoundFills fills_;
  client::HandleStack held_;  // streams not yet given to the compiler
};

// Adds the level of the steps from `begin` to `end` to the plan and returns
// its index: this level's own tokens are encoded first, in one piece per run,
// then its groups' levels.
uint32_t add_level(Recipe& recipe, uint32_t begin, uint32_t end) {
  const uint32_t index = recipe.level_count++;
  Piece* pieces = recipe.pieces;
  const Step* steps = recipe.steps;
  Level level;
  level.first = recipe.piece_count;
  client::EncodedTrees& encoded = recipe.encoded;
  for (uint32_t i = begin; i < end; i = next_step(steps, i)) {
    const Step& step = steps[i];
    if (step.kind == Step::Kind::Group || step.kind == Step::Kind::Hole) {
      Piece& piece = pieces[recipe.piece_count++];
      piece = Piece();
      piece.kind = step.kind == Step::Kind::Group ? Piece::Kind::Group : Piece::Kind::Hole;
      piece.step = i;
      if (step.kind == Step::Kind::Group) {
        ++level.groups;
        ++level.fixed;
      }
      continue;
    }
    const uint32_t bytes = static_cast<uint32_t>(encoded.bytes().size());
    switch (step.kind) {
      case Step::Kind::Ident:
      case Step::Kind::RawIdent:
        encoded.ident(recipe.text(step.text), step.kind == Step::Kind::RawIdent);
        break;
      case Step::Kind::Punct:
        encoded.punct(step.ch, step.spacing);
        break;
      default: {
        const std::string_view suffix = step.has_suffix ? recipe.text(step.suffix) : std::string_view();
        encoded.literal(step.lit_kind, step.hashes, recipe.text(step.text), step.has_suffix ? &suffix : nullptr);
        break;
      }
    }
    ++level.fixed;
    const uint32_t tree = static_cast<uint32_t>(encoded.span_ends().size() - 1);
    if (recipe.piece_count == level.first || pieces[recipe.piece_count - 1].kind != Piece::Kind::Run) {
      Piece& piece = pieces[recipe.piece_count++];
      piece = Piece();
      piece.kind = Piece::Kind::Run;
      piece.begin = bytes;
      piece.first = tree;
    }
    pieces[recipe.piece_count - 1].end = static_cast<uint32_t>(encoded.bytes().size());
    pieces[recipe.piece_count - 1].last = tree + 1;
  }
  level.end = recipe.piece_count;
  for (uint32_t p = level.first; p < level.end; ++p) {
    if (pieces[p].kind != Piece::Kind::Group) continue;
    const uint32_t at = pieces[p].step;
    const uint32_t inner = add_level(recipe, at + 1, steps[at].end);
    pieces[p].level = inner;
  }
  recipe.levels[index] = level;
  return index;
}

// Marks each placeholder's last use in the order of the compiler-backed
// expansion: a group's inner groups first, then its own placeholders.
void mark_last_uses(const Step* steps, uint32_t begin, uint32_t end, uint32_t* last) {
  for (uint32_t i = begin; i < end; i = next_step(steps, i)) {
    if (steps[i].kind == Step::Kind::Group) mark_last_uses(steps, i + 1, steps[i].end, last);
  }
  for (uint32_t i = begin; i < end; i = next_step(steps, i)) {
    if (steps[i].kind == Step::Kind::Hole) last[steps[i].text] = i;
  }
}

}  // namespace

namespace {

using Trees = std::vector<TokenTree>;
using Entries = std::vector<Trees>;

const Trees NO_TOKENS;
const Entries NO_ENTRIES;

// The streams of the groups among `trees`, onto `held`: taken out of trees
// that move, else copied.
void take_group_streams(client::HandleStack& held, TokenTree* trees, std::size_t count, bool move) {
  for (std::size_t i = 0; i < count; ++i) {
    TokenTree& tree = trees[i];
    if (!tree.is_group()) continue;
    if (move) {
      held.push(tree.group().stream_mut().take_handle());
    } else {
      TokenStream stream = tree.group().stream_ref();
      held.push(stream.take_handle());
    }
  }
}

void write_trees(client::TreesRequest& request, const client::HandleStack& held, std::size_t& at,
                 const TokenTree* trees, std::size_t count, const SymbolTexts& texts) {
  for (std::size_t i = 0; i < count; ++i) {
    request.tree(trees[i], trees[i].is_group() ? held.at(at++) : 0, texts);
  }
}

// Appends `list`, moved out of it (leaving it empty) or copied, by the pushes
// of single trees that the expansions instantiate anyway.
void append_trees(Trees& out, Trees& list, bool move) {
  reserve_more(out, list.size());
  if (move) {
    for (TokenTree& tree : list) out.push_back(std::move(tree));
    list.clear();
  } else {
    for (const TokenTree& tree : list) out.push_back(tree);
  }
}

}  // namespace

const std::vector<TokenTree>& Fill::tokens() const {
  return kind() == Kind::Tokens && data_ ? *static_cast<const Trees*>(data_) : NO_TOKENS;
}

const std::vector<std::vector<TokenTree>>& Fill::entries() const {
  return (kind() == Kind::Separated || kind() == Kind::Terminated) && data_ ? *static_cast<const Entries*>(data_)
                                                                           : NO_ENTRIES;
}

std::size_t Fill::tree_count() const {
  if (!data_) return 0;
  switch (kind()) {
    case Kind::Tree:
    case Kind::Ident:
      return 1;
    case Kind::Tokens:
      return static_cast<const Trees*>(data_)->size();
    case Kind::Separated:
    case Kind::Terminated:
      break;
  }
  const Entries& entries = *static_cast<const Entries*>(data_);
  std::size_t n = 0;
  for (const Trees& entry : entries) n += entry.size();
  if (kind() == Kind::Terminated) return n + entries.size();
  return entries.empty() ? n : n + entries.size() - 1;
}

void Fill::take_streams(client::HandleStack& held, bool last) const {
  // Fills that copy, and the uses before the last, take copies of the
  // streams: only the last use of trees that may move moves them.
  const bool move = last && movable();
  if (!data_) return;
  switch (kind()) {
    case Kind::Ident:
      return;
    case Kind::Tree:
      take_group_streams(held, static_cast<TokenTree*>(data_), 1, move);
      return;
    case Kind::Tokens: {
      Trees& list = *static_cast<Trees*>(data_);
      take_group_streams(held, list.data(), list.size(), move);
      return;
    }
    case Kind::Separated:
    case Kind::Terminated:
      break;
  }
  for (Trees& entry : *static_cast<Entries*>(data_)) take_group_streams(held, entry.data(), entry.size(), move);
}

void Fill::write(client::TreesRequest& request, const client::HandleStack& held, std::size_t& at,
                 uint32_t call_site) const {
  if (!data_) return;
  const SymbolTexts texts;
  switch (kind()) {
    case Kind::Ident:
      request.tree(TokenTree(*static_cast<const Ident*>(data_)), 0, texts);
      return;
    case Kind::Tree:
      write_trees(request, held, at, static_cast<const TokenTree*>(data_), 1, texts);
      return;
    case Kind::Tokens: {
      const Trees& list = *static_cast<const Trees*>(data_);
      write_trees(request, held, at, list.data(), list.size(), texts);
      return;
    }
    case Kind::Separated:
    case Kind::Terminated:
      break;
  }
  const Entries& entries = *static_cast<const Entries*>(data_);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0 && kind() == Kind::Separated) request.punct(punct(), Spacing::Alone, call_site);
    write_trees(request, held, at, entries[i].data(), entries[i].size(), texts);
    if (kind() == Kind::Terminated) request.punct(punct(), Spacing::Alone, call_site);
  }
}

void Fill::emit(std::vector<TokenTree>& out, Span call_site, bool last) const {
  // Fills that copy, and the uses before the last, expand to the trees in
  // full; the last use of trees that may move takes them and empties the fill.
  const bool move = last && movable();
  if (!data_) return;
  switch (kind()) {
    case Kind::Ident:
      out.push_back(TokenTree(*static_cast<const Ident*>(data_)));
      return;
    case Kind::Tree: {
      TokenTree& tree = *static_cast<TokenTree*>(data_);
      if (move) {
        out.push_back(std::move(tree));
        clear();
      } else {
        out.push_back(tree);
      }
      return;
    }
    case Kind::Tokens:
      append_trees(out, *static_cast<Trees*>(data_), move);
      return;
    case Kind::Separated:
    case Kind::Terminated:
      break;
  }
  Entries& entries = *static_cast<Entries*>(data_);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0 && kind() == Kind::Separated) out.push_back(TokenTree(Punct::with_span(punct(), Spacing::Alone, call_site)));
    append_trees(out, entries[i], move);
    if (kind() == Kind::Terminated) out.push_back(TokenTree(Punct::with_span(punct(), Spacing::Alone, call_site)));
  }
}

Fill Fill::separated(std::vector<std::vector<TokenTree>>&& entries, char sep) {
  check_punct(sep);
  return Fill(Kind::Separated, sep, &entries, true);
}

Fill Fill::separated(const std::vector<std::vector<TokenTree>>& entries, char sep) {
  check_punct(sep);
  return Fill(Kind::Separated, sep, const_cast<Entries*>(&entries), false);
}

Fill Fill::terminated(std::vector<std::vector<TokenTree>>&& entries, char term) {
  check_punct(term);
  return Fill(Kind::Terminated, term, &entries, true);
}

Fill Fill::terminated(const std::vector<std::vector<TokenTree>>& entries, char term) {
  check_punct(term);
  return Fill(Kind::Terminated, term, const_cast<Entries*>(&entries), false);
}

namespace {

// The prepared recipe of `source`, if there is one.
const prepared::Recipe* find_prepared(std::string_view source) {
  for (const prepared::Recipe& p : prepared::kRecipes) {
    if (p.source == source) return &p;
  }
  return nullptr;
}

// The recipe's block: room for `steps` steps with their pieces and levels,
// the per-placeholder and per-text arrays, and (for a lexed recipe) `slices`
// slices and `chars` characters. Every array is 4-byte aligned.
static_assert(sizeof(Step) % 4 == 0 && alignof(Step) <= 4 && sizeof(Piece) % 4 == 0 && alignof(Piece) <= 4 &&
              sizeof(Level) % 4 == 0 && alignof(Level) <= 4 && sizeof(Slice) % 4 == 0 && alignof(Slice) <= 4);
char* make_block(Recipe& r, uint32_t steps, uint32_t slices, std::size_t chars) {
  const std::size_t words = (steps * sizeof(Step) + steps * sizeof(Piece) + (steps + 1) * sizeof(Level) +
                             slices * sizeof(Slice)) / 4 + 2 * std::size_t(r.name_count) + r.text_count + (chars + 3) / 4;
  r.block = new uint32_t[words];
  char* at = reinterpret_cast<char*>(r.block);
  r.steps = reinterpret_cast<Step*>(at);
  r.step_count = steps;
  at += steps * sizeof(Step);
  r.pieces = reinterpret_cast<Piece*>(at);
  at += steps * sizeof(Piece);
  r.levels = reinterpret_cast<Level*>(at);
  at += (steps + 1) * sizeof(Level);
  r.uses = reinterpret_cast<uint32_t*>(at);
  at += 2 * std::size_t(r.name_count) * 4;  // the uses, then room for the last uses
  r.top_texts = reinterpret_cast<uint32_t*>(at);
  at += std::size_t(r.text_count) * 4;
  return at;
}

// The steps, texts and names of a prepared recipe, its texts read in place.
void load_prepared(const prepared::Recipe& p, Recipe& r) {
  r.chars = prepared::kChars;
  r.text_slices = prepared::kSlices + p.texts;
  r.text_count = p.texts_end - p.texts;
  r.name_slices = prepared::kSlices + p.names;
  r.name_count = p.names_end - p.names;
  make_block(r, p.steps_end - p.steps, 0, 0);
  for (uint32_t i = p.steps; i < p.steps_end; ++i) {
    const prepared::Step& from = prepared::kSteps[i];
    Step& step = r.steps[i - p.steps];
    step = Step();
    step.kind = static_cast<Step::Kind>(from.kind);
    step.ch = static_cast<char>(from.ch);
    step.spacing = static_cast<Spacing>(from.spacing);
    step.delimiter = static_cast<Delimiter>(from.delimiter);
    step.lit_kind = static_cast<LitKind>(from.lit_kind);
    step.hashes = from.hashes;
    step.has_suffix = from.has_suffix != 0;
    step.text = from.text;
    step.suffix = from.suffix;
    step.end = from.end;
  }
}

// The steps, texts and names of `source`, lexed. The Cargo package's engine
// has no in-process lexer: every template it uses is prepared
// (tests/quote/prepared_test.cpp checks that the table holds them all).
void lex_recipe(std::string_view source, Recipe& r) {
#ifdef ZARN_ALWAYS_CONNECTED
  (void)r;
  panic_with("template not prepared ahead of time: ", source, "");
#else
  std::vector<TokenTree> trees;
  try {
    trees = local::lex(source);
  } catch (const LexError& e) {
    panic_with("template does not lex: ", e.detail(), "");
  }
  Lexed lexed;
  build_steps(trees, lexed);
  r.text_count = static_cast<uint32_t>(lexed.texts.size());
  r.name_count = static_cast<uint32_t>(lexed.names.size());
  const uint32_t steps = static_cast<uint32_t>(lexed.steps.size());
  char* at = make_block(r, steps, r.text_count + r.name_count, lexed.chars.size());
  for (uint32_t i = 0; i < steps; ++i) r.steps[i] = lexed.steps[i];
  Slice* slices = reinterpret_cast<Slice*>(at);
  for (uint32_t i = 0; i < r.text_count; ++i) slices[i] = lexed.texts[i];
  for (uint32_t i = 0; i < r.name_count; ++i) slices[r.text_count + i] = lexed.names[i];
  r.text_slices = slices;
  r.name_slices = slices + r.text_count;
  char* chars = reinterpret_cast<char*>(slices + r.text_count + r.name_count);
  for (std::size_t i = 0; i < lexed.chars.size(); ++i) chars[i] = lexed.chars[i];
  r.chars = chars;
#endif
}

// Adds `text` to the texts of the top level's own tokens, once.
void add_top(Recipe& r, uint32_t text) {
  for (uint32_t k = 0; k < r.top_text_count; ++k) {
    if (r.top_texts[k] == text) return;
  }
  r.top_texts[r.top_text_count++] = text;
}

// The recipe of `source`, with its plan.
void make_recipe(std::string_view source, Recipe& r) {
  if (const prepared::Recipe* p = find_prepared(source)) {
    load_prepared(*p, r);
  } else {
    lex_recipe(source, r);
  }
  r.id = __atomic_fetch_add(&NEXT_TEMPLATE_ID, 1, __ATOMIC_SEQ_CST);
  const uint32_t count = r.step_count;
  uint32_t* last = r.uses + r.name_count;
  for (uint32_t i = 0; i < r.name_count; ++i) r.uses[i] = last[i] = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (r.steps[i].kind == Step::Kind::Hole) r.uses[r.steps[i].text]++;
  }
  mark_last_uses(r.steps, 0, count, last);
  for (uint32_t k = 0; k < r.name_count; ++k) r.steps[last[k]].last_use = true;
  add_level(r, 0, count);
  for (uint32_t i = 0; i < count; i = next_step(r.steps, i)) {
    const Step& step = r.steps[i];
    ++r.top_count;
    if (step.kind == Step::Kind::Ident || step.kind == Step::Kind::RawIdent ||
        step.kind == Step::Kind::Literal) {
      add_top(r, step.text);
    }
    if (step.kind == Step::Kind::Literal && step.has_suffix) add_top(r, step.suffix);
  }
}

}  // namespace

#ifndef ZARN_ALWAYS_CONNECTED
// The run-time templates serve the tests and tools; the Cargo package's engine
// uses StaticTemplate alone and leaves them out.
Template::Template(std::string_view source) : recipe_(new Recipe) {
  try {
    make_recipe(source, *recipe_);
  } catch (...) {
    delete recipe_;
    throw;
  }
}

Template::~Template() { delete recipe_; }

std::vector<std::string> Template::placeholders() const {
  std::vector<std::string> out;
  for (uint32_t i = 0; i < recipe_->name_count; ++i) out.emplace_back(recipe_->name(i));
  return out;
}

std::vector<std::string> Template::texts() const {
  std::vector<std::string> out;
  for (uint32_t i = 0; i < recipe_->text_count; ++i) out.emplace_back(recipe_->text(i));
  return out;
}
#endif

const Template::Recipe& StaticTemplate::recipe() const {
  // The slot is read and set atomically (the compiler's builtins).
  Recipe* made = __atomic_load_n(&recipe_, __ATOMIC_ACQUIRE);
  if (made) return *made;
  made = new Recipe;
  try {
    make_recipe(source_, *made);
  } catch (...) {
    delete made;
    throw;
  }
  Recipe* expected = nullptr;
  if (__atomic_compare_exchange_n(&recipe_, &expected, made, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
    return *made;
  }
  // Another thread made it first.
  delete made;
  return *expected;
}

namespace {

void expand_bound(const Recipe& recipe, const Binding* begin, const Binding* end, std::vector<TokenTree>& out) {
  if (client::connected()) return DirectExpander(recipe, begin, end).trees(out);
#ifdef ZARN_ALWAYS_CONNECTED
  (void)out;
  panic(std::string(bridge::kOutside));
#else
  Expander ex(recipe, begin, end);
  reserve_more(out, recipe.top_count);
  ex.emit(0, recipe.step_count, out);
#endif
}

TokenStream expand_stream_bound(const Recipe& recipe, const Binding* begin, const Binding* end) {
  if (client::connected()) return TokenStream::from_handle(DirectExpander(recipe, begin, end).stream(0));
#ifdef ZARN_ALWAYS_CONNECTED
  panic(std::string(bridge::kOutside));
#else
  std::vector<TokenTree> trees;
  expand_bound(recipe, begin, end, trees);
  TokenStream s;
  s.extend(std::move(trees));
  return s;
#endif
}

}  // namespace

#ifndef ZARN_ALWAYS_CONNECTED
// For the check of the prepared recipes; the Cargo package's engine, which
// lexes nothing, leaves it out with the run-time templates.
std::vector<prepared::Step> lexed_steps(std::string_view source, std::vector<std::string>& texts,
                                        std::vector<std::string>& names) {
  Recipe r;
  lex_recipe(source, r);
  for (uint32_t i = 0; i < r.text_count; ++i) texts.emplace_back(r.text(i));
  for (uint32_t i = 0; i < r.name_count; ++i) names.emplace_back(r.name(i));
  std::vector<prepared::Step> out;
  out.reserve(r.step_count);
  for (uint32_t i = 0; i < r.step_count; ++i) {
    const Step& step = r.steps[i];
    if (step.text > 0xff || step.suffix > 0xff || step.end > 0xffff) panic("template too large to be prepared");
    out.push_back({static_cast<uint8_t>(step.kind), static_cast<uint8_t>(step.ch), static_cast<uint8_t>(step.spacing),
                   static_cast<uint8_t>(step.delimiter), static_cast<uint8_t>(step.lit_kind), step.hashes,
                   static_cast<uint8_t>(step.has_suffix ? 1 : 0), static_cast<uint8_t>(step.text),
                   static_cast<uint8_t>(step.suffix), static_cast<uint16_t>(step.end)});
  }
  return out;
}

std::vector<TokenTree> Template::expand(const Binding* begin, const Binding* end) const {
  std::vector<TokenTree> out;
  expand_bound(*recipe_, begin, end, out);
  return out;
}

void Template::expand_into(std::vector<TokenTree>& out, const Binding* begin, const Binding* end) const {
  expand_bound(*recipe_, begin, end, out);
}

TokenStream Template::expand_stream(const Binding* begin, const Binding* end) const {
  return expand_stream_bound(*recipe_, begin, end);
}
#endif

std::vector<TokenTree> StaticTemplate::expand(const Binding* begin, const Binding* end) const {
  std::vector<TokenTree> out;
  expand_bound(recipe(), begin, end, out);
  return out;
}

void StaticTemplate::expand_into(std::vector<TokenTree>& out, const Binding* begin, const Binding* end) const {
  expand_bound(recipe(), begin, end, out);
}

TokenStream StaticTemplate::expand_stream(const Binding* begin, const Binding* end) const {
  return expand_stream_bound(recipe(), begin, end);
}

}  // namespace zarn_derive::quote
