// fuzz_seeds [--max N] OUT_DIR DIR...: writes the struct, enum and union
// definitions of the `.rs` files below each DIR into OUT_DIR, one file per
// distinct definition (named by a hash of its text), as seeds for the source
// fuzzer; with --max, an even sample of at most N of them. Prints the number
// of files written.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fuzz/check.hpp"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  size_t max = SIZE_MAX;
  int a = 1;
  if (a + 1 < argc && std::string_view(argv[a]) == "--max") {
    max = std::strtoull(argv[a + 1], nullptr, 10);
    a += 2;
  }
  if (argc - a < 2) {
    std::cerr << "usage: fuzz_seeds [--max N] OUT_DIR DIR...\n";
    return 2;
  }
  fs::path out = argv[a++];
  fs::create_directories(out);
  std::vector<fs::path> files;
  for (; a < argc; ++a) {
    if (!fs::is_directory(argv[a])) continue;
    for (const auto& entry : fs::recursive_directory_iterator(argv[a])) {
      if (entry.is_regular_file() && entry.path().extension() == ".rs") files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  // Files are independent (each thread has its own symbol table).
  std::vector<std::vector<std::string>> found(files.size());
  size_t workers = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
  std::vector<std::thread> threads;
  for (size_t w = 0; w < workers; ++w) {
    threads.emplace_back([&, w] {
      for (size_t i = w; i < files.size(); i += workers) {
        std::ifstream in(files[i], std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        found[i] = zarn_derive::fuzz::definitions_of(text.str());
      }
    });
  }
  for (auto& t : threads) t.join();
  std::map<size_t, const std::string*> distinct;
  for (const auto& list : found) {
    for (const std::string& d : list) distinct.emplace(std::hash<std::string>{}(d), &d);
  }
  size_t stride = max == 0 ? distinct.size() + 1 : std::max<size_t>(1, (distinct.size() + max - 1) / max);
  size_t written = 0, k = 0;
  for (const auto& [hash, text] : distinct) {
    if (k++ % stride != 0) continue;
    char name[32];
    std::snprintf(name, sizeof name, "%016zx.rs", hash);
    std::ofstream(out / name, std::ios::binary) << *text;
    ++written;
  }
  std::cout << written << "\n";
  return 0;
}
