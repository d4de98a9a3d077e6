// The expand tool's run over one file: lex, find the derive sites, run the
// generator on each and print its impl or its errors.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>

#include "host/local/local.hpp"
#include "generator/lib.hpp"
#include "tools/expand/expand.hpp"

namespace zarn_derive::expand {
namespace {

// Expands one site; false when the derive refused the item or panicked. Impls
// after the first are set off by a blank line.
bool expand_site(std::string_view file, const DeriveSite& site, const Options& options, bool& printed_any,
                 std::ostream& out, std::ostream& err) {
  try {
    DeriveResult result = viradedi_derive_result(site.item);
    if (!result.ok()) {
      for (const ErrorEntry& e : result.error().entries()) {
        // Spans without a location are the call site: the derive's name.
        Span at = e.start.has_location() ? e.start : site.derive_name;
        err << location(file, at) << ": " << e.text << '\n';
      }
      return false;
    }
    std::string code = result.value().to_string();
    if (options.format) {
      if (std::optional<std::string> formatted = rustfmt(code)) code = std::move(*formatted);
    }
    if (code.empty() || code.back() != '\n') code += '\n';
    if (printed_any) out << '\n';
    printed_any = true;
    out << "// " << location(file, site.derive_name) << ": derive(Viradedi)";
    if (!site.name.empty()) out << " for " << site.name;
    out << '\n' << code;
    return true;
  } catch (const Panic& p) {
    err << file << ": panic: " << p.what() << '\n';
  } catch (const std::exception& e) {
    err << file << ": panic: " << e.what() << '\n';
  }
  return false;
}

}  // namespace

std::string location(std::string_view file, Span span) {
  std::string out(file);
  if (span.has_location()) {
    out += ':' + std::to_string(span.line()) + ':' + std::to_string(span.column() + 1);
  }
  return out;
}

int expand_source(std::string_view file, std::string_view text, const Options& options, std::ostream& out,
                  std::ostream& err) {
  std::vector<TokenTree> trees;
  std::vector<Finding> findings;
  try {
    trees = local::lex_file(text);
    findings = find_derives(trees, options.cfg);
  } catch (const LexError& e) {
    // The lexer counts columns from 0, messages from 1.
    err << file;
    if (e.has_position()) err << ':' << e.line() << ':' << e.column() + 1;
    err << ": " << e.reason() << '\n';
    return 1;
  } catch (const Panic& p) {
    err << file << ": panic: " << p.what() << '\n';
    return 1;
  } catch (const std::exception& e) {
    err << file << ": panic: " << e.what() << '\n';
    return 1;
  }

  bool ok = true;
  bool printed_any = false;
  for (const Finding& finding : findings) {
    if (finding.problem) {
      err << location(file, finding.problem->span) << ": " << finding.problem->message << '\n';
      ok = false;
      continue;
    }
    ok = expand_site(file, *finding.site, options, printed_any, out, err) && ok;
  }
  return ok ? 0 : 1;
}

int expand_file(const std::string& path, const Options& options, std::ostream& out, std::ostream& err) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    err << path << ": cannot read: " << std::strerror(errno) << '\n';
    return 1;
  }
  std::string text;
  char buffer[65536];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  int read_error = std::ferror(f) ? errno : 0;
  std::fclose(f);
  if (read_error != 0) {
    err << path << ": cannot read: " << std::strerror(read_error) << '\n';
    return 1;
  }
  return expand_source(path, text, options, out, err);
}

}  // namespace zarn_derive::expand
