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

struct Target {
  const char* name;
  Check check;
};

const Target kTargets[] = {{"source", &fuzz::check_source}, {"bridge", &fuzz::check_bridge}};

// Every entry of the folder, so that one the replay cannot read (a folder, a
// dangling link) shows as a missing replay instead of going unnoticed.
std::vector<fs::path> entries(const fs::path& dir) {
  std::vector<fs::path> all;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) all.push_back(entry.path());
  std::sort(all.begin(), all.end());
  return all;
}

// Runs every regular file of `dir` through `check`; gives how many it read
// whole and checked.
size_t replay(const fs::path& dir, Check check) {
  size_t replayed = 0;
  for (const fs::path& file : entries(dir)) {
    if (!fs::is_regular_file(file)) continue;
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.is_open() || bytes.size() != fs::file_size(file)) {
      ADD_FAILURE() << file << ": not read whole";
      continue;
    }
    EXPECT_EQ(check(bytes.data(), bytes.size()), "") << file;
    ++replayed;
  }
  return replayed;
}

// Both folders of every target must be there and hold inputs, and each of
// their entries must be replayed: a lost or emptied folder fails here instead
// of passing with nothing checked.
void replay_all(const char* kind) {
  for (const Target& t : kTargets) {
    fs::path dir = fs::path(ZARN_SOURCE_DIR) / "fuzz" / kind / t.name;
    if (!fs::is_directory(dir)) {
      ADD_FAILURE() << dir << ": missing";
      continue;
    }
    size_t held = entries(dir).size();
    EXPECT_GT(held, 0u) << dir << ": empty";
    EXPECT_EQ(replay(dir, t.check), held) << dir << ": not every entry replayed";
  }
}

TEST(FuzzReplay, TheKeptCorpusPassesEveryCheck) { replay_all("corpus"); }

TEST(FuzzReplay, EveryFoundFaultStaysFixed) { replay_all("regressions"); }

}  // namespace
}  // namespace zarn_derive
