// Evaluating `cfg` predicates.
#include "tools/expand/cfg.hpp"

#include "host/local/local.hpp"
#include "tools/expand/tokens.hpp"

namespace zarn_derive::expand {
namespace {

// The string value of a plain string literal, as rustc compares it: the text
// between the quotes, for literals without escapes (the only ones option
// values and condition values use in practice); nothing for other literals.
std::optional<std::string> string_value(const TokenTree& t) {
  if (!t.is_literal() || !t.literal().suffix().empty()) return std::nullopt;
  const Literal& l = t.literal();
  if (l.kind() == LitKind::StrRaw) return std::string(l.text());
  if (l.kind() != LitKind::Str || l.text().find('\\') != std::string_view::npos) return std::nullopt;
  return std::string(l.text());
}

}  // namespace

bool CfgSet::add(std::string_view option) {
  Trees t;
  try {
    t = local::lex(option);
  } catch (const LexError&) {
    return false;
  }
  if (t.empty() || !t[0].is_ident() || t[0].ident().is_raw()) return false;
  std::string name(t[0].ident().text());
  std::optional<std::string> value;
  if (t.size() == 3 && t[1].is_punct('=')) {
    value = string_value(t[2]);
    if (!value) return false;
  } else if (t.size() != 1) {
    return false;
  }
  named_.insert(name);
  set_.insert({std::move(name), std::move(value)});
  return true;
}

Truth CfgSet::holds(const std::string& name, const std::optional<std::string>& value) const {
  if (set_.count({name, value})) return Truth::True;
  return closed_ || named_.count(name) ? Truth::False : Truth::Undecided;
}

namespace {

// A combinator whose operands are being evaluated.
struct Open {
  enum class Kind { Not, All, Any } kind;
  std::vector<Trees> operands;
  std::size_t next;  // the next operand to evaluate
  Truth result;      // of `all` or `any` so far
};

// The value of a predicate that is no combinator, or nothing after opening
// the combinator it is onto `open`.
std::optional<Truth> read(const Trees& p, const CfgSet& cfg, std::vector<Open>& open) {
  if (p.empty() || !p[0].is_ident()) return Truth::Undecided;
  const Ident& head = p[0].ident();
  if (p.size() == 1) {
    if (!head.is_raw() && head.text() == "true") return Truth::True;
    if (!head.is_raw() && head.text() == "false") return Truth::False;
    return cfg.holds(std::string(head.text()), std::nullopt);
  }
  if (p.size() == 3 && p[1].is_punct('=')) {
    std::optional<std::string> value = string_value(p[2]);
    if (!value) return Truth::Undecided;
    return cfg.holds(std::string(head.text()), value);
  }
  if (p.size() != 2 || head.is_raw() || !p[1].is_group() || p[1].group().delimiter() != Delimiter::Parenthesis) {
    return Truth::Undecided;
  }
  std::vector<Trees> args = comma_parts(p[1].group());
  if (head.text() == "not") {
    if (args.size() != 1) return Truth::Undecided;
    open.push_back(Open{Open::Kind::Not, std::move(args), 0, Truth::Undecided});
    return std::nullopt;
  }
  bool all = head.text() == "all";
  if (!all && head.text() != "any") return Truth::Undecided;
  open.push_back(Open{all ? Open::Kind::All : Open::Kind::Any, std::move(args), 0, all ? Truth::True : Truth::False});
  return std::nullopt;
}

}  // namespace

// Predicates nest as deep as the input likes: the open combinators are kept on
// a stack of their own.
Truth evaluate(const Trees& predicate, const CfgSet& cfg) {
  std::vector<Open> open;
  // Points into the operands of the innermost open combinator, whose list
  // stays where it is when `open` grows.
  const Trees* p = &predicate;
  for (;;) {
    std::optional<Truth> value = read(*p, cfg, open);
    // Hands the value up, and closes every combinator it decides or that has
    // no operand left.
    for (;;) {
      if (value) {
        if (open.empty()) return *value;
        Open& top = open.back();
        Truth t = *value;
        value.reset();
        if (top.kind == Open::Kind::Not) {
          value = t == Truth::Undecided ? t : t == Truth::True ? Truth::False : Truth::True;
          open.pop_back();
          continue;
        }
        // `all` is decided by a false operand, `any` by a true one.
        const Truth decisive = top.kind == Open::Kind::All ? Truth::False : Truth::True;
        if (t == decisive) {
          value = decisive;
          open.pop_back();
          continue;
        }
        if (t == Truth::Undecided) top.result = Truth::Undecided;
      }
      if (open.back().next < open.back().operands.size()) break;
      value = open.back().result;
      open.pop_back();
    }
    Open& top = open.back();
    p = &top.operands[top.next++];
  }
}

}  // namespace zarn_derive::expand
