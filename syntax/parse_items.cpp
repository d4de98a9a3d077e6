// Nested items: functions, impls, traits, modules, uses, consts, statics,
// type aliases, extern crates and blocks, macro calls and `macro_rules!` kept
// raw; structs, enums and unions go to their own grammar
// (syntax/parse_data_types.cpp).
#include "syntax/parse_exprs_internal.hpp"

namespace zarn_derive::syntax {
namespace exprs {
namespace {

// Works on true arrays only: given a pointer, it would divide the pointer's size by the element's.
#define ZARN_COUNT(words) (sizeof(words) / sizeof((words)[0]))

// `extern` is left out because its ABI string may follow as a second token; peek_fn and parse_fn
// handle it on its own.
constexpr Word kFnQualifiers[] = {Word::kConst, Word::kAsync, Word::kUnsafe, Word::kSafe, Word::kDefault};
// Keywords that start an item wherever they stand.
constexpr Word kItemKeywords[] = {Word::kUse,  Word::kExtern, Word::kImpl, Word::kMod,
                                  Word::kType, Word::kStruct, Word::kEnum};
// What an item may go on with after `unsafe` or `safe` (besides a trait),
// and after `default`.
constexpr Word kAfterUnsafe[] = {Word::kImpl, Word::kExtern, Word::kMod, Word::kStatic};
// `default` is also an ordinary identifier in Rust, so peek_item_start takes it for an item only
// before one of these words. `default fn` is already covered by peek_fn.
constexpr Word kAfterDefault[] = {Word::kImpl, Word::kUnsafe, Word::kType, Word::kConst};

bool is_fn_qualifier(const Cursor& c, size_t n) { return peek_any(c, kFnQualifiers, ZARN_COUNT(kFnQualifiers), n); }

// `const`, `async`, `unsafe`, `safe`, `default` and `extern "abi"` in any
// order, then `fn`.
bool peek_fn(const Cursor& c) {
  // `n` is a lookahead offset; nothing is consumed. For `const unsafe extern "C" fn f` it passes 1
  // and 2, jumps to 4 because a literal follows `extern`, and finds `fn` there. For `const X: u8`
  // it stops at 1 and the answer is false.
  size_t n = 0;
  for (;;) {
    if (is_fn_qualifier(c, n)) {
      ++n;
    } else if (c.peek_keyword(Word::kExtern, n)) {
      n += c.peek_literal(n + 1) ? 2 : 1;
    } else {
      break;
    }
  }
  return c.peek_keyword(Word::kFn, n);
}

bool peek_name(const Cursor& c, size_t n) {
  const TokenTree* t = c.peek(n);
  if (t == nullptr || !t->is_ident()) return false;
  return is_path_segment_ident(t->ident());
}

bool peek_trait(const Cursor& c, size_t n) {
  // `auto` alone may be a plain name, so it counts only with `trait` behind it. A leading `unsafe`
  // is not looked at here; callers step over it by passing n = 1.
  return c.peek_keyword(Word::kTrait, n) || (c.peek_keyword(Word::kAuto, n) && c.peek_keyword(Word::kTrait, n + 1));
}

// `<` after `impl` starts generic parameters, not a qualified path.
bool peek_impl_generics(const Cursor& c) {
  if (!c.peek_punct('<')) return false;
  // None of these can follow the `<` of a qualified path: an empty list, an attribute, a lifetime
  // or `const`.
  if (c.peek_punct('>', 1) || c.peek_punct('#', 1) || c.peek_lifetime(1) || c.peek_keyword(Word::kConst, 1)) return true;
  if (!c.peek_ident(1)) return false;
  // After a first name the next token decides: `<T: A>` and `<T, U>` are parameters, `<T as A>::B`
  // is a path. The `::` test keeps `<a::B>::C` a path as well, while `<T>` is taken as parameters
  // whatever follows it.
  return c.peek_punct('>', 2) || c.peek_punct(',', 2) || c.peek_punct('=', 2) ||
         (c.peek_punct(':', 2) && !c.peek_op("::", 2));
}

// Items inside braces (module, impl, trait and extern block bodies).
NodePtr parse_item_group(Cursor& c, NodeKind kind) {
  if (!c.peek_group(Delimiter::Brace)) c.error_expected("`{`");
  GroupInfo info;
  Cursor in = c.enter_group(Delimiter::Brace, info);
  // A Build keeps its children on a stack shared with the builds around it and takes those above
  // its own base. Each nested item must therefore have made its node, popping its parts, before it
  // is pushed here.
  Build ch(c);
  parse_inner_attributes(in);
  while (!in.eof()) push(ch, parse_item(in));
  in.finish();
  return ch.make_group(kind, info);
}

bool peek_self_param(const Cursor& c) {
  // `self::` begins a path, as in a nameless parameter of type `self::Foo`, and is no receiver.
  auto self_at = [&](size_t n) { return c.peek_keyword(Word::kSelfValue, n) && !c.peek_op("::", n + 1); };
  if (self_at(0)) return true;
  if (c.peek_keyword(Word::kMut) && self_at(1)) return true;
  if (!c.peek_punct('&')) return false;
  // A lifetime takes two places, the quote and the name. In `&'a mut self` the `mut` is at 3 and
  // `self` at 4; in `&self` the `self` is at 1.
  size_t n = c.peek_lifetime(1) ? 3 : 1;
  if (c.peek_keyword(Word::kMut, n)) ++n;
  return self_at(n);
}

// Continues `ch`, which holds the parameter's attributes.
NodePtr parse_self_param(Cursor& c, Build& ch) {
  if (c.peek_punct('&')) {
    ch.push_op(c, '&');
    if (c.peek_lifetime()) push(ch, c.expect_lifetime());
  }
  ch.eat_keyword(c, Word::kMut);
  // Required without a test, because peek_self_param has already seen `self` behind the optional
  // parts.
  ch.push_keyword(c, Word::kSelfValue);
  if (c.peek_punct(':') && !c.peek_op("::")) {
    ch.push_op(c, ':');
    push(ch, parse_type(c, true));
  }
  return ch.make(NodeKind::SelfParam);
}

// A pattern and the `:` after it (stored at `colon`), or null.
NodePtr pattern_and_colon(Cursor& t, void* colon) {
  NodePtr p = parse_pattern_no_alt(t);
  // A type such as `u8` also reads as a pattern, so only the `:` after it tells the two apart. On
  // null the caller reads the same tokens again as a type, and `colon` is left unwritten.
  if (!t.peek_punct(':') || t.peek_op("::")) return nullptr;
  *static_cast<OpLeaf*>(colon) = t.expect_op(":");
  return p;
}

Child parse_fn_param(Cursor& c, int) {
  // Opened before the attributes are read, so that they lie above its base and become the
  // parameter's first children.
  Build ch(c);
  parse_outer_attributes(c);
  // Has to come before the pattern attempt, since `self: Box<Self>` also has the shape `pattern:
  // type`.
  if (peek_self_param(c)) return parse_self_param(c, ch);
  if (c.peek_op("...")) {
    ch.push_op(c, "...");
    return ch.make(NodeKind::FnParam);
  }
  // `pattern: type`; a parameter without a name (older trait methods, foreign
  // functions) is a type alone.
  OpLeaf colon;
  NodePtr pat = attempt(c, pattern_and_colon, &colon);
  if (pat) {
    ch.push_back(pat);
    ch.push_back(colon);
    // The named variadic form, `args: ...`; the nameless one has returned above.
    if (c.peek_op("...")) {
      ch.push_op(c, "...");
    } else {
      push(ch, parse_type(c, true));
    }
  } else {
    push(ch, parse_type(c, true));
  }
  return ch.make(NodeKind::FnParam);
}

NodePtr parse_fn_params(Cursor& c) {
  return parse_group_list(c, Delimiter::Parenthesis, NodeKind::FnParams,
                          kGroupListUntilGap, parse_fn_param);
}

void parse_fn(Cursor& c, Build& ch) {
  // The qualifiers sit on the same stack as the parts of `ch`, so they are made into one node
  // before `ch` gets anything more. The loop accepts the same words as peek_fn; a difference would
  // make the `fn` below fail.
  Build quals(c);
  for (;;) {
    if (is_fn_qualifier(c, 0)) {
      quals.push_ident(c);
    } else if (c.peek_keyword(Word::kExtern)) {
      quals.push_back(parse_abi(c));
    } else {
      break;
    }
  }
  if (!quals.empty()) ch.push_back(quals.make(NodeKind::FnQualifiers));
  ch.push_keyword(c, Word::kFn);
  ch.push_back(c.expect_ident("function name"));
  // `push` drops a null node, so an absent optional part leaves no child and the positions of
  // later children vary.
  push(ch, parse_generics(c));
  if (!c.peek_group(Delimiter::Parenthesis)) c.error_expected("`(`");
  push(ch, parse_fn_params(c));
  if (c.peek_op("->")) {
    ch.push_op(c, "->");
    push(ch, parse_type(c, true));
  }
  push(ch, parse_where_clause(c));
  // Trait methods and foreign functions may end here without a body.
  if (c.peek_punct(';')) {
    ch.push_op(c, ';');
  } else {
    if (!c.peek_group(Delimiter::Brace)) c.error_expected("`;` or `{`");
    push(ch, parse_block(c));
  }
}

void parse_impl(Cursor& c, Build& ch) {
  ch.eat_keyword(c, Word::kDefault);
  ch.eat_keyword(c, Word::kUnsafe);
  ch.push_keyword(c, Word::kImpl);
  // The lookahead leaves the `<` of `impl <T as A>::B {}` to parse_type.
  if (peek_impl_generics(c)) push(ch, parse_generics(c));
  ch.eat_keyword(c, Word::kConst);
  // `impl !Trait for T` is a negative impl; `impl ! {}` is one for the never type.
  if (c.peek_punct('!') && !c.peek_group(Delimiter::Brace, 1)) ch.push_op(c, '!');
  // Whether this is the trait or the implementing type shows only at a later `for`, so it is read
  // as a type first.
  NodePtr first = parse_type(c, true);
  if (auto kw = c.eat_keyword(Word::kFor)) {
    // What stood before `for` is the trait: a path, not a type.
    if (first->kind != NodeKind::TypePath || first->find(NodeKind::QSelf)) {
      parse_error_at(first_span(*first).value_or(kw->span()), "expected a trait path before `for`");
    }
    // The type path's children are reused under a Path node. That works because a type path
    // without a QSelf holds the same children a Path does: segments and `::`.
    ch.push_back(make_node(NodeKind::Path, first->children));
    ch.push_back(std::move(*kw));
    push(ch, parse_type(c, true));
  } else {
    ch.push_back(std::move(first));
  }
  push(ch, parse_where_clause(c));
  push(ch, parse_item_group(c, NodeKind::AssocItems));
}

// After `:` in a trait or an associated type: bounds, possibly none.
void parse_colon_bounds(Cursor& c, Build& ch) {
  if (!c.peek_punct(':') || c.peek_op("::")) return;
  ch.push_op(c, ':');
  // The colon is kept even when no bounds follow, as in `trait A: {}` or `type T: = u8;`. These
  // are the tokens that can come next in that case.
  if (c.peek_group(Delimiter::Brace) || c.peek_keyword(Word::kWhere) || c.peek_punct(';') ||
      (c.peek_punct('=') && !c.peek_op("=="))) {
    return;
  }
  push(ch, parse_bounds(c, true));
}

NodeKind parse_trait(Cursor& c, Build& ch) {
  ch.eat_keyword(c, Word::kUnsafe);
  ch.eat_keyword(c, Word::kAuto);
  ch.push_keyword(c, Word::kTrait);
  ch.push_back(c.expect_ident("trait name"));
  push(ch, parse_generics(c));
  // A trait and a trait alias share everything up to this point, so the kind is found here and
  // returned to the caller.
  if (c.peek_punct('=') && !c.peek_op("==")) {
    ch.push_op(c, '=');
    if (!c.peek_punct(';') && !c.peek_keyword(Word::kWhere)) push(ch, parse_bounds(c, true));
    push(ch, parse_where_clause(c));
    ch.push_op(c, ';');
    return NodeKind::ItemTraitAlias;
  }
  parse_colon_bounds(c, ch);
  push(ch, parse_where_clause(c));
  push(ch, parse_item_group(c, NodeKind::AssocItems));
  return NodeKind::ItemTrait;
}

// Declared ahead because a tree may hold a group, whose entries are trees again.
Child parse_use_tree(Cursor& c, int);

NodePtr parse_use_group(Cursor& c) {
  return parse_group_list(c, Delimiter::Brace, NodeKind::UseGroup,
                          kGroupListUntilGap, parse_use_tree);
}

Child parse_use_tree(Cursor& c, int) {
  // Counts a level for each tree, since groups such as `a::{b::{c}}` recurse.
  enter_nesting(c);
  Build ch(c);
  if (c.peek_op("::")) ch.push_op(c, "::");
  // Each turn reads one name and goes on only after a `::`. `a::b as c` takes `a` and `::` in the
  // first turn, then `b`, `as` and `c` in the second. A `*` or a group ends the tree at once, so
  // neither can be renamed.
  for (;;) {
    if (c.peek_punct('*')) {
      ch.push_op(c, '*');
      break;
    }
    if (c.peek_group(Delimiter::Brace)) {
      push(ch, parse_use_group(c));
      break;
    }
    ch.push_back(c.expect_ident("identifier"));
    if (c.peek_op("::")) {
      ch.push_op(c, "::");
      continue;
    }
    if (ch.eat_keyword(c, Word::kAs)) ch.push_back(c.expect_ident("identifier"));
    break;
  }
  NodePtr tree = ch.make(NodeKind::UseTree);
  // Every `break` above leads here. A thrown error skips it, and a catcher has to restore the
  // depth itself, as parse_in_invisible_group does.
  leave_level(c);
  return tree;
}

void parse_type_alias(Cursor& c, Build& ch) {
  ch.eat_keyword(c, Word::kDefault);
  ch.push_keyword(c, Word::kType);
  ch.push_back(c.expect_ident("type name"));
  push(ch, parse_generics(c));
  parse_colon_bounds(c, ch);
  // Where clauses are accepted both before the `=` and after the aliased type, so one alias may
  // hold two. Without an `=`, as for an associated type in a trait, only this place is tried.
  push(ch, parse_where_clause(c));
  if (c.peek_punct('=') && !c.peek_op("==")) {
    ch.push_op(c, '=');
    push(ch, parse_type(c, true));
    push(ch, parse_where_clause(c));
  }
  ch.push_op(c, ';');
}

void parse_const(Cursor& c, Build& ch) {
  ch.eat_keyword(c, Word::kDefault);
  ch.push_keyword(c, Word::kConst);
  ch.push_back(c.expect_ident("constant name"));
  push(ch, parse_generics(c));
  ch.push_op(c, ':');
  push(ch, parse_type(c, true));
  // A constant declared in a trait may have no value.
  if (c.peek_punct('=') && !c.peek_op("==")) {
    ch.push_op(c, '=');
    push(ch, parse_expr(c));
  }
  push(ch, parse_where_clause(c));
  ch.push_op(c, ';');
}

void parse_static(Cursor& c, Build& ch) {
  // Statics in extern blocks may carry one of these words; at most one is taken.
  if (c.peek_keyword(Word::kUnsafe) || c.peek_keyword(Word::kSafe)) ch.push_ident(c);
  ch.push_keyword(c, Word::kStatic);
  ch.eat_keyword(c, Word::kMut);
  ch.push_back(c.expect_ident("static name"));
  ch.push_op(c, ':');
  push(ch, parse_type(c, true));
  if (c.peek_punct('=') && !c.peek_op("==")) {
    ch.push_op(c, '=');
    push(ch, parse_expr(c));
  }
  ch.push_op(c, ';');
}

void parse_macro_item(Cursor& c, Build& ch) {
  NodePtr mac = parse_macro_call(c);
  // Asked before `mac` is moved into `ch`. A call in braces ends itself and its `;` is optional;
  // with parentheses or brackets the `;` is required.
  bool brace = is_brace_macro(*mac);
  ch.push_back(std::move(mac));
  if (brace) {
    if (c.peek_punct(';')) ch.push_op(c, ';');
  } else {
    ch.push_op(c, ';');
  }
}

void parse_macro_rules(Cursor& c, Build& ch) {
  ch.push_keyword(c, Word::kMacroRules);
  ch.push_op(c, '!');
  ch.push_back(c.expect_ident("macro name"));
  // Noted before push_raw takes the group, since the rule for the final `;` depends on the
  // delimiter.
  bool brace = c.peek_group(Delimiter::Brace);
  if (!brace && !c.peek_group(Delimiter::Parenthesis) && !c.peek_group(Delimiter::Bracket)) {
    c.error_expected("delimited token tree");
  }
  ch.push_raw(c);
  if (brace) {
    if (c.peek_punct(';')) ch.push_op(c, ';');
  } else {
    ch.push_op(c, ';');
  }
}

// `macro name(...) {...}` or `macro name {...}`, kept as written.
void parse_macro_definition(Cursor& c, Build& ch) {
  // Takes the `macro` word and the name unchecked: the caller's lookahead has seen both. The body
  // is tested before the last push_raw, which looks at no delimiter itself.
  ch.push_raw(c);
  ch.push_raw(c);
  if (c.peek_group(Delimiter::Parenthesis)) ch.push_raw(c);
  if (!c.peek_group(Delimiter::Brace)) c.error_expected("`{`");
  ch.push_raw(c);
}

}  // namespace

// Only looks ahead. A macro call such as `foo!()` gives false here, though parse_item_after_attrs
// can read one as an item.
bool peek_item_start(const Cursor& c) {
  if (c.peek_keyword(Word::kPub)) return true;
  if (c.peek_keyword(Word::kMacroRules) && c.peek_punct('!', 1) && c.peek_ident(2)) return true;
  // Must precede the tests for single words below, which return outright: `unsafe fn f()` would
  // come out false there, because `fn` is not in kAfterUnsafe.
  if (peek_fn(c)) return true;
  if (peek_any(c, kItemKeywords, ZARN_COUNT(kItemKeywords)) || peek_trait(c, 0)) return true;
  if (c.peek_keyword(Word::kStatic)) return peek_name(c, 1) || c.peek_keyword(Word::kMut, 1);
  // `const {` opens a block expression and gives false; `const _` is an item, so the underscore
  // has its own test.
  if (c.peek_keyword(Word::kConst)) return peek_name(c, 1) || c.peek_keyword(Word::kUnderscore, 1);
  // `union` is an ordinary identifier elsewhere, so `union = 3` must not count as an item.
  if (c.peek_keyword(Word::kUnion)) return peek_name(c, 1);
  if (c.peek_keyword(Word::kUnsafe) || c.peek_keyword(Word::kSafe)) {
    // Leaves `unsafe { ... }` to be read as a block expression.
    return peek_any(c, kAfterUnsafe, ZARN_COUNT(kAfterUnsafe), 1) || peek_trait(c, 1);
  }
  if (c.peek_keyword(Word::kDefault)) {
    return peek_any(c, kAfterDefault, ZARN_COUNT(kAfterDefault), 1);
  }
  return c.peek_keyword(Word::kMacro) && c.peek_ident(1);
}

NodePtr parse_item_after_attrs(Cursor& c, size_t base) {
  enter_nesting(c);
  // `base` was marked before the attributes were read, so this build starts out already holding
  // them.
  Build ch(c, base);
  // The default stands for the macro_rules branch, the one that makes its node here without
  // setting a kind.
  NodeKind kind = NodeKind::ItemMacroRules;
  NodePtr item;
  if (c.peek_keyword(Word::kMacroRules) && c.peek_punct('!', 1) && c.peek_ident(2)) {
    parse_macro_rules(c, ch);
  } else {
    NodePtr vis = parse_visibility(c);
    // Noted before `vis` is moved away; the macro call branch needs it.
    bool has_vis = vis != nullptr;
    push(ch, std::move(vis));
    // The word here and the one after an `unsafe` or `default`.
    const Word w = c.peek_word_id();
    const bool is_unsafe = w == Word::kUnsafe;
    // Steps over one `unsafe` or `default`, so `wn` is the deciding word: `mod` both for `mod m`
    // (n = 0) and for `unsafe mod m` (n = 1). `safe` is not stepped over, which is why the static
    // branch tests it separately.
    const size_t n = (is_unsafe || w == Word::kDefault) ? 1 : 0;
    const Word wn = c.peek_word_id(n);
    // Must be the first test: `const fn` also matches the constant branch through `wn`, and
    // `unsafe extern "C" fn` the extern block branch.
    if (peek_fn(c)) {
      parse_fn(c, ch);
      kind = NodeKind::ItemFn;
    } else if (wn == Word::kImpl || (n == 1 && c.peek_keyword(Word::kUnsafe, 1) && c.peek_keyword(Word::kImpl, 2))) {
      // In `default unsafe impl` the word at `wn` is `unsafe`, so the condition looks one word
      // further for that form.
      parse_impl(c, ch);
      kind = NodeKind::ItemImpl;
    } else if (peek_trait(c, is_unsafe ? 1 : 0)) {
      kind = parse_trait(c, ch);
    } else if (w == Word::kStatic || ((is_unsafe || w == Word::kSafe) && c.peek_keyword(Word::kStatic, 1))) {
      parse_static(c, ch);
      kind = NodeKind::ItemStatic;
    } else if (wn == Word::kConst) {
      parse_const(c, ch);
      kind = NodeKind::ItemConst;
    } else if (wn == Word::kType) {
      parse_type_alias(c, ch);
      kind = NodeKind::ItemType;
    } else if (wn == Word::kMod) {
      ch.eat_keyword(c, Word::kUnsafe);
      ch.push_keyword(c, Word::kMod);
      ch.push_back(c.expect_ident("module name"));
      if (c.peek_punct(';')) {
        ch.push_op(c, ';');
      } else {
        push(ch, parse_item_group(c, NodeKind::ModBody));
      }
      kind = NodeKind::ItemMod;
    } else if (w == Word::kUse) {
      ch.push_ident(c);
      ch.push_back(parse_use_tree(c, 0));
      ch.push_op(c, ';');
      kind = NodeKind::ItemUse;
    } else if (w == Word::kExtern && c.peek_keyword(Word::kCrate, 1)) {
      // `extern crate` is tested ahead of the extern block branch, whose check on `wn` it would
      // satisfy too.
      ch.push_ident(c);
      ch.push_ident(c);
      ch.push_back(c.expect_ident("crate name"));
      if (ch.eat_keyword(c, Word::kAs)) ch.push_back(c.expect_ident("identifier"));
      ch.push_op(c, ';');
      kind = NodeKind::ItemExternCrate;
    } else if (wn == Word::kExtern) {
      ch.eat_keyword(c, Word::kUnsafe);
      push(ch, parse_abi(c));
      push(ch, parse_item_group(c, NodeKind::ForeignItems));
      kind = NodeKind::ItemForeignMod;
    } else if (w == Word::kStruct || w == Word::kEnum || (w == Word::kUnion && peek_name(c, 1))) {
      // The data type grammar gets the base and so takes over the attributes and visibility
      // already on the stack. The jump skips `ch.make`, which would build a second node from the
      // same base.
      item = parse_data_type(c, ch.base());
      goto done;
    } else if (w == Word::kMacro && c.peek_ident(1)) {
      parse_macro_definition(c, ch);
      kind = NodeKind::ItemRaw;
    } else if (!has_vis && peek_macro_call(c)) {
      // Comes last and only without a visibility, so `pub foo!();` ends in the error below.
      parse_macro_item(c, ch);
      kind = NodeKind::ItemMacro;
    } else {
      c.error_expected("item");
    }
  }
  item = ch.make(kind);
done:
  // Both the normal path and the jump pass here, balancing the enter_nesting at the top.
  leave_level(c);
  return item;
}

}  // namespace exprs

NodePtr parse_item(Cursor& c) {
  // Marked before the attributes are read; a later mark would leave them outside the item's node.
  size_t base = children_mark(c);
  parse_outer_attributes(c);
  return exprs::parse_item_after_attrs(c, base);
}

}  // namespace zarn_derive::syntax

#undef ZARN_COUNT
