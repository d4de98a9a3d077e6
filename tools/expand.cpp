// expand: prints what #[derive(Viradedi)] generates for the items of Rust
// source files.
//
//   expand [--raw] FILE...
//
// The impls go to standard output, formatted by rustfmt when it is on PATH
// (--raw: as the generator's tokens print). Errors go to standard error as
// file:line:column: message. Exit status: 0 when every derive succeeded, 1
// otherwise (unreadable file, lex error, refused item, panic), 2 for a usage
// error.
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "tools/expand/expand.hpp"

int main(int argc, char** argv) {
  zarn_derive::expand::Options options;
  std::vector<std::string> files;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (!options_done && arg == "--raw") {
      options.format = false;
    } else if (!options_done && arg == "--") {
      options_done = true;
    } else if (!options_done && (arg == "-h" || arg == "--help")) {
      std::cout << "usage: expand [--raw] FILE...\n"
                   "Prints the impls that #[derive(Viradedi)] generates for the items of each FILE.\n";
      return 0;
    } else if (!options_done && arg.size() > 1 && arg[0] == '-') {
      std::cerr << "expand: unknown option " << arg << "\nusage: expand [--raw] FILE...\n";
      return 2;
    } else {
      files.emplace_back(arg);
    }
  }
  if (files.empty()) {
    std::cerr << "usage: expand [--raw] FILE...\n";
    return 2;
  }
  int status = 0;
  for (const std::string& file : files) {
    int result = zarn_derive::expand::expand_file(file, options, std::cout, std::cerr);
    if (result > status) status = result;
  }
  return status;
}
