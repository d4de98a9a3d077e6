// The template builder: recipe from source text, tokens from recipe.
#include "quote/quote.hpp"

#include <cstring>

#include "host/bridge/bridge.hpp"
#include "host/client/client.hpp"
#include "host/local/local.hpp"
#include "host/panic.hpp"
#include "host/token/rules.hpp"
#include "quote/prepared.hpp"

namespace zarn_derive::quote {

// The recipe: its steps, texts and names and its plan, read in place from the
// prepared arrays or from the plan a lexed template owns, and the template's
// own tokens encoded once for the compiler-backed expansion.
struct Template::Recipe {
  using Step = prepared::Step;
  using Slice = prepared::Slice;
  using Piece = prepared::Piece;
  using Level = prepared::Level;

  const Step* steps;
  uint32_t step_count;
  uint32_t top_count;  // steps at the top level
  const char* chars;   // every text and name
  const Slice* text_slices;
  const Slice* name_slices;
  uint32_t text_count, name_count;
  const uint8_t* uses;  // per placeholder: how often the recipe uses it
  const Piece* pieces;
  const Level* levels;
  const uint8_t* top_texts;  // the texts of the top level's own tokens, each once
  uint32_t top_text_count;
  std::size_t id;  // this template's slot in each thread's interned texts
  client::EncodedTrees encoded;
#ifndef ZARN_ALWAYS_CONNECTED
  prepared::Plan* lexed;  // a lexed recipe's arrays, owned
#endif

