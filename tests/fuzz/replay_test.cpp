// The kept fuzz inputs, replayed without a fuzzer: the small corpus of each
// target (fuzz/corpus/<target>/) and every input a fuzzer found a fault with
// (fuzz/regressions/<target>/) must pass the target's check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/check.hpp"

namespace zarn_derive {
namespace {

namespace fs = std::filesystem;

using Check = std::string (*)(const uint8_t*, size_t);

std::vector<fs::path> inputs(const std::string& kind, const std::string& target) {
  std::vector<fs::path> files;
  fs::path dir = fs::path(ZARN_SOURCE_DIR) / "fuzz" / kind / target;
  if (!fs::is_directory(dir)) return files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

size_t replay(const std::string& kind, const std::string& target, Check check) {
  std::vector<fs::path> files = inputs(kind, target);
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(check(bytes.data(), bytes.size()), "") << file;
  }
  return files.size();
}

struct Target {
  const char* name;
  Check check;
};

const Target kTargets[] = {{"source", &fuzz::check_source}, {"bridge", &fuzz::check_bridge}};

TEST(FuzzReplay, TheKeptCorpusPassesEveryCheck) {
  for (const Target& t : kTargets) EXPECT_GT(replay("corpus", t.name, t.check), 0u) << t.name << ": no kept corpus";
}

TEST(FuzzReplay, EveryFoundFaultStaysFixed) {
  for (const Target& t : kTargets) replay("regressions", t.name, t.check);
}

}  // namespace
}  // namespace zarn_derive
