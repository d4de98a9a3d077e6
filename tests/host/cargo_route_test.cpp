// The Cargo package's engine leaves out the sources its route never runs
// (build.rs: LEFT_OUT) and compiles the rest with ZARN_ALWAYS_CONNECTED. That
// is safe only if no code left in refers to what is left out: the units are
// written as the build script writes them and linked into a shared library
// that must have no undefined symbol of its own, and must define the entry.
// (e2e/cargo.sh runs every case through the build script itself.)
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zarn_derive {
namespace {

const std::string kRoot = ZARN_SOURCE_DIR;

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The quoted names in the Rust table `const NAME: ... = &[ ... ];`.
std::vector<std::string> quoted_in_table(const std::string& text, const std::string& name) {
  std::vector<std::string> names;
  size_t at = text.find("const " + name + ":");
  if (at == std::string::npos) return names;
  size_t end = text.find("];", at);
  for (;;) {
    size_t open = text.find('"', at);
    if (open == std::string::npos || open > end) break;
    size_t close = text.find('"', open + 1);
    names.push_back(text.substr(open + 1, close - open - 1));
    at = close + 1;
  }
  return names;
}

// The output of a shell command, and whether it succeeded.
bool run(const std::string& command, std::string* output) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return false;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) output->append(chunk, n);
  return pclose(pipe) == 0;
}

TEST(CargoRoute, EngineLinksWithoutTheSourcesItLeavesOut) {
  const std::string build_rs = read_text(kRoot + "/cargo/zarn_derive/build.rs");
  std::vector<std::string> folders = quoted_in_table(build_rs, "FOLDERS");
  std::vector<std::string> left_out = quoted_in_table(build_rs, "LEFT_OUT");
  ASSERT_GE(folders.size(), 5u);
  ASSERT_FALSE(left_out.empty());
  ASSERT_NE(build_rs.find("\"-DZARN_ALWAYS_CONNECTED\""), std::string::npos);

  // Each folder's sources in byte order, the folders in the table's order.
  std::string listing;
  for (const std::string& f : folders) {
    ASSERT_TRUE(run("cd '" + kRoot + "' && if [ -d " + f + " ]; then find " + f +
                        " -name '*.cpp' | LC_ALL=C sort; fi",
                    &listing))
        << listing;
  }
  // The entry goes where the build script puts it: first of the generator's.
  std::string unit;
  bool entry = false;
  size_t kept = 0, dropped = 0;
  std::istringstream lines(listing);
  for (std::string path; std::getline(lines, path);) {
    if (path.rfind("./", 0) == 0) path = path.substr(2);
    bool out = false;
    for (const std::string& l : left_out) out |= path == l;
    if (out) {
      ++dropped;
      continue;
    }
    if (!entry && path.rfind("generator/", 0) == 0) {
      unit += "#include \"cargo/zarn_derive/engine.cpp\"\n";
      entry = true;
    }
    unit += "#include \"" + path + "\"\n";
    ++kept;
  }
  EXPECT_EQ(dropped, left_out.size()) << "a left-out source that does not exist";
  ASSERT_TRUE(entry);
  ASSERT_GT(kept, 20u);

  char dir_template[] = "/tmp/zarn_cargo_route_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  const std::string source = dir + "/engine_unit.cpp";
  std::ofstream(source) << unit;
  const char* cxx = std::getenv("CXX");
  const std::string library = dir + "/engine.so";
  std::string log;
  ASSERT_TRUE(run(std::string(cxx && *cxx ? cxx : "c++") +
                      " -std=c++20 -fPIC -fvisibility=hidden -O0 -DZARN_ALWAYS_CONNECTED -I'" + kRoot +
                      "' -shared -Wl,--no-undefined -o '" + library + "' '" + source + "'",
                  &log))
      << log.substr(0, 4000);
  std::string symbols;
  ASSERT_TRUE(run("nm --defined-only '" + library + "'", &symbols)) << symbols;
  EXPECT_NE(symbols.find(" zarn_engine_run\n"), std::string::npos) << symbols.substr(0, 2000);
  std::string removed;
  run("rm -r '" + dir + "'", &removed);
}

}  // namespace
}  // namespace zarn_derive
