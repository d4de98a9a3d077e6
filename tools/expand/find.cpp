// Finding the derive sites of a file by looking at its token trees: an item is
// a run of outer attributes, an optional visibility, the keyword and its tokens
// up to the body. `cfg` and `cfg_attr` are applied on the way, as the compiler
// applies them before it runs a derive.
#include <cstddef>

#include "tools/expand/configure.hpp"
#include "tools/expand/expand.hpp"
#include "tools/expand/tokens.hpp"

namespace zarn_derive::expand {
namespace {

bool is_derive_attribute(const Group& attribute) {
  const Trees& inner = trees_of(attribute);
  return !inner.empty() && inner[0].is_ident("derive");
}

// The index past the end of the item whose keyword is at `i`: past the first
// `;` or brace group outside angle brackets.
std::size_t item_end(const Trees& trees, std::size_t i) {
  int angles = 0;
  for (; i < trees.size(); ++i) {
    const TokenTree& tree = trees[i];
    if (tree.is_punct('<')) {
      ++angles;
    } else if (tree.is_punct('>')) {
      bool arrow = i > 0 && trees[i - 1].is_punct('-') && trees[i - 1].punct().spacing() == Spacing::Joint;
      if (!arrow && angles > 0) --angles;
    } else if (angles == 0 && tree.is_punct(';')) {
      return i + 1;
    } else if (angles == 0 && tree.is_group() && tree.group().delimiter() == Delimiter::Brace) {
      return i + 1;
    }
  }
  return trees.size();
}

// Past a visibility (`pub`, `pub(...)`) at `i`.
std::size_t skip_visibility(const Trees& trees, std::size_t i) {
  if (i < trees.size() && trees[i].is_ident("pub")) {
    ++i;
    if (i < trees.size() && trees[i].is_group() && trees[i].group().delimiter() == Delimiter::Parenthesis) ++i;
  }
  return i;
}

bool is_item_keyword(const Trees& trees, std::size_t i) {
  if (i >= trees.size()) return false;
  if (trees[i].is_ident("struct") || trees[i].is_ident("enum")) return true;
  // `union` is a keyword only in front of the item's name.
  return trees[i].is_ident("union") && i + 1 < trees.size() && trees[i + 1].is_ident();
}

// Reports every derive of ours written in a macro's body: the compiler runs
// it on what the macro's expansions write, which the tool does not see.
void report_in_macro(const Trees& body, const std::string& where, std::vector<Finding>& found) {
  std::vector<std::pair<const Trees*, std::size_t>> stack{{&body, 0}};
  while (!stack.empty()) {
    const auto [trees, i] = stack.back();
    if (i >= trees->size()) {
      stack.pop_back();
      continue;
    }
    stack.back().second = i + 1;
    if (is_outer_attribute(*trees, i)) {
      stack.back().second = i + 2;
      if (std::optional<Span> name = derive_entry((*trees)[i + 1].group())) {
        found.push_back({std::nullopt, Diagnostic{*name, "derive(Viradedi) inside " + where +
                                                             " is not expanded: the compiler derives for what "
                                                             "the macro's expansions write"}});
      }
    } else if ((*trees)[i].is_group()) {
      stack.push_back({&trees_of((*trees)[i].group()), 0});
    }
  }
}

// "`cfg(...)` at line:column", for messages.
std::string condition_text(const ConfigAttr& attr) {
  std::string out = "`" + attr.text + "`";
  if (attr.span.has_location()) {
    out += " at " + std::to_string(attr.span.line()) + ":" + std::to_string(attr.span.column() + 1);
  }
  return out;
}

struct Frame {
  const Trees* trees;
  std::size_t i;
  std::size_t end;
  // The undecided condition that everything in this frame is under, if any.
  std::optional<ConfigAttr> condition;
};

class Scanner {
 public:
  Scanner(const CfgSet& cfg, std::vector<Finding>& found) : cfg_(cfg), found_(found) {}

  // Walks the trees in source order, into every group but attributes and
  // macro bodies. The walk keeps its own stack: nesting depth is the input's
  // choice.
  void run(const Trees& file) {
    enter(file, std::nullopt);
    while (!stack_.empty()) {
      Frame& frame = stack_.back();
      if (frame.i >= frame.end) {
        stack_.pop_back();
        continue;
      }
      step(stack_.size() - 1);
    }
  }

 private:
  // Pushes a frame over a group's trees, after its inner attributes; nothing
  // when an inner `cfg` removes the group's contents.
  void enter(const Trees& trees, std::optional<ConfigAttr> condition) {
    std::size_t i = 0;
    while (is_inner_attribute(trees, i)) {
      AttrRun run = read_attributes({trees[i], trees[i + 2]}, cfg_);
      if (run.cfg == Truth::False) return;
      if (run.cfg == Truth::Undecided && !condition) condition = run.undecided_cfg;
      i += 3;
    }
    stack_.push_back({&trees, i, trees.size(), std::move(condition)});
  }

