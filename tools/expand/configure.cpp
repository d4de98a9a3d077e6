// Applying `cfg_attr` and `cfg` to a derive's input.
#include "tools/expand/configure.hpp"

#include <utility>

#include "host/local/local.hpp"
#include "syntax/parser.hpp"
#include "syntax/tree.hpp"
#include "tools/expand/tokens.hpp"

namespace zarn_derive::expand {
namespace {

using syntax::Node;
using syntax::NodeKind;
using syntax::NodePtr;

ConfigAttr config_attr(const TokenTree& hash, const Group& attribute) {
  return {hash.span(), local::print(trees_of(attribute))};
}

// Whether an attribute (the trees inside its brackets) adds what the derive
// reads: `cfg`, `cfg_attr`, an argument `prove_covariance_manually`, or the
// helper attribute with a `crate` option.
bool read_by_the_derive(const Trees& attribute) {
  if (!attribute.empty() && (attribute[0].is_ident("cfg") || attribute[0].is_ident("cfg_attr"))) return true;
  const std::string text = local::print(attribute);
  // The helper attribute's `crate = "..."` option names the runtime's path.
  if (!attribute.empty() && attribute[0].is_ident() && attribute[0].ident().text() == "zarn" &&
      text.find("crate") != std::string::npos) {
    return true;
  }
  return text.find("prove_covariance_manually") != std::string::npos;
}

// Appends the attribute `#[...]` to `run` as the compiler expands it: a
// `cfg_attr` whose condition holds becomes its attributes (nested ones too, in
// order, with a stack of those still to expand), one whose condition fails
// goes away, one whose condition is undecided stays as written. `cfg`
// attributes are evaluated into `run.cfg`.
void expand_attribute(const TokenTree& hash, const Group& outermost, const CfgSet& cfg, AttrRun& run) {
  std::vector<Group> pending{outermost};
  while (!pending.empty()) {
    Group attribute = std::move(pending.back());
    pending.pop_back();
    const Trees& inner = trees_of(attribute);
    bool is_cfg_attr = inner.size() == 2 && inner[0].is_ident("cfg_attr") && is_paren(inner[1]);
    if (!is_cfg_attr) {
      run.attrs.push_back(hash);
      run.attrs.push_back(attribute);
      if (is_cfg_attribute(attribute)) {
        Truth t = evaluate(trees_of(inner[1].group()), cfg);
        if (t == Truth::False) {
          run.cfg = Truth::False;
        } else if (t == Truth::Undecided) {
          if (run.cfg == Truth::True) run.cfg = Truth::Undecided;
          if (!run.undecided_cfg) run.undecided_cfg = config_attr(hash, attribute);
        }
      }
      continue;
    }
    std::vector<Trees> parts = comma_parts(inner[1].group());
    Truth holds = parts.empty() ? Truth::Undecided : evaluate(parts[0], cfg);
    if (holds == Truth::Undecided) {
      ConfigAttr at = config_attr(hash, attribute);
      if (!run.undecided_any) run.undecided_any = at;
      for (std::size_t k = 1; k < parts.size(); ++k) {
        if (!run.undecided_derive && derive_entry(Group(Delimiter::Bracket, TokenStream::from_trees(parts[k])))) {
          run.undecided_derive = at;
        }
        if (read_by_the_derive(parts[k]) && !run.undecided_cfg_attr) run.undecided_cfg_attr = at;
      }
      run.attrs.push_back(hash);
      run.attrs.push_back(attribute);
      continue;
    }
    if (holds == Truth::False) continue;
    // Last first, so that they come off the stack in order.
    for (std::size_t k = parts.size(); k-- > 1;) {
      Group g(Delimiter::Bracket, TokenStream::from_trees(parts[k]));
      g.set_spans(attribute.span_open(), attribute.span_close(), attribute.span());
      pending.push_back(std::move(g));
    }
  }
}

// The range [first, last) of the item's generic parameter list among its
// top-level trees (from `<` to its `>`), or an empty range.
std::pair<std::size_t, std::size_t> generics_range(const Trees& item, std::size_t i) {
  if (i < item.size() && item[i].is_ident("pub")) {
    ++i;
    if (i < item.size() && is_paren(item[i])) ++i;
  }
  i += 2;  // the keyword and the name
  if (i >= item.size() || !item[i].is_punct('<')) return {0, 0};
  int depth = 0;
  for (std::size_t k = i; k < item.size(); ++k) {
    if (item[k].is_punct('<')) ++depth;
    if (item[k].is_punct('>') && !(item[k - 1].is_punct('-') && item[k - 1].punct().spacing() == Spacing::Joint)) {
      if (--depth == 0) return {i, k + 1};
    }
  }
  return {0, 0};
}

// `cfg_attr` expanded in `trees` and in every group below them, macro bodies
// aside (the compiler leaves those as written). `generics` marks the range of
// top-level trees whose undecided `cfg_attr` is reported as well. Groups nest
// as deep as the input likes: the ones being rebuilt are kept on a stack.
struct Expander {
  const CfgSet& cfg;
  std::optional<ConfigAttr> undecided;
  bool has_cfg = false;

