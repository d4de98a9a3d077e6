// Paths: plain, qualified, with angle-bracketed and parenthesized arguments.
#include "syntax/parse_support.hpp"

#include "host/panic.hpp"

namespace zarn_derive::syntax {

bool peek_single_eq(const Cursor& c, size_t n) {
  if (!c.peek_punct('=', n)) return false;
  return !c.peek_op("==", n) && !c.peek_op("=>", n);
}

bool peek_single_colon(const Cursor& c, size_t n) {
  return c.peek_punct(':', n) && !c.peek_op("::", n);
}

bool peek_path_start(const Cursor& c, size_t n) {
  if (c.peek_op("::", n) || c.peek_punct('<', n)) return true;
  const TokenTree* t = c.peek(n);
  return t && t->is_ident() && is_path_segment_word(c.peek_word_id(n));
}

bool at_cursor_end(const Cursor& c) { return c.eof(); }

bool peek_any(const Cursor& c, const Word* words, size_t count, size_t n) {
  const Word word = c.peek_word_id(n);
  for (size_t i = 0; i < count; ++i) {
    if (words[i] == word) return true;
  }
  return false;
}

void Build::push_back(const Node* node) { stack_->push(Child(node)); }

void push(Build& ch, NodePtr n) {
  if (n) ch.push_back(n);
}

void Build::push_back(const Ident& ident) { stack_->push(Child(ident)); }

void Build::push_back(const OpLeaf& op) { stack_->push(Child(op)); }

void Build::push_op(Cursor& c, std::string_view op) { stack_->push(Child(c.expect_op(op))); }

void Build::push_op(Cursor& c, char op) {
  // `c.expect_op` for one character: the punctuation token, then its span.
  const std::string_view text(&op, 1);
  if (!c.peek_punct(op)) c.error_expected_token(text);
  const Span span = c.next_span();
  stack_->push(Child(OpLeaf(text, &span, 1)));
}

void Build::push_ident(Cursor& c) { stack_->push(Child(c.next_ident())); }

void Build::push_keyword(Cursor& c, Word word) { stack_->push(Child(c.expect_keyword(word))); }

void Build::push_raw(Cursor& c) { stack_->push(c.next_raw()); }

void Build::push_lifetime(Cursor& c) { stack_->push(Child(c.expect_lifetime())); }

bool Build::eat_keyword(Cursor& c, Word word) {
  if (!c.peek_keyword(word)) return false;
  stack_->push(Child(c.next_ident()));
  return true;
}

NodePtr Build::make(NodeKind kind) { return make_group(kind, nullptr); }

NodePtr Build::make_group(NodeKind kind, const GroupInfo& group) { return make_group(kind, &group); }

NodePtr Build::make_group(NodeKind kind, const GroupInfo* group) {
  // A node made below another's children would take or lose some of them.
  if (stack_->size() < base_) panic("syntax tree children popped out of order");
  NodePtr n = make_node(kind, group, stack_->data() + base_, size());
  unwind_to(*stack_, base_);
  return n;
}


namespace {

// One list loop for both kinds of entry: `until` when set, else `entry`.
void comma_list(Cursor& c, Build& out, const ListEnd& end, ListEntry entry, ListEntryUntil until, int arg) {
  while (!end.at(c)) {
    if (until != nullptr) {
      if (!until(c, out, arg)) return;
    } else {
      out.push_back(entry(c, arg));
    }
    if (end.at(c)) return;
    if (!c.peek_punct(',')) {
      if (end.expected.empty()) return;
      c.error_expected(end.expected);
    }
    out.push_op(c, ',');
  }
}

NodePtr group_list(Cursor& c, Delimiter delimiter, NodeKind kind, const ListEnd& end, ListEntry entry,
                   ListEntryUntil until, int arg) {
  GroupInfo info;
  Cursor inner = c.enter_group(delimiter, info);
  Build ch(c);
  comma_list(inner, ch, end, entry, until, arg);
  inner.finish();
  return ch.make_group(kind, info);
}

}  // namespace

void parse_comma_list(Cursor& c, Build& out, const ListEnd& end, ListEntry entry, int arg) {
  comma_list(c, out, end, entry, nullptr, arg);
}

void parse_comma_list(Cursor& c, Build& out, const ListEnd& end, ListEntryUntil entry, int arg) {
  comma_list(c, out, end, nullptr, entry, arg);
}

NodePtr parse_group_list(Cursor& c, Delimiter delimiter, NodeKind kind, const ListEnd& end, ListEntry entry,
                         int arg) {
  return group_list(c, delimiter, kind, end, entry, nullptr, arg);
}

NodePtr parse_group_list(Cursor& c, Delimiter delimiter, NodeKind kind, const ListEnd& end,
                         ListEntryUntil entry, int arg) {
  return group_list(c, delimiter, kind, end, nullptr, entry, arg);
}

NodePtr parse_in_invisible_group(Cursor& c, GroupInfo& info, GroupParse parse, int arg) {
  if (!c.peek_invisible_group()) return nullptr;
  enter_nesting(c);
  Cursor trial = c;
  // A group left with tokens is recorded only while none is: a trial can set
  // it, never change it.
  bool had_leftover = c.state().leftover.has_value();
  size_t mark = children_mark(c);
  // The depth with this level, which a failed parse inside leaves deeper.
  const int depth = c.state().depth;
  try {
    Cursor inner = trial.enter_invisible_group(info);
    NodePtr n = parse(inner, arg);
    if (n && inner.eof()) {
      c = std::move(trial);
      leave_level(c);
      return n;
    }
  } catch (const ParseError&) {
    c.state().depth = depth;
  }
  leave_level(c);
  unwind_to(c.state().children, mark);
  if (!had_leftover) c.state().leftover.reset();
  return nullptr;
}

NodePtr parse_invisible(Cursor& c, GroupParse parse, int arg) {
  GroupInfo info;
  NodePtr n = parse_in_invisible_group(c, info, parse, arg);
  return n ? with_invisible(*n, info) : nullptr;
}

bool at_closing_angle(const Cursor& c) { return c.peek_punct('>'); }

bool is_plain_type_path(const Node& node) {
  return node.kind == NodeKind::TypePath && node.find(NodeKind::QSelf) == nullptr;
}

bool is_binding_head(const Node& type) {
  if (type.kind != NodeKind::TypePath || type.children.size() != 1) return false;
  const Child& seg = type.children[0];
  if (!seg.is_node(NodeKind::PathSegment)) return false;
  const Node& s = *seg.node();
  if (!s.children[0].is_ident() || !is_plain_ident(s.children[0].ident())) return false;
  if (s.children.size() == 1) return true;
  return s.children.size() == 2 && s.children[1].is_node(NodeKind::AngleArgs);
}

namespace {

NodePtr type_in_group(Cursor& in, int) { return parse_type(in); }
NodePtr expr_in_group(Cursor& in, int) { return parse_expr(in); }

// A macro's type, expression, literal or block fragment as a generic
// argument (or a binding's value): a TypeGroup when the group holds a type,
// else a const argument holding an ExprGroup; null when the next tree is no
// invisible group or holds neither.
NodePtr parse_fragment_arg(Cursor& c) {
  if (!c.peek_invisible_group() || c.peek_lifetime()) return nullptr;
  GroupInfo info;
  if (NodePtr t = parse_in_invisible_group(c, info, type_in_group)) {
    return make_group_node(NodeKind::TypeGroup, info, {Child(t)});
  }
  if (NodePtr e = parse_in_invisible_group(c, info, expr_in_group)) {
    return make_node_of(NodeKind::ConstArg, make_group_node(NodeKind::ExprGroup, info, {Child(e)}));
  }
  return nullptr;
}

// One generic argument: a lifetime, a const argument, a binding, a
// constraint or a type. A bare identifier is a type path (it may name a
// const; nothing here can tell).
Child parse_generic_arg(Cursor& c, int) {
  if (c.peek_lifetime()) return c.expect_lifetime();
  if (NodePtr fragment = parse_fragment_arg(c)) return fragment;
  Build children(c);
  bool eq = false;
  NodePtr value;
  if (c.peek_group(Delimiter::Brace) || c.peek_literal() || (c.peek_punct('-') && c.peek_literal(1)) ||
      c.peek_keyword(Word::kTrue) || c.peek_keyword(Word::kFalse)) {
    goto const_arg;
  }
  {
    NodePtr type = parse_type(c);
    eq = peek_single_eq(c);
    bool colon = peek_single_colon(c);
    if ((!eq && !colon) || !is_binding_head(*type)) return type;

    // `Name<...> = T` or `Name<...>: Bounds`: the segment's parts become the
    // binding's head.
    for (const Child& part : type->children[0].node()->children) children.push_back(part);
    if (!eq) {
      children.push_op(c, ':');
      children.push_back(parse_bounds(c));
      return children.make(NodeKind::AssocConstraint);
    }
    children.push_op(c, '=');
    if (NodePtr fragment = parse_fragment_arg(c)) {
      value = fragment;
    } else if (can_begin_type(c)) {
      value = parse_type(c);
    } else {
      goto const_arg;
    }
    goto binding;
  }
const_arg:
  // A block or a literal.
  value = make_node_of(NodeKind::ConstArg, c.peek_group(Delimiter::Brace) ? parse_block(c) : parse_literal_expr(c));
  if (!eq) return value;
binding:
  children.push_back(value);
  return children.make(NodeKind::AssocBinding);
}

// `(A, B) -> R` after a path segment's identifier.
NodePtr parse_paren_args(Cursor& c) {
  GroupInfo info;
  Cursor inner = c.enter_group(Delimiter::Parenthesis, info);
  Build inputs(c);
  if (inner.peek_op("..") && inner.peek(2) == nullptr) {
    // `method(..)`: return type notation.
    inputs.push_op(inner, "..");
  }
  parse_comma_list(inner, inputs, kGroupList, type_entry);
  inner.finish();
  NodePtr group = inputs.make_group(NodeKind::ParenInputs, info);
  Build children(c);
  children.push_back(group);
  if (c.peek_op("->")) {
    children.push_op(c, "->");
    children.push_back(parse_type(c, false));
  }
  return children.make(NodeKind::ParenArgs);
}

Ident expect_segment_ident(Cursor& c, PathStyle style) {
  const TokenTree* t = c.peek();
  if (!t || !t->is_ident() || (style != PathStyle::Mod && !is_path_segment_word(c.peek_word_id()))) {
    c.error_expected("identifier");
  }
  return c.next_ident();
}

NodePtr parse_segment(Cursor& c, PathStyle style) {
  Build children(c);
  children.push_back(expect_segment_ident(c, style));
  if (style == PathStyle::Type) {
    // `<=` after a type is a comparison (`x as u32 <= 3`), not arguments.
    if (c.peek_punct('<') && !c.peek_op("<=")) {
      children.push_back(parse_angle_args(c));
    } else if (c.peek_op("::") && c.peek_punct('<', 2)) {
      children.push_op(c, "::");
      children.push_back(parse_angle_args(c));
    } else if (c.peek_group(Delimiter::Parenthesis)) {
      children.push_back(parse_paren_args(c));
    }
  } else if (style == PathStyle::Expr) {
    if (c.peek_op("::") && c.peek_punct('<', 2)) {
      children.push_op(c, "::");
      children.push_back(parse_angle_args(c));
    }
  }
  return children.make(NodeKind::PathSegment);
}

// Segments separated by `::`, appended to `children`. In module style the
// path ends before a `::` that no identifier follows (`a::{b}`, `a::*`).
void parse_segments(Cursor& c, PathStyle style, Build& children) {
  children.push_back(parse_segment(c, style));
  while (c.peek_op("::")) {
    if (style == PathStyle::Mod && !c.peek_ident(2)) break;
    children.push_op(c, "::");
    children.push_back(parse_segment(c, style));
  }
}

// `<T as Trait>` or `<T>`.
NodePtr parse_qself(Cursor& c) {
  enter_nesting(c, Nesting::Within);
  Build children(c);
  children.push_op(c, '<');
  children.push_back(parse_type(c));
  if (auto as = c.eat_keyword(Word::kAs)) {
    children.push_back(*as);
    children.push_back(parse_path(c, PathStyle::Type));
  }
  children.push_op(c, '>');
  return children.make(NodeKind::QSelf);
}

NodePtr path_in_group(Cursor& in, int style) { return parse_path(in, static_cast<PathStyle>(style)); }

}  // namespace

NodePtr parse_angle_args(Cursor& c) {
  enter_nesting(c, Nesting::Within);
  Build children(c);
  children.push_op(c, '<');
  parse_comma_list(c, children, kAngleList, parse_generic_arg);
  children.push_op(c, '>');
  return children.make(NodeKind::AngleArgs);
}

NodePtr parse_path(Cursor& c, PathStyle style) {
  // A macro's path fragment: the path in its invisible group.
  if (c.peek_invisible_group()) {
    if (NodePtr p = parse_invisible(c, path_in_group, static_cast<int>(style))) return p;
  }
  Build children(c);
  if (c.peek_op("::")) children.push_op(c, "::");
  parse_segments(c, style, children);
  return children.make(NodeKind::Path);
}

NodePtr parse_qualified_path(Cursor& c, NodeKind kind, PathStyle style) {
  Build children(c);
  if (c.peek_punct('<')) {
    children.push_back(parse_qself(c));
    children.push_op(c, "::");
  } else if (c.peek_op("::")) {
    children.push_op(c, "::");
  }
  parse_segments(c, style, children);
  return children.make(kind);
}

NodePtr parse_expr_path(Cursor& c) {
  return parse_qualified_path(c, NodeKind::ExprPath, PathStyle::Expr);
}

}  // namespace zarn_derive::syntax