  // One step of the frame at `index` (the stack may grow meanwhile).
  void step(std::size_t index) {
    const Trees& trees = *stack_[index].trees;
    const std::size_t i = stack_[index].i;
    if (is_outer_attribute(trees, i)) {
      stack_[index].i = take_attributed(index);
    } else if (is_macro_bang(trees, i)) {
      bool definition = trees[i - 1].is_ident("macro_rules");
      std::size_t j = i + 1;
      std::string where = "the invocation of `" + trees[i - 1].ident().to_string() + "!`";
      if (definition && j < trees.size() && trees[j].is_ident()) {
        where = "`macro_rules! " + trees[j].ident().to_string() + "`";
        ++j;
      }
      if (j < trees.size() && trees[j].is_group()) {
        report_in_macro(trees_of(trees[j].group()), where, found_);
        ++j;
      }
      stack_[index].i = j;
    } else {
      stack_[index].i = i + 1;
      if (trees[i].is_group()) enter(trees_of(trees[i].group()), stack_[index].condition);
    }
  }

  // Handles the outer attributes at the frame's position and what they are
  // on; returns the index past what it took.
  std::size_t take_attributed(std::size_t index) {
    const Trees& trees = *stack_[index].trees;
    std::size_t i = stack_[index].i;
    Trees written;
    while (is_outer_attribute(trees, i)) {
      written.push_back(trees[i]);
      written.push_back(trees[i + 1]);
      i += 2;
    }
    AttrRun run = read_attributes(written, cfg_);
    const std::size_t end = item_end(trees, i);
    if (run.cfg == Truth::False) return end;  // the compiler removes it

    std::optional<Span> derive_name;
    for (std::size_t a = 0; a < run.attrs.size() && !derive_name; a += 2) {
      derive_name = derive_entry(run.attrs[a + 1].group());
    }
    std::optional<ConfigAttr> condition = stack_[index].condition;
    if (!condition && run.cfg == Truth::Undecided) condition = run.undecided_cfg;
    if (!derive_name) {
      if (run.undecided_derive) {
        found_.push_back({std::nullopt, Diagnostic{run.undecided_derive->span,
                                                   "`cfg_attr` depends on the configuration: its derive is "
                                                   "not expanded"}});
      }
      if (condition && !stack_[index].condition) {
        // Whatever the attributes are on is there in some configurations only.
        stack_[index].i = end;
        stack_.push_back({&trees, i, end, condition});
        return end;
      }
      return i;
    }

    std::size_t keyword = skip_visibility(trees, i);
    if (!is_item_keyword(trees, keyword)) {
      found_.push_back(
          {std::nullopt, Diagnostic{*derive_name, "`derive` may only be applied to `struct`s, `enum`s and `union`s"}});
      return i;
    }
    if (!condition && run.undecided_cfg_attr) condition = run.undecided_cfg_attr;
    if (condition) {
      found_.push_back({std::nullopt, Diagnostic{*derive_name, "derive(Viradedi) is not expanded: whether the "
                                                               "compiler sees this item depends on the "
                                                               "configuration (" +
                                                                   condition_text(*condition) +
                                                                   "; --cfg decides it)"}});
      return end;
    }

    DeriveSite site;
    site.derive_name = *derive_name;
    if (keyword + 1 < trees.size() && trees[keyword + 1].is_ident()) {
      site.name = trees[keyword + 1].ident().to_string();
    }
    // The compiler hands the derive the item without its `cfg` attributes and
    // without the `derive` attributes up to the one that lists it; later ones
    // stay for their own turn.
    Trees item;
    bool past_ours = false;
    for (std::size_t a = 0; a < run.attrs.size(); a += 2) {
      const Group& attr = run.attrs[a + 1].group();
      if (is_cfg_attribute(attr)) continue;
      if (!past_ours && is_derive_attribute(attr)) {
        past_ours = derive_entry(attr).has_value();
        continue;
      }
      item.push_back(run.attrs[a]);
      item.push_back(run.attrs[a + 1]);
    }
    std::size_t attrs_end = item.size();
    item.insert(item.end(), trees.begin() + static_cast<std::ptrdiff_t>(i),
                trees.begin() + static_cast<std::ptrdiff_t>(end));
    Configured configured = configure_item(std::move(item), attrs_end, cfg_);
    if (configured.undecided) {
      found_.push_back({std::nullopt, Diagnostic{*derive_name, "derive(Viradedi) is not expanded: its input "
                                                               "depends on the configuration (" +
                                                                   condition_text(*configured.undecided) +
                                                                   "; --cfg decides it)"}});
      return end;
    }
    site.item = TokenStream::from_trees(std::move(configured.item));
    found_.push_back({std::move(site), std::nullopt});
    return end;
  }

  const CfgSet& cfg_;
  std::vector<Finding>& found_;
  std::vector<Frame> stack_;
};

}  // namespace

std::vector<Finding> find_derives(const std::vector<TokenTree>& file, const CfgSet& cfg) {
  std::vector<Finding> found;
  Scanner(cfg, found).run(file);
  return found;
}

}  // namespace zarn_derive::expand