  Trees expand(const Trees& top, std::pair<std::size_t, std::size_t> generics = {0, 0}) {
    struct Open {
      const Trees* trees;
      std::size_t i;       // the next tree to read
      Trees out;           // what they expand to so far
      const Group* group;  // the group being rebuilt; null at the top
    };
    std::vector<Open> open;
    open.push_back(Open{&top, 0, {}, nullptr});
    open.back().out.reserve(top.size());
    for (;;) {
      Open& o = open.back();
      const Trees& trees = *o.trees;
      Trees& out = o.out;
      std::size_t i = o.i;
      if (i >= trees.size()) {
        if (open.size() == 1) return std::move(out);
        const Group& g = *o.group;
        Group copy(g.delimiter(), TokenStream::from_trees(std::move(out)));
        copy.set_spans(g.span_open(), g.span_close(), g.span());
        open.pop_back();
        open.back().out.emplace_back(std::move(copy));
        continue;
      }
      const TokenTree& t = trees[i];
      if (is_inner_attribute(trees, i)) {
        // Inner attributes stay as written.
        out.insert(out.end(), trees.begin() + static_cast<std::ptrdiff_t>(i),
                   trees.begin() + static_cast<std::ptrdiff_t>(i + 3));
        o.i = i + 3;
        continue;
      }
      if (is_outer_attribute(trees, i)) {
        AttrRun run;
        expand_attribute(t, trees[i + 1].group(), cfg, run);
        if (!undecided) {
          if (run.undecided_cfg_attr) undecided = run.undecided_cfg_attr;
          bool in_generics = open.size() == 1 && i >= generics.first && i < generics.second;
          if (in_generics && run.undecided_any) undecided = run.undecided_any;
        }
        for (std::size_t a = 0; a < run.attrs.size(); a += 2) {
          if (is_cfg_attribute(run.attrs[a + 1].group())) has_cfg = true;
        }
        out.insert(out.end(), run.attrs.begin(), run.attrs.end());
        o.i = i + 2;
        continue;
      }
      if (is_macro_bang(trees, i)) {
        // `name!` and its body (`macro_rules! name` and its body) as written.
        out.push_back(t);
        std::size_t j = i + 1;
        if (trees[i - 1].is_ident("macro_rules") && j < trees.size() && trees[j].is_ident()) out.push_back(trees[j++]);
        if (j < trees.size() && trees[j].is_group()) out.push_back(trees[j++]);
        o.i = j;
        continue;
      }
      o.i = i + 1;
      if (t.is_group()) {
        const Group& g = t.group();
        const Trees& contents = trees_of(g);
        // `o` and `out` may move when the stack grows.
        open.push_back(Open{&contents, 0, {}, &g});
        open.back().out.reserve(contents.size());
        continue;
      }
      out.push_back(t);
    }
  }
};

bool strippable(NodeKind kind) {
  switch (kind) {
    case NodeKind::Field:
    case NodeKind::Variant:
    case NodeKind::LifetimeParam:
    case NodeKind::TypeParam:
    case NodeKind::ConstParam:
    case NodeKind::StmtLet:
    case NodeKind::StmtExpr:
    case NodeKind::StmtMacro:
    case NodeKind::MatchArm:
    case NodeKind::FieldValue:
    case NodeKind::ClosureParam:
    case NodeKind::FnParam:
    case NodeKind::SelfParam:
    case NodeKind::PatField:
    case NodeKind::FnPtrParam:
    case NodeKind::ItemFn:
    case NodeKind::ItemImpl:
    case NodeKind::ItemTrait:
    case NodeKind::ItemTraitAlias:
    case NodeKind::ItemMod:
    case NodeKind::ItemUse:
    case NodeKind::ItemConst:
    case NodeKind::ItemStatic:
    case NodeKind::ItemType:
    case NodeKind::ItemExternCrate:
    case NodeKind::ItemForeignMod:
    case NodeKind::ItemStruct:
    case NodeKind::ItemEnum:
    case NodeKind::ItemUnion:
    case NodeKind::ItemMacro:
    case NodeKind::ItemMacroRules:
    case NodeKind::ItemRaw:
      return true;
    default:
      return false;
  }
}

// The compiler leaves the comma after a removed function parameter in place
// (`fn(#[cfg(any())] u8, u16)` reaches the derive as `fn(, u16)`).
bool keeps_its_comma(NodeKind kind) {
  return kind == NodeKind::FnParam || kind == NodeKind::FnPtrParam || kind == NodeKind::SelfParam;
}

// Removes, at any depth, the nodes whose `cfg` attributes fail, each with the
// comma that follows it in its list unless the compiler leaves that in place.
struct Stripper {
  const CfgSet& cfg;
  std::optional<ConfigAttr> undecided;
  bool changed = false;

