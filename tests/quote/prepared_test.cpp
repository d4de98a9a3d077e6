// The prepared recipes: quote/prepared.hpp holds every template of the engine
// as lexing and planning its text gives it (quote/prepared_sources.hpp its
// text), and a template made from it expands as one lexed does.
// ZARN_UPDATE_RECIPES=1 writes the two files instead, after a template
// changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "quote/prepared.hpp"
#include "quote/quote.hpp"

namespace zarn_derive::quote {
namespace {

// The string literal (or adjacent literals) at `at` in `code`: plain ones with
// their escapes, raw ones with any delimiter. Empty `ok` when there is none.
std::string read_literals(const std::string& code, std::size_t at, bool& ok) {
  std::string out;
  ok = false;
  while (true) {
    while (at < code.size() && std::isspace(static_cast<unsigned char>(code[at]))) ++at;
    if (code.compare(at, 2, "R\"") == 0) {
      const std::size_t open = code.find('(', at);
      const std::string close = ")" + code.substr(at + 2, open - at - 2) + "\"";
      const std::size_t end = code.find(close, open);
      if (open == std::string::npos || end == std::string::npos) return out;
      out += code.substr(open + 1, end - open - 1);
      at = end + close.size();
    } else if (at < code.size() && code[at] == '"') {
      for (++at; at < code.size() && code[at] != '"'; ++at) {
        if (code[at] != '\\') {
          out += code[at];
          continue;
        }
        ++at;
        const char c = at < code.size() ? code[at] : '\0';
        if (c == 'n') {
          out += '\n';
        } else if (c == 't') {
          out += '\t';
        } else if (c == '"' || c == '\\' || c == '\'') {
          out += c;
        } else {
          ADD_FAILURE() << "an escape the reader does not know: \\" << c;
        }
      }
      ++at;
    } else {
      return out;
    }
    ok = true;
  }
}

// The text of every `Template NAME("...")` (`StaticTemplate NAME(...)`
// included) in the engine's sources, each once, files in name order. The generator writes every template today; the
// other folders are read too, since the Cargo package's engine cannot lex a
// template that is not prepared, wherever it is written.
std::vector<std::string> generator_templates() {
  std::vector<std::string> files;
  for (const char* folder : {"core", "syntax", "structure", "generator", "quote", "host"}) {
    const std::string dir = std::string(ZARN_SOURCE_DIR) + "/" + folder;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
      if (entry.path().extension() == ".cpp") files.push_back(entry.path().string());
    }
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> out;
  for (const std::string& file : files) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    const std::string code = text.str();
    const std::string key = "Template ";
    for (std::size_t at = code.find(key); at != std::string::npos; at = code.find(key, at + 1)) {
      std::size_t end = at + key.size();
      while (end < code.size() && (std::isalnum(static_cast<unsigned char>(code[end])) || code[end] == '_')) ++end;
      if (end == at + key.size() || end >= code.size() || code[end] != '(') continue;
      bool ok = false;
      std::string source = read_literals(code, end + 1, ok);
      EXPECT_TRUE(ok) << file << ": a template whose text is not a literal, at " << at;
      if (ok && std::find(out.begin(), out.end(), source) == out.end()) out.push_back(std::move(source));
    }
  }
  return out;
}

// `text` as the contents of a C++ string literal.
void append_escaped(std::string& out, const std::string& text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte >= 0x7f) {
      const char octal[] = {'\\', static_cast<char>('0' + ((byte >> 6) & 7)),
                            static_cast<char>('0' + ((byte >> 3) & 7)), static_cast<char>('0' + (byte & 7)), 0};
      out += octal;
    } else {
      out += c;
    }
  }
}

// Appends `fields` as one braced entry, `per_line` entries to a line.
template <std::size_t N>
void add_entry(std::string& out, const uint32_t (&fields)[N], uint32_t& count, uint32_t per_line) {
  out += count % per_line == 0 ? "    {" : " {";
  for (std::size_t i = 0; i < N; ++i) out += (i ? ", " : "") + std::to_string(fields[i]);
  out += "},";
  if (++count % per_line == 0) out += "\n";
}

// Appends `values` as a line of numbers.
void add_bytes(std::string& out, const std::vector<uint8_t>& values) {
  out += "    ";
  for (uint8_t v : values) out += std::to_string(v) + ", ";
  out.back() = '\n';
}