  std::string_view text(uint32_t i) const { return slice(text_slices[i]); }
  std::string_view name(uint32_t i) const { return slice(name_slices[i]); }
  std::string_view slice(Slice s) const { return std::string_view(chars + s.begin, s.end - s.begin); }
};

namespace {

using Recipe = Template::Recipe;
using Step = prepared::Step;
using Slice = prepared::Slice;
using Piece = prepared::Piece;
using Level = prepared::Level;
using prepared::kGroup;
using prepared::kHole;
using prepared::kIdent;
using prepared::kLiteral;
using prepared::kPunct;
using prepared::kRawIdent;

// The step after `i` at the same level.
inline uint32_t next_step(const Step* steps, uint32_t i) { return steps[i].kind == kGroup ? steps[i].end : i + 1; }

// Whether a piece is a run of own tokens (else its step is a group or a hole).
inline bool is_run(const Step* steps, const Piece& piece) {
  return steps[piece.step].kind != kGroup && steps[piece.step].kind != kHole;
}

// Panics with `text`, `detail` and `end` one after another.
[[noreturn]] void panic_with(const char* text, std::string_view detail, const char* end) {
  std::string message = text;
  message.append(detail.data(), detail.size());
  message += end;
  panic(std::move(message));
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

using prepared::Plan;

// A step with every field zero.
Step blank_step(prepared::StepKind kind) {
  Step step{};
  step.kind = kind;
  return step;
}

// The id of `text` among `slices`, added to `plan.chars` when new. Recipes
// keep their text ids in a byte.
uint8_t slice_id(Plan& plan, std::vector<Slice>& slices, std::string_view text) {
  for (uint32_t i = 0; i < slices.size(); ++i) {
    const Slice s = slices[i];
    if (std::string_view(plan.chars).substr(s.begin, s.end - s.begin) == text) return static_cast<uint8_t>(i);
  }
  if (slices.size() > 0xff) panic("template with too many distinct texts");
  Slice s{};
  s.begin = static_cast<uint32_t>(plan.chars.size());
  plan.chars.append(text);
  s.end = static_cast<uint32_t>(plan.chars.size());
  slices.push_back(s);
  return static_cast<uint8_t>(slices.size() - 1);
}

// Converts lexed trees into steps. Punctuation takes the spacing of the
// conventions: the lexer tells which characters were written together, and
// such a run is split from the left into the longest operators.
void build_steps(const std::vector<TokenTree>& trees, Plan& plan) {
  std::vector<Step>& out = plan.steps;
  for (std::size_t i = 0; i < trees.size(); ++i) {
    const TokenTree& tree = trees[i];
    if (tree.is_punct() && tree.punct().as_char() == '$') {
      if (i + 1 == trees.size() || !trees[i + 1].is_ident() || trees[i + 1].ident().is_raw()) {
        panic("template placeholder `$` must be followed by a name");
      }
      Step step = blank_step(kHole);
      step.text = slice_id(plan, plan.names, trees[i + 1].ident().text());
      out.push_back(step);
      ++i;
      continue;
    }
    if (tree.is_punct() && tree.punct().as_char() == '\'') {
      Step step = blank_step(kPunct);
      step.code = '\'';
      step.more = static_cast<uint8_t>(Spacing::Joint);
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
          Step p = blank_step(kPunct);
          p.code = static_cast<uint8_t>(run[at + k]);
          p.more = static_cast<uint8_t>(k + 1 < length ? Spacing::Joint : Spacing::Alone);
          out.push_back(p);
        }
        at += length;
      }
      i = end - 1;
      continue;
    }
    Step step;
    if (tree.is_ident()) {
      const Ident& id = tree.ident();
      step = blank_step(id.is_raw() ? kRawIdent : kIdent);
      step.text = slice_id(plan, plan.texts, id.text());
    } else if (tree.is_literal()) {
      const Literal& lit = tree.literal();
      step = blank_step(kLiteral);
      step.code = static_cast<uint8_t>(lit.kind());
      step.more = lit.hashes();
      step.text = slice_id(plan, plan.texts, lit.text());
      step.has_suffix = lit.suffix_symbol().has_value() ? 1 : 0;
      if (step.has_suffix) step.suffix = slice_id(plan, plan.texts, lit.suffix());
    } else {
      const Group& g = tree.group();
      step = blank_step(kGroup);
      step.code = static_cast<uint8_t>(g.delimiter());
      const std::size_t at = out.size();
      out.push_back(step);
      build_steps(g.stream_ref().local_trees(), plan);
      if (out.size() > 0xffff) panic("template too large");
      out[at].end = static_cast<uint16_t>(out.size());
      continue;
    }
    out.push_back(step);
  }
}

// Adds the level of the steps from `begin` to `end` to the plan and returns
// its index: this level's pieces first, one per run of own tokens, group or
// placeholder, then its groups' levels. `trees` counts the own tokens planned
// so far, which is the order in which they are encoded.
uint16_t add_level(Plan& plan, uint32_t begin, uint32_t end, uint32_t& trees) {
  const uint16_t index = static_cast<uint16_t>(plan.levels.size());
  plan.levels.push_back(Level{});
  std::vector<Piece>& pieces = plan.pieces;
  const Step* steps = plan.steps.data();
  Level level{};
  level.first = static_cast<uint16_t>(pieces.size());
  for (uint32_t i = begin; i < end; i = next_step(steps, i)) {
    const Step& step = steps[i];
    if (step.kind == kGroup || step.kind == kHole) {
      Piece piece{};
      piece.step = static_cast<uint16_t>(i);
      if (step.kind == kGroup) {
        ++level.groups;
        ++level.fixed;
      }
      pieces.push_back(piece);
      continue;
    }
    ++level.fixed;
    if (pieces.size() == level.first || is_run(steps, pieces.back()) == false) {
      Piece piece{};
      piece.step = static_cast<uint16_t>(i);
      piece.first = static_cast<uint16_t>(trees);
      pieces.push_back(piece);
    }
    pieces.back().last = static_cast<uint16_t>(++trees);
  }
  level.end = static_cast<uint16_t>(pieces.size());
  for (uint32_t p = level.first; p < level.end; ++p) {
    const uint32_t at = pieces[p].step;
    if (steps[at].kind != kGroup) continue;
    const uint16_t inner = add_level(plan, at + 1, steps[at].end, trees);
    pieces[p].first = inner;
  }
  plan.levels[index] = level;
  return index;
}

// Marks each placeholder's last use in the order of the compiler-backed
// expansion: a group's inner groups first, then its own placeholders.
void mark_last_uses(const Step* steps, uint32_t begin, uint32_t end, uint32_t* last) {
  for (uint32_t i = begin; i < end; i = next_step(steps, i)) {
    if (steps[i].kind == kGroup) mark_last_uses(steps, i + 1, steps[i].end, last);
  }
  for (uint32_t i = begin; i < end; i = next_step(steps, i)) {
    if (steps[i].kind == kHole) last[steps[i].text] = i;
  }
}

// Adds `text` to the texts of the top level's own tokens, once.
void add_top(Plan& plan, uint8_t text) {
  for (uint8_t t : plan.top_texts) {
    if (t == text) return;
  }
  plan.top_texts.push_back(text);
}

// The recipe of `source` lexed, with its plan.
void plan_lexed(std::string_view source, Plan& plan) {
  std::vector<TokenTree> trees;
  try {
    trees = local::lex(source);
  } catch (const LexError& e) {
    panic_with("template does not lex: ", e.detail(), "");
  }
  build_steps(trees, plan);
  const uint32_t count = static_cast<uint32_t>(plan.steps.size());
  if (count > 0xffff) panic("template too large");
  Step* steps = plan.steps.data();
  plan.uses.assign(plan.names.size(), 0);
  for (uint32_t i = 0; i < count; ++i) {
    if (steps[i].kind != kHole) continue;
    if (plan.uses[steps[i].text] == 0xff) panic("template placeholder used too often");
    plan.uses[steps[i].text]++;
  }
  std::vector<uint32_t> last(plan.names.size(), 0);
  mark_last_uses(steps, 0, count, last.data());
  for (uint32_t k : last) steps[k].more = 1;
  uint32_t encoded = 0;
  add_level(plan, 0, count, encoded);
  for (uint32_t i = 0; i < count; i = next_step(steps, i)) {
    const Step& step = steps[i];
    ++plan.top_count;
    if (step.kind == kIdent || step.kind == kRawIdent || step.kind == kLiteral) add_top(plan, step.text);
    if (step.kind == kLiteral && step.has_suffix) add_top(plan, step.suffix);
  }
}
#endif

#ifdef ZARN_ALWAYS_CONNECTED
// Each prepared template's top-level texts as symbols of this thread's table,
// made again once the table has been emptied since: the compiler-backed
// expansion makes token values of the top level only. The symbols of a
// template's texts sit where its slices sit in the prepared slices, so that
// one constant-initialized array per thread, with nothing to destroy, holds
// them all.
constexpr std::size_t kPreparedCount = sizeof(prepared::kRecipes) / sizeof(prepared::kRecipes[0]);
struct InternedTexts {
  uint64_t epoch[kPreparedCount];
  bool made[kPreparedCount];
  Symbol symbols[sizeof(prepared::kSlices) / sizeof(prepared::kSlices[0])];
};
constinit thread_local InternedTexts INTERNED{};

const Symbol* interned(const Recipe& recipe, bool) {
  Symbol* symbols = INTERNED.symbols + (recipe.text_slices - prepared::kSlices);
  const uint64_t epoch = table_epoch();
  if (!INTERNED.made[recipe.id] || INTERNED.epoch[recipe.id] != epoch) {
    for (uint32_t k = 0; k < recipe.top_text_count; ++k) {
      const uint32_t i = recipe.top_texts[k];
      symbols[i] = Symbol::intern(recipe.text(i));
    }
    INTERNED.epoch[recipe.id] = epoch;
    INTERNED.made[recipe.id] = true;
  }
  return symbols;
}
#else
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
#endif

[[noreturn]] void no_value(std::string_view name) { panic_with("template placeholder `$", name, "` has no value"); }

// The fill of each placeholder; a placeholder without one panics. Room for a
// few placeholders is kept in place, so that most expansions allocate nothing
// for them, and every prepared template fits in it: the Cargo package's
// engine, whose templates are all prepared, has nothing to free.
class BoundFills {
 public:
  BoundFills(const Recipe& recipe, const Binding* begin, const Binding* end) {
    const std::size_t count = recipe.name_count;
#ifdef ZARN_ALWAYS_CONNECTED
    const Fill** fills = in_place_;
#else
    fills_ = count > kInPlace ? new const Fill*[count] : in_place_;
    const Fill** fills = fills_;
#endif
    for (std::size_t i = 0; i < count; ++i) fills[i] = nullptr;
    // Names compared by length first, read from the slices in place rather
    // than through `name`, which -Og leaves as a call: most pairs differ in length.
    for (const Binding* b = begin; b != end; ++b) {
      const std::size_t length = b->name.size();
      for (uint32_t i = 0; i < count; ++i) {
        const Slice s = recipe.name_slices[i];
        if (s.end - s.begin == length && std::memcmp(recipe.chars + s.begin, b->name.data(), length) == 0) {
          fills[i] = &b->fill;
          break;
        }
      }
    }
    for (uint32_t i = 0; i < count; ++i) {
      if (fills[i] == nullptr) {
#ifndef ZARN_ALWAYS_CONNECTED
        if (fills_ != in_place_) delete[] fills_;
#endif
        no_value(recipe.name(i));
      }
    }
  }
#ifdef ZARN_ALWAYS_CONNECTED
  const Fill* operator[](std::size_t i) const { return in_place_[i]; }
#else
  ~BoundFills() {
    if (fills_ != in_place_) delete[] fills_;
  }
  const Fill* operator[](std::size_t i) const { return fills_[i]; }
#endif
  BoundFills(const BoundFills&) = delete;
  BoundFills& operator=(const BoundFills&) = delete;