  // The node's own `cfg` attributes together.
  Truth holds(const Node& node) {
    Truth result = Truth::True;
    for (const syntax::Child& c : node.children) {
      if (!c.is_node(NodeKind::Attribute)) break;
      Trees attr = syntax::to_tokens(*c.node()).trees();
      if (attr.size() != 2 || !is_bracket(attr[1]) || !is_cfg_attribute(attr[1].group())) continue;
      Truth t = evaluate(trees_of(trees_of(attr[1].group())[1].group()), cfg);
      if (t == Truth::False) return Truth::False;
      if (t == Truth::Undecided) {
        result = Truth::Undecided;
        if (!undecided) undecided = config_attr(attr[0], attr[1].group());
      }
    }
    return result;
  }

  // Depth first with a stack of the nodes being rebuilt: trees are as deep as
  // their input.
  NodePtr strip(const Node& root) {
    struct Open {
      const Node* node;
      std::size_t next;  // the next child to look at
      std::vector<syntax::Child> kids;
    };
    std::vector<Open> open;
    auto start = [&open](const Node& n) {
      open.push_back(Open{&n, 0, {}});
      open.back().kids.reserve(n.children.size());
    };
    start(root);
    for (;;) {
      Open& o = open.back();
      const Node& node = *o.node;
      if (o.next < node.children.size()) {
        std::size_t k = o.next++;
        const syntax::Child& c = node.children[k];
        if (!c.is_node() || !c.node()) {
          o.kids.push_back(c);
        } else if (strippable(c.node()->kind) && holds(*c.node()) == Truth::False) {
          changed = true;
          if (k + 1 < node.children.size() && node.children[k + 1].is_op(",") && !keeps_its_comma(c.node()->kind)) {
            ++o.next;
          }
        } else {
          start(*c.node());
        }
        continue;
      }
      NodePtr done = node.group ? syntax::make_group_node(node.kind, *node.group, std::move(o.kids))
                                : syntax::make_node(node.kind, std::move(o.kids));
      open.pop_back();
      if (open.empty()) return done;
      open.back().kids.emplace_back(std::move(done));
    }
  }
};

}  // namespace

bool is_cfg_attribute(const Group& attribute) {
  const Trees& inner = trees_of(attribute);
  return inner.size() == 2 && inner[0].is_ident("cfg") && is_paren(inner[1]);
}

AttrRun read_attributes(const Trees& written, const CfgSet& cfg) {
  AttrRun run;
  for (std::size_t a = 0; a + 1 < written.size(); a += 2) expand_attribute(written[a], written[a + 1].group(), cfg, run);
  return run;
}

Configured configure_item(Trees item, std::size_t attrs_end, const CfgSet& cfg) {
  Configured result;
  Expander expander{cfg, std::nullopt, false};
  Trees rest(item.begin() + static_cast<std::ptrdiff_t>(attrs_end), item.end());
  Trees expanded = expander.expand(rest, generics_range(rest, 0));
  item.erase(item.begin() + static_cast<std::ptrdiff_t>(attrs_end), item.end());
  item.insert(item.end(), expanded.begin(), expanded.end());
  result.undecided = expander.undecided;
  if (!expander.has_cfg || result.undecided) {
    result.item = std::move(item);
    return result;
  }
  // What a `cfg` is on is found by the parser; an item that does not parse is
  // left to the derive, which reports it.
  ParseResult<NodePtr> file = syntax::parse_file(TokenStream::from_trees(item));
  if (!file.ok()) {
    result.item = std::move(item);
    return result;
  }
  Stripper stripper{cfg, std::nullopt, false};
  NodePtr stripped = stripper.strip(*file.value());
  result.undecided = stripper.undecided;
  result.item = stripper.changed ? syntax::to_tokens(*stripped).trees() : std::move(item);
  return result;
}

}  // namespace zarn_derive::expand