// The two generated files: quote/prepared.hpp and quote/prepared_sources.hpp.
struct PreparedFiles {
  std::string recipes, sources;
};

// The prepared files for `sources`, each lexed and planned: every text and
// name once in one block, and per template its steps, the slices of its
// texts, then of its names, its pieces, levels, use counts and top texts.
PreparedFiles prepared_files(const std::vector<std::string>& sources) {
  std::string chars, chars_lines = "    \"";
  std::vector<std::string> distinct;
  std::vector<uint32_t> distinct_at;
  std::size_t line = 0;
  std::string slices, steps, pieces, levels, uses, top_texts, recipes, texts_out;
  uint32_t slice_count = 0, step_count = 0, piece_count = 0, level_count = 0, use_count = 0, top_count = 0;
  const auto add_slice = [&](const std::string& text) {
    auto found = std::find(distinct.begin(), distinct.end(), text);
    uint32_t begin = 0;
    if (found != distinct.end()) {
      begin = distinct_at[static_cast<std::size_t>(found - distinct.begin())];
    } else {
      begin = static_cast<uint32_t>(chars.size());
      chars += text;
      distinct.push_back(text);
      distinct_at.push_back(begin);
      if (line > 0 && line + text.size() > 72) {
        chars_lines += "\"\n    \"";
        line = 0;
      }
      append_escaped(chars_lines, text);
      line += text.size();
    }
    slices += "{" + std::to_string(begin) + ", " + std::to_string(begin + text.size()) + "}, ";
    ++slice_count;
  };
  for (const std::string& source : sources) {
    EXPECT_EQ(source.find(")zarn\""), std::string::npos) << source;
    prepared::Plan plan;
    lexed_plan(source, plan);
    const uint32_t first_step = step_count, first_piece = piece_count, first_level = level_count;
    const uint32_t first_text = slice_count, first_use = use_count, first_top = top_count;
    slices += "    ";
    for (const prepared::Slice& s : plan.texts) add_slice(plan.chars.substr(s.begin, s.end - s.begin));
    const uint32_t first_name = slice_count;
    for (const prepared::Slice& s : plan.names) add_slice(plan.chars.substr(s.begin, s.end - s.begin));
    slices.back() = '\n';
    uint32_t n = 0;
    for (const prepared::Step& s : plan.steps) {
      const uint32_t fields[] = {s.kind, s.code, s.more, s.has_suffix, s.text, s.suffix, s.end};
      add_entry(steps, fields, n, 4);
    }
    if (n % 4 != 0) steps += "\n";
    step_count += n;
    n = 0;
    for (const prepared::Piece& p : plan.pieces) {
      const uint32_t fields[] = {p.step, p.first, p.last};
      add_entry(pieces, fields, n, 8);
    }
    if (n % 8 != 0) pieces += "\n";
    piece_count += n;
    n = 0;
    for (const prepared::Level& l : plan.levels) {
      const uint32_t fields[] = {l.first, l.end, l.fixed, l.groups};
      add_entry(levels, fields, n, 6);
    }
    if (n % 6 != 0) levels += "\n";
    level_count += n;
    if (!plan.uses.empty()) add_bytes(uses, plan.uses);
    use_count += static_cast<uint32_t>(plan.uses.size());
    if (!plan.top_texts.empty()) add_bytes(top_texts, plan.top_texts);
    top_count += static_cast<uint32_t>(plan.top_texts.size());
    const uint32_t fields[] = {first_step, step_count, first_text,  first_name, first_name, slice_count,
                               first_use,  first_piece, piece_count, first_level, level_count, first_top,
                               top_count,  plan.top_count};
    uint32_t one = 0;
    add_entry(recipes, fields, one, 1);
    texts_out += "    R\"zarn(" + source + ")zarn\",\n";
  }
  PreparedFiles files;
  files.recipes = R"(// The recipes of the engine's templates, prepared ahead of time in the form of
// quote/plan.hpp: a template whose text is in quote/prepared_sources.hpp is
// made from here without lexing or planning it. Written by
// tests/quote/prepared_test.cpp from the templates in the engine's sources,
// which fails when this file is no longer what lexing and planning them gives
// (ZARN_UPDATE_RECIPES=1 writes it again). Included by quote/quote.cpp only.
#pragma once

#include "quote/plan.hpp"

namespace zarn_derive::quote::prepared {

inline constexpr char kChars[] =
)" + chars_lines + "\";\n"
                  "inline constexpr Slice kSlices[] = {\n" + slices + "};\n"
                  "inline constexpr Step kSteps[] = {\n" + steps + "};\n"
                  "inline constexpr Piece kPieces[] = {\n" + pieces + "};\n"
                  "inline constexpr Level kLevels[] = {\n" + levels + "};\n"
                  "inline constexpr uint8_t kUses[] = {\n" + uses + "};\n"
                  "inline constexpr uint8_t kTopTexts[] = {\n" + top_texts + "};\n"
                  "// steps, texts, names, uses, pieces, levels, top texts; steps at the top level.\n"
                  "inline constexpr Recipe kRecipes[] = {\n" + recipes + "};\n"
                  "\n"
                  "}  // namespace zarn_derive::quote::prepared\n";
  files.sources = R"(// The texts of the prepared templates, in the order of quote/prepared.hpp's
// recipes: a StaticTemplate finds its recipe among them while it is
// constant-initialized, so that the texts themselves need not be kept. Written
// with quote/prepared.hpp by tests/quote/prepared_test.cpp.
#pragma once

#include <string_view>

namespace zarn_derive::quote::prepared {

inline constexpr std::string_view kSources[] = {
)" + texts_out + "};\n"
                  "\n"
                  "}  // namespace zarn_derive::quote::prepared\n";
  return files;
}

