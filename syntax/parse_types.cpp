// Types and bounds.
#include "syntax/parse_support.hpp"

namespace zarn_derive::syntax {

namespace {

// `dyn` starts a trait object when a bound follows it; otherwise (before `<`,
// or alone: the edition-2015 identifier) it is a path. `dyn ::a::Tr` is a
// trait object, as in every later edition.
bool peek_dyn(const Cursor& c) {
  // Looks one token past `dyn` and consumes nothing. When this is false, parse_type goes on to
  // treat the word as a path.
  if (!c.peek_keyword(Word::kDyn)) return false;
  const TokenTree* t = c.peek(1);
  if (t == nullptr) return false;
  if (t->is_group()) {
    const Delimiter d = t->group().delimiter();
    // `dyn (Trait)` or `dyn [const] Trait`; a brace or an invisible group after `dyn` does not
    // make a trait object.
    return d == Delimiter::Parenthesis || d == Delimiter::Bracket;
  }
  if (t->is_punct()) {
    switch (t->punct().as_char()) {
      case '?':
      case '~': return true;
      case '\'': return c.peek_lifetime(1);
      // A single `:` means that `dyn` is itself a name, so only `::` counts.
      case ':': return c.peek_op("::", 1);
      default: return false;  // `<` among them: a path
    }
  }
  if (!t->is_ident()) return false;
  const Word w = c.peek_word_id(1);
  return w == Word::kFor || w == Word::kConst || w == Word::kAsync || w == Word::kUse || is_path_segment_word(w);
}

// Whether the next tokens can start a bound.
bool can_begin_bound(const Cursor& c) {
  const TokenTree* t = c.peek();
  if (t == nullptr) return false;
  if (t->is_group()) {
    // `(Trait)`, `[const] Trait`.
    const Delimiter d = t->group().delimiter();
    return d == Delimiter::Parenthesis || d == Delimiter::Bracket;
  }
  if (t->is_punct()) {
    switch (t->punct().as_char()) {
      case '?':
      case '~': return true;
      case '\'': return c.peek_lifetime();
      case ':': return c.peek_op("::");
      case '!': return !c.peek_op("!=");
      default: return false;
    }
  }
  if (!t->is_ident()) return false;
  const Word w = c.peek_word_id();
  if (w == Word::kFor || w == Word::kConst || w == Word::kAsync) return true;
  // `use` starts a bound only as `use<...>`, the same test parse_bound makes before it reads a
  // capture list.
  if (w == Word::kUse && c.peek_punct('<', 1)) return true;
  return is_path_segment_word(w);
}

Child captured_entry(Cursor& in, int) {
  if (in.peek_lifetime()) return in.expect_lifetime();
  return in.expect_ident("lifetime or identifier");
}

// `use<'a, T>`.
NodePtr parse_precise_capture(Cursor& c) {
  Build children(c);
  children.push_keyword(c, Word::kUse);
  children.push_op(c, '<');
  // The list stops in front of the `>`, which is then read here and kept as a child.
  parse_comma_list(c, children, kAngleList, captured_entry);
  children.push_op(c, '>');
  return children.make(NodeKind::PreciseCapture);
}

// The parts of a trait bound: an optional binder, the modifiers, the path.
void parse_trait_bound_parts(Cursor& c, Build& children) {
  // A binder may stand before the modifiers or after them, as in `for<'a> ?Tr` and `?for<'a> Tr`.
  // The second place is looked at only when a modifier was read.
  if (NodePtr binder = parse_for_binder(c)) children.push_back(std::move(binder));
  bool modifier = false;
  if (c.peek_group(Delimiter::Bracket)) {
    // `[const] Trait`: the conditional-const modifier, kept as written.
    children.push_raw(c);
    modifier = true;
  } else if (c.peek_punct('~') && c.peek_keyword(Word::kConst, 1)) {
    children.push_op(c, '~');
    children.push_ident(c);
    modifier = true;
  } else if (c.peek_keyword(Word::kConst)) {
    children.push_ident(c);
    modifier = true;
  }
  if (c.peek_keyword(Word::kAsync)) {
    children.push_ident(c);
    modifier = true;
  }
  if (c.peek_punct('?')) {
    children.push_op(c, '?');
    modifier = true;
  } else if (c.peek_punct('!')) {
    children.push_op(c, '!');
    modifier = true;
  }
  if (modifier) {
    if (NodePtr binder = parse_for_binder(c)) children.push_back(std::move(binder));
  }
  // `<` starts a path too, but a qualified path such as `<T as Tr>::X` names no trait, so it is
  // refused here.
  if (!peek_path_start(c) || c.peek_punct('<')) c.error_expected("trait");
  children.push_back(parse_path(c, PathStyle::Type));
}

// A bound is a lifetime, a `use<...>` capture or a trait bound. The parenthesized trait form takes
// a nesting level for its group and gives it back before the node is made.
NodePtr parse_bound(Cursor& c) {
  if (c.peek_lifetime()) return c.expect_lifetime();
  if (c.peek_keyword(Word::kUse) && c.peek_punct('<', 1)) return parse_precise_capture(c);
  if (c.peek_group(Delimiter::Parenthesis)) {
    enter_nesting(c);
    GroupInfo info;
    Cursor inner = c.enter_group(Delimiter::Parenthesis, info);
    Build children(c);
    parse_trait_bound_parts(inner, children);
    // Anything left over after the path inside the parentheses is an error.
    inner.finish();
    leave_level(c);
    return children.make_group(NodeKind::TraitBound, info);
  }
  Build children(c);
  parse_trait_bound_parts(c, children);
  return children.make(NodeKind::TraitBound);
}

// Continues the first bound in `children` with `+ bound...` into a Bounds
// node.
NodePtr finish_bounds(Cursor& c, Build& children, bool allow_plus) {
  // Without `allow_plus` the first bound stands alone and a `+` is left for the caller. The `+`
  // signs are kept as children, so `A + B +` gives a Bounds node of four.
  while (allow_plus && c.peek_punct('+') && !c.peek_op("+=")) {
    children.push_op(c, '+');
    if (!can_begin_bound(c)) break;  // a trailing `+`
    children.push_back(parse_bound(c));
  }
  return children.make(NodeKind::Bounds);
}

// A trait object whose children start at `base` (`dyn` when written, pushed
// by the caller), then its bounds from `first` on.
NodePtr trait_object(Cursor& c, size_t base, NodePtr first, bool allow_plus) {
  // Two runs share one stack: `object` starts at `base` and `bounds` on top of it. The bounds must
  // be made into a node, which pops them, before the object is. For `dyn A + B` the stack goes
  // from `dyn A + B` to `dyn Bounds`, and those two become the object's children.
  Build object(c, base);
  Build bounds(c);
  bounds.push_back(first);
  NodePtr all = finish_bounds(c, bounds, allow_plus);
  object.push_back(all);
  return object.make(NodeKind::TypeTraitObject);
}

// `(...)`: the unit type, a parenthesized type or a tuple.
NodePtr parse_paren_type(Cursor& c, bool allow_plus) {
  GroupInfo info;
  Cursor inner = c.enter_group(Delimiter::Parenthesis, info);
  Build children(c);
  // `()` is a tuple with no children; without this test parse_type would report a missing type.
  if (inner.eof()) {
    inner.finish();
    return make_group_node(NodeKind::TypeTuple, info, {});
  }
  children.push_back(parse_type(inner));
  // The comma after the first type decides: `(T)` is a parenthesized type and `(T,)` a tuple of
  // one.
  if (!inner.peek_punct(',')) {
    inner.finish();
    NodePtr paren = children.make_group(NodeKind::TypeParen, info);
    // `(Trait) + Send`: the parenthesized path is the first bound of a trait
    // object.
    const Node& in = *paren->children[0].node();
    // Only a plain path can be reread as a trait. After any other type, such as `(&T)`, the `+`
    // stays unread for the caller.
    if (allow_plus && c.peek_punct('+') && !c.peek_op("+=") && is_plain_type_path(in)) {
      NodePtr bound = make_group_node(NodeKind::TraitBound, info,
                                      {Child(with_kind(in, NodeKind::Path))});
      // The children of the parentheses are popped by now, so the mark is the current top and the
      // object starts with no `dyn`.
      return trait_object(c, children_mark(c), bound, true);
    }
    return paren;
  }
  children.push_op(inner, ',');
  // Reads the entries after the first comma; there may be none, as in `(T,)`.
  parse_comma_list(inner, children, kGroupListUntilGap, type_entry);
  inner.finish();
  return children.make_group(NodeKind::TypeTuple, info);
}

// `[T]` or `[T; N]`.
NodePtr parse_bracket_type(Cursor& c) {
  GroupInfo info;
  Cursor inner = c.enter_group(Delimiter::Bracket, info);
  Build children(c);
  children.push_back(parse_type(inner));
  NodeKind kind = NodeKind::TypeSlice;
  // `;` turns the slice into an array, with the length read as a full expression.
  if (inner.peek_punct(';')) {
    kind = NodeKind::TypeArray;
    children.push_op(inner, ';');
    children.push_back(parse_expr(inner));
  }
  inner.finish();
  return children.make_group(kind, info);
}

// Reads `T`, `name: T`, `...` or `name: ...`, with attributes before any of them. The run is
// opened before the attributes so that they become the parameter's first children.
Child parse_fn_ptr_param(Cursor& c, int) {
  Build children(c);
  parse_outer_attributes(c);
  if (c.peek_op("...")) {
    children.push_op(c, "...");
    return children.make(NodeKind::FnPtrParam);
  }
  const TokenTree* t = c.peek();
  // A name counts only when a single `:` follows, so `a::B` is still read as a type. `_` has a
  // test of its own beside the plain words.
  if (t && t->is_ident() && (is_plain_word(c.peek_word_id()) || c.peek_keyword(Word::kUnderscore)) &&
      peek_single_colon(c, 1)) {
    children.push_ident(c);
    children.push_op(c, ':');
    if (c.peek_op("...")) {
      children.push_op(c, "...");
      return children.make(NodeKind::FnPtrParam);
    }
  }
  children.push_back(parse_type(c));
  return children.make(NodeKind::FnPtrParam);
}

// `[for<...>] [unsafe] [extern "abi"] fn(params) [-> R]`; the binder, if any,
// was read by the caller.
NodePtr parse_bare_fn(Cursor& c, NodePtr binder) {
  Build children(c);
  if (binder) children.push_back(std::move(binder));
  children.eat_keyword(c, Word::kUnsafe);
  if (c.peek_keyword(Word::kExtern)) children.push_back(parse_abi(c));
  children.push_keyword(c, Word::kFn);
  // A missing comma between parameters is reported at once, unlike in tuples, where it ends the
  // list and the group's leftover check finds it.
  children.push_back(parse_group_list(c, Delimiter::Parenthesis, NodeKind::FnPtrParams,
                                         kGroupList, parse_fn_ptr_param));
  if (c.peek_op("->")) {
    children.push_op(c, "->");
    // The return type takes no `+`, so in `fn() -> A + B` the `+ B` is left to whoever asked for
    // the type.
    children.push_back(parse_type(c, false));
  }
  return children.make(NodeKind::TypeBareFn);
}

// A path type, or what a path starts: a macro call, a bare trait object.
NodePtr parse_path_type(Cursor& c, bool allow_plus) {
  // The path is read first, and what follows decides whether it stays a type: `!` and a group make
  // it a macro call, `+` makes it the first bound of a trait object.
  NodePtr path = parse_qualified_path(c, NodeKind::TypePath, PathStyle::Type);
  bool plain = is_plain_type_path(*path);
  if (plain && c.peek_punct('!') && !c.peek_op("!=")) {
    const Node& last = *path->children.back().node();
    // One child means the last segment is a bare name. With generic arguments, as in `m<T>!`, the
    // path is not taken for a macro.
    if (last.children.size() == 1 &&
        (c.peek_group(Delimiter::Parenthesis, 1) || c.peek_group(Delimiter::Bracket, 1) ||
         c.peek_group(Delimiter::Brace, 1))) {
      Build call(c);
      call.push_back(with_kind(*path, NodeKind::Path));
      call.push_op(c, '!');
      // The macro's arguments are kept as one uninterpreted group, since only the macro knows
      // their grammar.
      call.push_raw(c);
      return make_node(NodeKind::TypeMacro,
                       {Child(call.make(NodeKind::MacroCall))});
    }
  }
  if (plain && allow_plus && c.peek_punct('+') && !c.peek_op("+=")) {
    // A bound holds a plain Path, so the type path is relabelled before it goes into the trait
    // object.
    NodePtr bound = make_node_of(NodeKind::TraitBound, with_kind(*path, NodeKind::Path));
    return trait_object(c, children_mark(c), bound, true);
  }
  return path;
}

}  // namespace

NodePtr parse_abi(Cursor& c) {
  Build children(c);
  children.push_keyword(c, Word::kExtern);
  // The ABI string is optional: `extern fn()` gives a node with the keyword alone.
  if (c.peek_literal()) children.push_back(c.expect_literal());
  return children.make(NodeKind::Abi);
}

// Chooses the form from the first token and leaves through one of three labels: `done` with a
// finished type, `object` with the first bound of a trait object in `first`, or `fail`. The
// nesting level taken at the start is given back at `done`, so a new case must not return
// directly.
NodePtr parse_type(Cursor& c, bool allow_plus) {
  enter_nesting(c);
  NodePtr type;
  // A trait object's children start here (`dyn` when written), then its
  // bounds from `first` on.
  const size_t base = children_mark(c);
  NodePtr first = nullptr;
  const TokenTree* t = c.peek();
  if (c.peek_invisible_group()) {
    GroupInfo info;
    Cursor inner = c.enter_invisible_group(info);
    // The group has to hold exactly one type. Unlike in patterns, there is no second try when it
    // does not.
    NodePtr in = parse_type(inner);
    inner.finish();
    type = make_group_node(NodeKind::TypeGroup, info, {Child(in)});
    goto done;
  }
  if (t == nullptr || t->is_literal()) goto fail;
  if (t->is_group()) {
    switch (t->group().delimiter()) {
      case Delimiter::Parenthesis: {
        type = parse_paren_type(c, allow_plus);
        goto done;
      }
      case Delimiter::Bracket: {
        type = parse_bracket_type(c);
        goto done;
      }
      default: goto fail;
    }
  }
  if (t->is_punct()) {
    switch (t->punct().as_char()) {
      case '!':
        type = make_node(NodeKind::TypeNever, {Child(c.expect_op("!"))});
        goto done;
      case '*': {
        Build children(c);
        children.push_op(c, '*');
        // `*T` is an error, as a raw pointer has to say `const` or `mut`.
        if (!c.peek_keyword(Word::kConst) && !c.peek_keyword(Word::kMut)) {
          c.error_expected("`const` or `mut`");
        }
        children.push_ident(c);
        // The pointee takes no `+`: `*const A + B` ends after `A`. References do the same.
        children.push_back(parse_type(c, false));
        type = children.make(NodeKind::TypePtr);
        goto done;
      }
      case '&': {
        // `&&T` arrives as two `&` tokens: two references.
        Build children(c);
        children.push_op(c, '&');
        if (c.peek_lifetime()) children.push_lifetime(c);
        children.eat_keyword(c, Word::kMut);
        children.push_back(parse_type(c, false));
        type = children.make(NodeKind::TypeRef);
        goto done;
      }
      case ':':
        if (!c.peek_op("::")) goto fail;
        [[fallthrough]];
      case '<':
        type = parse_path_type(c, allow_plus);
        goto done;
      case '\'':
        if (!c.peek_lifetime()) goto fail;
        [[fallthrough]];
      case '?':
      case '~':
        // A lifetime, `?` or `~` cannot start any other type, so this is a trait object written
        // without `dyn`, such as `'a + Tr`.
        first = parse_bound(c);
        goto object;
      default:
        goto fail;
    }
  }
  // Groups, literals and punctuation have all jumped away by now, so the token is an identifier. A
  // raw one skips the keyword cases and can only start a path.
  if (!t->ident().is_raw()) {
    const Word w = c.peek_word_id();
    if (w == Word::kUnderscore) {
      type = make_node(NodeKind::TypeInfer, {Child(c.next_ident())});
      goto done;
    }
    // Must be tested before the function pointer case below, which also claims `unsafe`.
    if (w == Word::kUnsafe && c.peek_punct('<', 1)) {
      // `unsafe<'a> T`, an unsafe binder: read for its extent, kept as written.
      Cursor::Mark mark = c.mark();
      c.bump();
      (void)parse_generics(c);
      (void)parse_type(c, allow_plus);
      Build raw(c);
      // The nodes parsed above only served to find where the type ends; the tokens since the mark
      // are stored in their place.
      for (TokenTree& t2 : c.raw_since(mark)) raw.push_back(RawLeaf{std::move(t2)});
      type = raw.make(NodeKind::TypeRaw);
      goto done;
    }
    if (w == Word::kFn || w == Word::kUnsafe || w == Word::kExtern) {
      type = parse_bare_fn(c, nullptr);
      goto done;
    }
    if (w == Word::kFor) {
      NodePtr binder = parse_for_binder(c);
      // The binder is already consumed, so it is handed on to whichever form follows: a function
      // pointer or a bound.
      if (c.peek_keyword(Word::kFn) || c.peek_keyword(Word::kUnsafe) || c.peek_keyword(Word::kExtern)) {
        type = parse_bare_fn(c, std::move(binder));
        goto done;
      }
      // `for<'a> Trait<'a>`: a bare trait object whose first bound has a binder.
      Build bound(c);
      bound.push_back(std::move(binder));
      parse_trait_bound_parts(c, bound);
      first = bound.make(NodeKind::TraitBound);
      goto object;
    }
    if (w == Word::kImpl) {
      Build children(c);
      children.push_ident(c);
      Build bounds(c);
      // At least one bound is required after `impl`; an empty list is an error here, unlike in
      // parse_bounds.
      bounds.push_back(parse_bound(c));
      children.push_back(finish_bounds(c, bounds, allow_plus));
      type = children.make(NodeKind::TypeImplTrait);
      goto done;
    }
    if (peek_dyn(c)) {
      // The temporary Build pops nothing when it goes away, so `dyn` stays on the stack at `base`,
      // where trait_object picks it up as the object's first child.
      Build(c).push_ident(c);
      first = parse_bound(c);
      goto object;
    }
  }
  // Also reached by `dyn` used as a plain name. Keywords that cannot be a path segment are
  // refused.
  if (!is_path_segment_word(c.peek_word_id())) goto fail;
  type = parse_path_type(c, allow_plus);
  goto done;
object:
  type = trait_object(c, base, first, allow_plus);
done:
  leave_level(c);
  return type;
fail:
  c.error_expected("type");
}

Child type_entry(Cursor& in, int) { return parse_type(in); }

// A lookahead for callers that may or may not have a type next; it consumes nothing and looks at
// two tokens at most for a keyword or a joined operator. A true result does not promise that
// parse_type succeeds: the inside of a group is not examined.
bool can_begin_type(const Cursor& c) {
  if (c.peek_invisible_group()) return true;
  const TokenTree* t = c.peek();
  if (t == nullptr) return false;
  if (t->is_group()) {
    Delimiter d = t->group().delimiter();
    return d == Delimiter::Parenthesis || d == Delimiter::Bracket;
  }
  if (t->is_punct()) {
    switch (t->punct().as_char()) {
      case '!': return !c.peek_op("!=");
      case '*':
      case '&':
      case '<':
      case '?':
        return true;
      // `~` needs `const` after it, as in `~const Tr`.
      case '~': return c.peek_keyword(Word::kConst, 1);
      case ':': return c.peek_op("::");
      case '\'': return c.peek_lifetime();
      default: return false;
    }
  }
  if (!t->is_ident()) return false;
  const Ident& id = t->ident();
  if (id.is_raw()) return true;
  switch (const Word w = c.peek_word_id()) {
    case Word::kUnderscore:
    case Word::kFn:
    case Word::kUnsafe:
    case Word::kExtern:
    case Word::kFor:
    case Word::kImpl:
    // Needs no peek_dyn here: as a trait object or as a path, `dyn` starts a type either way.
    case Word::kDyn:
      return true;
    default:
      return is_path_segment_word(w);
  }
}

NodePtr parse_bounds(Cursor& c, bool allow_plus) {
  enter_nesting(c, Nesting::Within);
  Build children(c);
  // An empty list is valid and gives a Bounds node without children, so `T:` with nothing after it
  // can be represented.
  if (!can_begin_bound(c)) return make_node(NodeKind::Bounds, {});
  children.push_back(parse_bound(c));
  return finish_bounds(c, children, allow_plus);
}

NodePtr parse_for_binder(Cursor& c) {
  // Returns null with nothing read unless `for` and `<` are both there, which lets callers try it
  // wherever a binder is optional.
  if (!c.peek_keyword(Word::kFor) || !c.peek_punct('<', 1)) return nullptr;
  Build children(c);
  children.push_ident(c);
  NodePtr generics = parse_generics(c);
  children.push_back(std::move(generics));
  return children.make(NodeKind::ForBinder);
}

}  // namespace zarn_derive::syntax