  static constexpr std::size_t kInPlace = 16;

 private:
  const Fill* in_place_[kInPlace];
#ifndef ZARN_ALWAYS_CONNECTED
  const Fill** fills_;
#endif
};

// The most placeholders of a prepared template.
constexpr uint32_t most_prepared_names() {
  uint32_t most = 0;
  for (const prepared::Recipe& r : prepared::kRecipes) {
    if (uint32_t(r.names_end - r.names) > most) most = r.names_end - r.names;
  }
  return most;
}
static_assert(most_prepared_names() <= BoundFills::kInPlace, "a prepared template's fills are bound in place");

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
    case kIdent:
    case kRawIdent:
      return Ident::from_symbol(symbols[step.text], step.kind == kRawIdent, span);
    case kPunct:
      return Punct::from_checked(static_cast<char>(step.code), static_cast<Spacing>(step.more), span);
    case kLiteral:
      break;
    default:
      panic("a template's group or hole is not a single token");
  }
  Maybe<Symbol> suffix;
  if (step.has_suffix) suffix = symbols[step.suffix];
  return Literal(static_cast<LitKind>(step.code), step.more, symbols[step.text], suffix, span);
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
        remaining_(recipe.name_count > BoundFills::kInPlace ? new uint8_t[recipe.name_count] : in_place_) {
    for (uint32_t i = 0; i < recipe.name_count; ++i) remaining_[i] = recipe.uses[i];
  }
  ~Expander() {
    if (remaining_ != in_place_) delete[] remaining_;
  }
  Expander(const Expander&) = delete;
  Expander& operator=(const Expander&) = delete;

  // Appends the steps from `begin` to `end`, one level.
  void emit(uint32_t begin, uint32_t end, std::vector<TokenTree>& out) {
    for (uint32_t i = begin; i < end; i = next_step(steps_, i)) {
      const Step& step = steps_[i];
      switch (step.kind) {
        case kIdent:
        case kRawIdent:
        case kPunct:
        case kLiteral:
          out.push_back(leaf(step, symbols_, call_site_));
          break;
        case kGroup: {
          std::vector<TokenTree> inner;
          inner.reserve(step.end - i - 1);
          emit(i + 1, step.end, inner);
          TokenStream stream;
          stream.extend(std::move(inner));
          out.push_back(TokenTree(Group(static_cast<Delimiter>(step.code), std::move(stream), call_site_)));
          break;
        }
        case kHole:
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
  // Uses left per placeholder, in place for as many placeholders as the
  // fills keep in place.
  uint8_t in_place_[BoundFills::kInPlace];
  uint8_t* remaining_;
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
      if (steps[pieces[p].step].kind == kGroup) held_.push(stream(pieces[p].first));
    }
    std::size_t count = level.fixed;
    for (uint32_t p = level.first; p < level.end; ++p) {
      if (steps[pieces[p].step].kind != kHole) continue;
      const Step& step = steps[pieces[p].step];
      const Fill& fill = *fills_[step.text];
      fill.take_streams(held_, step.more != 0);
      count += fill.tree_count();
    }
    if (count == 0) return 0;
    client::TreesRequest request(count);
    std::size_t group_at = mark;
    std::size_t fill_at = mark + level.groups;
    for (uint32_t p = level.first; p < level.end; ++p) {
      const Piece& piece = pieces[p];
      switch (steps[piece.step].kind) {
        default: {
          // The runs' trees are encoded one after another: a run's bytes end
          // where the tree before it ends.
          const PodArray<uint32_t>& ends = recipe_.encoded.span_ends();
          request.encoded(recipe_.encoded, piece.first == 0 ? 0 : ends[piece.first - 1], ends[piece.last - 1],
                          piece.first, piece.last, span_);
          break;
        }
        case kGroup:
          request.group(static_cast<Delimiter>(steps[piece.step].code), held_.at(group_at++), span_);
          break;
        case kHole:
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
      if (steps[pieces[p].step].kind == kGroup) held_.push(stream(pieces[p].first));
    }
    reserve_more(out, recipe_.top_count);
    std::size_t at = mark;
    const uint32_t end = recipe_.step_count;
    for (uint32_t i = 0; i < end; i = next_step(steps, i)) {
      const Step& step = steps[i];
      switch (step.kind) {
        case kIdent:
        case kRawIdent:
        case kPunct:
        case kLiteral:
          out.push_back(leaf(step, symbols, call_site_));
          break;
        case kGroup: {
          TokenTree group(
              Group(static_cast<Delimiter>(step.code), TokenStream::from_handle(held_.at(at)), call_site_));
          held_.forget_at(at++);
          out.push_back(std::move(group));
          break;
        }
        case kHole:
          fills_[step.text]->emit(out, call_site_, step.more != 0);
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

}  // namespace

namespace {

using Trees = std::vector<TokenTree>;
using Entries = std::vector<Trees>;

#ifndef ZARN_ALWAYS_CONNECTED
const Trees NO_TOKENS;
const Entries NO_ENTRIES;
#endif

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

#ifndef ZARN_ALWAYS_CONNECTED
// For tests and tools: the Cargo package's engine reads no fill back, and has
// no empty vectors to construct and destroy for it.
const std::vector<TokenTree>& Fill::tokens() const {
  return kind() == Kind::Tokens && data_ ? *static_cast<const Trees*>(data_) : NO_TOKENS;
}

const std::vector<std::vector<TokenTree>>& Fill::entries() const {
  return (kind() == Kind::Separated || kind() == Kind::Terminated) && data_ ? *static_cast<const Entries*>(data_)
                                                                           : NO_ENTRIES;
}

#endif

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

// Encodes the template's own tokens, run after run in the order of the
// pieces, which is the order in which the plan counted them.
void encode_runs(Recipe& r, uint32_t piece_count) {
  for (uint32_t p = 0; p < piece_count; ++p) {
    const Piece& piece = r.pieces[p];
    if (!is_run(r.steps, piece)) continue;
    for (uint32_t i = piece.step, k = piece.first; k < piece.last; ++i, ++k) {
      const Step& step = r.steps[i];
      switch (step.kind) {
        case kIdent:
        case kRawIdent:
          r.encoded.ident(r.text(step.text), step.kind == kRawIdent);
          break;
        case kPunct:
          r.encoded.punct(static_cast<char>(step.code), static_cast<Spacing>(step.more));
          break;
        default: {
          const std::string_view suffix = step.has_suffix ? r.text(step.suffix) : std::string_view();
          r.encoded.literal(static_cast<LitKind>(step.code), step.more, r.text(step.text),
                            step.has_suffix ? &suffix : nullptr);
          break;
        }
      }
    }
  }
}

// A new recipe of the prepared template `index`, read in place.
Recipe* prepared_recipe(uint32_t index) {
  const prepared::Recipe& p = prepared::kRecipes[index];
  Recipe* r = new Recipe{};
  r->steps = prepared::kSteps + p.steps;
  r->step_count = p.steps_end - p.steps;
  r->top_count = p.top_count;
  r->chars = prepared::kChars;
  r->text_slices = prepared::kSlices + p.texts;
  r->text_count = p.texts_end - p.texts;
  r->name_slices = prepared::kSlices + p.names;
  r->name_count = p.names_end - p.names;
  r->uses = prepared::kUses + p.uses;
  r->pieces = prepared::kPieces + p.pieces;
  r->levels = prepared::kLevels + p.levels;
  r->top_texts = prepared::kTopTexts + p.top_texts;
  r->top_text_count = p.top_texts_end - p.top_texts;
  r->id = index;
  encode_runs(*r, p.pieces_end - p.pieces);
  return r;
}

#ifndef ZARN_ALWAYS_CONNECTED
// A new recipe of `source` lexed, owning its plan; its slot in the interned
// texts follows the prepared templates' (taken atomically, the compiler's
// builtin: templates are made on any thread).
std::size_t NEXT_LEXED_ID = sizeof(prepared::kRecipes) / sizeof(prepared::kRecipes[0]);

Recipe* lexed_recipe(std::string_view source) {
  Plan* plan = new Plan;
  try {
    plan_lexed(source, *plan);
  } catch (...) {
    delete plan;
    throw;
  }
  Recipe* r = new Recipe{};
  r->lexed = plan;
  r->steps = plan->steps.data();
  r->step_count = static_cast<uint32_t>(plan->steps.size());
  r->top_count = plan->top_count;
  r->chars = plan->chars.data();
  r->text_slices = plan->texts.data();
  r->text_count = static_cast<uint32_t>(plan->texts.size());
  r->name_slices = plan->names.data();
  r->name_count = static_cast<uint32_t>(plan->names.size());
  r->uses = plan->uses.data();
  r->pieces = plan->pieces.data();
  r->levels = plan->levels.data();
  r->top_texts = plan->top_texts.data();
  r->top_text_count = static_cast<uint32_t>(plan->top_texts.size());
  r->id = __atomic_fetch_add(&NEXT_LEXED_ID, 1, __ATOMIC_SEQ_CST);
  encode_runs(*r, static_cast<uint32_t>(plan->pieces.size()));
  return r;
}

void delete_recipe(Recipe* r) {
  delete r->lexed;
  delete r;
}

// The recipe of `source`: its prepared one (`index`), or else lexed.
Recipe* make_recipe(uint32_t index, std::string_view source) {
  return index != prepared::kNotPrepared ? prepared_recipe(index) : lexed_recipe(source);
}
#else
void delete_recipe(Recipe* r) { delete r; }
#endif

}  // namespace

#ifndef ZARN_ALWAYS_CONNECTED
// The run-time templates serve the tests and tools; the Cargo package's engine
// uses StaticTemplate alone and leaves them out.
Template::Template(std::string_view source) : recipe_(make_recipe(prepared::index_of(source), source)) {}

Template::~Template() { delete_recipe(recipe_); }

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
#else
void template_not_prepared_ahead_of_time() { panic("template not prepared ahead of time"); }
#endif

const Template::Recipe& StaticTemplate::recipe() const {
  // The slot is read and set atomically (the compiler's builtins).
  Recipe* made = __atomic_load_n(&recipe_, __ATOMIC_ACQUIRE);
  if (made) return *made;
#ifdef ZARN_ALWAYS_CONNECTED
  made = prepared_recipe(prepared_);
#else
  made = make_recipe(prepared_, source_);
#endif
  Recipe* expected = nullptr;
  if (__atomic_compare_exchange_n(&recipe_, &expected, made, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
    return *made;
  }
  // Another thread made it first.
  delete_recipe(made);
  return *expected;
}

namespace {

void expand_bound(const Recipe& recipe, const Binding* begin, const Binding* end, std::vector<TokenTree>& out) {
  if (client::connected()) return DirectExpander(recipe, begin, end).trees(out);
#ifdef ZARN_ALWAYS_CONNECTED
  (void)out;
  panic(bridge::kOutside);
#else
  Expander ex(recipe, begin, end);
  reserve_more(out, recipe.top_count);
  ex.emit(0, recipe.step_count, out);
#endif
}

TokenStream expand_stream_bound(const Recipe& recipe, const Binding* begin, const Binding* end) {
  if (client::connected()) return TokenStream::from_handle(DirectExpander(recipe, begin, end).stream(0));
#ifdef ZARN_ALWAYS_CONNECTED
  panic(bridge::kOutside);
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
void lexed_plan(std::string_view source, prepared::Plan& out) { plan_lexed(source, out); }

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