// Whether the file at `path` holds `expected`; writes it instead under
// ZARN_UPDATE_RECIPES=1.
void check_or_write(const std::string& name, const std::string& expected) {
  const std::string path = std::string(ZARN_SOURCE_DIR) + "/" + name;
  const char* update = std::getenv("ZARN_UPDATE_RECIPES");
  if (update && std::string(update) == "1") {
    std::ofstream(path) << expected;
    return;
  }
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  std::ostringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), expected) << name << " is stale: run this test with ZARN_UPDATE_RECIPES=1";
}

TEST(PreparedRecipes, EveryGeneratorTemplateAsLexingGivesIt) {
  const std::vector<std::string> sources = generator_templates();
  ASSERT_GE(sources.size(), 10u);
  const PreparedFiles expected = prepared_files(sources);
  check_or_write("quote/prepared.hpp", expected.recipes);
  check_or_write("quote/prepared_sources.hpp", expected.sources);
}

// One describing line per tree, groups opened.
void describe(const std::vector<TokenTree>& trees, std::string& out) {
  for (const TokenTree& t : trees) {
    if (t.is_group()) {
      out += "(" + std::to_string(static_cast<int>(t.group().delimiter())) + " ";
      describe(t.group().stream().trees(), out);
      out += ")";
    } else if (t.is_punct()) {
      out += t.punct().as_char();
      out += t.punct().spacing() == Spacing::Joint ? "J " : "A ";
    } else {
      out += t.to_string() + " ";
    }
  }
}

// A template made from its prepared recipe has the texts, names and tokens of
// the same text lexed (a trailing space keeps a text out of the table).
TEST(PreparedRecipes, ExpandAsTheLexedTemplate) {
  ASSERT_GE(std::size(prepared::kSources), 10u);
  ASSERT_EQ(std::size(prepared::kSources), std::size(prepared::kRecipes));
  for (std::string_view text : prepared::kSources) {
    const std::string source(text);
    const Template made(source);
    const Template lexed(source + " ");
    EXPECT_EQ(made.texts(), lexed.texts()) << source;
    ASSERT_EQ(made.placeholders(), lexed.placeholders()) << source;
    const std::vector<std::string> names = made.placeholders();
    std::vector<Ident> values;
    for (std::size_t i = 0; i < names.size(); ++i) values.emplace_back("v" + std::to_string(i), Span::call_site());
    const auto bindings = [&names, &values] {
      std::vector<Binding> out;
      for (std::size_t i = 0; i < names.size(); ++i) out.push_back({names[i], Fill::tree(values[i])});
      return out;
    };
    std::string a, b;
    describe(made.expand(bindings()), a);
    describe(lexed.expand(bindings()), b);
    EXPECT_EQ(a, b) << source;
    EXPECT_FALSE(a.empty()) << source;
  }
}

}  // namespace
}  // namespace zarn_derive::quote
