// The built expand tool: arguments, exit status and output streams.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/expand/expand.hpp"

namespace zarn_derive::expand {
namespace {

// Runs the expand executable through the shell and checks what a user sees: the exit status and
// the two output streams. run_tool quotes the arguments, sends each stream to a file of its own
// and reads both back into an Outcome. in_process fills the same struct by calling expand_file
// directly, so the program and the library can be compared field by field. The other tests fix the
// command line's own rules, such as how statuses combine over several files, how `--cfg` may be
// spelled and which calls are refused.
struct Outcome {
  int status;
  std::string out, err;
};

// Reads bytes unchanged. A file that cannot be opened gives an empty string, not an error.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Inside single quotes the shell leaves everything alone, including the double quotes in
// `feature="x"`. A single quote has to close the string, appear escaped and open it again: it's
// becomes 'it'\''s'.
std::string shell_quoted(const std::string& arg) {
  std::string q = "'";
  for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

Outcome run_tool(const std::vector<std::string>& args) {
  // ctest runs each test in its own process, in parallel: the files are per process.
  std::string dir = testing::TempDir() + "/expand_tool_" + std::to_string(getpid());
  std::string out = dir + "_out", err = dir + "_err";
  std::string command = shell_quoted(ZARN_EXPAND_TOOL);
  for (const std::string& a : args) command += " " + shell_quoted(a);
  // Each redirection empties its file first, so one test can call this repeatedly without seeing
  // earlier output.
  command += " >" + shell_quoted(out) + " 2>" + shell_quoted(err);
  // Returns only after the command has ended, so both files are complete when they are read.
  int raw = std::system(command.c_str());
  // The raw value is a wait status, not the exit code. If the shell did not exit normally the
  // result is -1, which no real exit code can equal.
  int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return {status, slurp(out), slurp(err)};
}

// Error messages start with the path as given, so runs that are to be compared must both use the
// string built here.
std::string fixture(const char* name) { return std::string(ZARN_SOURCE_DIR) + "/tests/tools/fixtures/" + name; }

// What the in-process run prints for the same file.
Outcome in_process(const std::string& path) {
  std::ostringstream out, err;
  // The counterpart of a run with `--raw` and no `--cfg`: unformatted tokens and an empty
  // configuration.
  int status = expand_file(path, Options{false, {}}, out, err);
  return {status, out.str(), err.str()};
}

TEST(ExpandTool, PrintsWhatTheLibraryPrints) {
  for (const char* name : {"sample.rs", "refused.rs"}) {
    Outcome tool = run_tool({"--raw", fixture(name)});
    Outcome lib = in_process(fixture(name));
    EXPECT_EQ(tool.status, lib.status) << name;
    EXPECT_EQ(tool.out, lib.out) << name;
    EXPECT_EQ(tool.err, lib.err) << name;
  }
  // Agreement alone would also hold if both runs printed nothing, so the sample's output is
  // checked by content too.
  Outcome sample = run_tool({"--raw", fixture("sample.rs")});
  EXPECT_EQ(sample.status, 0);
  // The newline ends the name, so a longer name that begins with `Wrap` does not match.
  for (const char* name : {"for Wrap\n", "for Token\n", "for Pair\n"}) {
    EXPECT_NE(sample.out.find(name), std::string::npos) << name;
  }
  EXPECT_EQ(sample.out.find("NotDerived"), std::string::npos);
}

TEST(ExpandTool, ExpandsTheExampleApplication) {
  Outcome run = run_tool({"--raw", std::string(ZARN_SOURCE_DIR) + "/cargo/app/src/main.rs"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  std::vector<std::string> names;
  const std::string marker = ": derive(Viradedi) for ";
  // Collects the text between each marker and the end of its line, which gives the type names in
  // output order; the comparison below checks that order too.
  for (std::size_t at = run.out.find(marker); at != std::string::npos; at = run.out.find(marker, at + 1)) {
    std::size_t start = at + marker.size();
    names.push_back(run.out.substr(start, run.out.find('\n', start) - start));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Point", "Name", "Labelled", "Shape", "Cache", "Bag"}));
}

// main keeps the largest status, so a file that gives 0 does not hide another's 1, and a failure
// does not stop the files after it.
TEST(ExpandTool, StatusIsTheWorstOfItsFiles) {
  Outcome both = run_tool({"--raw", fixture("sample.rs"), fixture("refused.rs")});
  EXPECT_EQ(both.status, 1);
  // Output follows the order of the arguments, with nothing added between files.
  EXPECT_EQ(both.out, in_process(fixture("sample.rs")).out + in_process(fixture("refused.rs")).out);
  // The unreadable file comes second, so its message also proves that the run went on after the
  // refused one.
  Outcome missing = run_tool({fixture("refused.rs"), "/nonexistent.rs"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("/nonexistent.rs: cannot read: No such file or directory\n"), std::string::npos);
}

TEST(ExpandTool, CfgOptionsInBothForms) {
  // No option mentions `test`, so the condition around the derive is undecided and the tool
  // reports it instead of guessing.
  Outcome without = run_tool({"--raw", fixture("configured.rs")});
  EXPECT_EQ(without.status, 1);
  EXPECT_EQ(without.out, "");
  EXPECT_NE(without.err.find("configured.rs:4:20: derive(Viradedi) is not expanded: "), std::string::npos)
      << without.err;
  // Covers `--cfg NAME` and `--cfg=NAME`, before and after `--raw`, with a second option that must
  // not disturb the first.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--raw", "--cfg", "test", fixture("configured.rs")},
        std::vector<std::string>{"--cfg=test", "--raw", "--cfg", "feature=\"x\"", fixture("configured.rs")}}) {
    Outcome with = run_tool(args);
    EXPECT_EQ(with.status, 0) << with.err;
    EXPECT_EQ(with.err, "");
    EXPECT_NE(with.out.find(": derive(Viradedi) for OnlyInTests\n"), std::string::npos) << with.out;
  }
  // The options as the whole configuration: `test` is unset, the module gone.
  Outcome closed = run_tool({"--raw", "--cfg-only", fixture("configured.rs")});
  EXPECT_EQ(closed.status, 0) << closed.err;
  EXPECT_EQ(closed.err, "");
  EXPECT_EQ(closed.out, "");
}

TEST(ExpandTool, UsageErrors) {
  // In order: no arguments, no file, an unknown option, `--cfg` without its argument, and two
  // malformed options. In `--cfg=feature=x` the option is `feature=x`, whose value is an
  // identifier and not a string.
  const std::vector<std::vector<std::string>> cases = {{},
                                                       {"--raw"},
                                                       {"--frobnicate", fixture("sample.rs")},
                                                       {fixture("sample.rs"), "--cfg"},
                                                       {"--cfg", "a b", fixture("sample.rs")},
                                                       {"--cfg=feature=x", fixture("sample.rs")}};
  for (const auto& args : cases) {
    Outcome run = run_tool(args);
    EXPECT_EQ(run.status, 2) << args.size();
    EXPECT_NE(run.err.find("usage: expand [--raw] [--cfg OPTION]... [--cfg-only] FILE..."), std::string::npos) << run.err;
    // All arguments are parsed before the first file is opened, so even a valid file named ahead
    // of the mistake produces no output.
    EXPECT_EQ(run.out, "");
  }
  Outcome help = run_tool({"--help"});
  EXPECT_EQ(help.status, 0);
  // Searching backwards from position 0 can match only at the very start, so the usage line has to
  // come first, and on standard output.
  EXPECT_EQ(help.out.rfind("usage: expand [--raw] [--cfg OPTION]... [--cfg-only] FILE...\n", 0), 0u);
}

}  // namespace
}  // namespace zarn_derive::expand
