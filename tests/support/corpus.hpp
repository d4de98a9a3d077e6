// The installed crate sources as a test corpus: the Rust files below the
// registry directory, and a way to check them all on every core.
#pragma once

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zarn_derive::corpus {

inline constexpr const char* kRegistry = "/usr/share/cargo/registry";

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Every `.rs` file below `root`, sorted.
inline std::vector<std::filesystem::path> rust_files(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_regular_file() && entry.path().extension() == ".rs") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Unoptimised and sanitised builds of the slower checks take every fourth
// file, to stay quick.
#if defined(__OPTIMIZE__) && !defined(__SANITIZE_ADDRESS__)
inline constexpr std::size_t kStride = 1;
#else
inline constexpr std::size_t kStride = 4;
#endif

// Every `stride`-th of `files`, the first included.
inline std::vector<std::filesystem::path> every_nth(std::vector<std::filesystem::path> files, std::size_t stride) {
  if (stride <= 1) return files;
  std::vector<std::filesystem::path> some;
  for (std::size_t i = 0; i < files.size(); i += stride) some.push_back(std::move(files[i]));
  return some;
}

// Calls `check(i)` for every `i` below `count`, shared out over the cores.
// Files are independent (each thread has its own symbol table); `check` must
// write only what belongs to its index.
template <typename Check>
void check_in_parallel(std::size_t count, const Check& check) {
  std::size_t workers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 16);
  std::vector<std::thread> threads;
  for (std::size_t w = 0; w < workers; ++w) {
    threads.emplace_back([&check, count, workers, w] {
      for (std::size_t i = w; i < count; i += workers) check(i);
    });
  }
  for (auto& t : threads) t.join();
}

}  // namespace zarn_derive::corpus
