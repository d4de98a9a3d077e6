// expand: prints what #[derive(Viradedi)] generates for the items of Rust
// source files.
//
//   expand [--raw] [--cfg OPTION]... [--cfg-only] FILE...
//
// The impls go to standard output, formatted by rustfmt when it is on PATH
// (--raw: as the generator's tokens print). `--cfg NAME` and
// `--cfg 'NAME="value"'` set configuration options as they do for rustc;
// --cfg-only makes them the whole configuration (every other name unset).
// Errors go to standard error as file:line:column: message. Exit status: 0
// when every derive was expanded, 1 otherwise (unreadable file, lex error,
// refused item, a derive not expanded, panic), 2 for a usage error.
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "tools/expand/expand.hpp"

namespace {

constexpr const char* kUsage = "usage: expand [--raw] [--cfg OPTION]... [--cfg-only] FILE...\n";

int usage_error(std::string_view problem) {
  std::cerr << "expand: " << problem << '\n' << kUsage;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  zarn_derive::expand::Options options;
  std::vector<std::string> files;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (options_done) {
      files.emplace_back(arg);
    } else if (arg == "--raw") {
      options.format = false;
    } else if (arg == "--cfg-only") {
      options.cfg.close();
    } else if (arg == "--cfg" || arg.substr(0, 6) == "--cfg=") {
      std::string_view option;
      if (arg == "--cfg") {
        if (i + 1 >= argc) return usage_error("--cfg needs NAME or NAME=\"value\"");
        option = argv[++i];
      } else {
        option = arg.substr(6);
      }
      if (!options.cfg.add(option)) {
        return usage_error("--cfg " + std::string(option) + ": expected NAME or NAME=\"value\"");
      }
    } else if (arg == "--") {
      options_done = true;
    } else if (arg == "-h" || arg == "--help") {
      std::cout << kUsage
                << "Prints the impls that #[derive(Viradedi)] generates for the items of each FILE.\n"
                   "--raw                        the generator's tokens, not formatted by rustfmt\n"
                   "--cfg NAME, --cfg NAME=\"v\"   a configuration option as rustc takes it\n"
                   "--cfg-only                   the --cfg options are the whole configuration\n";
      return 0;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return usage_error("unknown option " + std::string(arg));
    } else {
      files.emplace_back(arg);
    }
  }
  if (files.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  int status = 0;
  for (const std::string& file : files) {
    int result = zarn_derive::expand::expand_file(file, options, std::cout, std::cerr);
    if (result > status) status = result;
  }
  return status;
}
