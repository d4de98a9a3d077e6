// The bridge check: one derive through the run function while the fake
// compiler's replies are changed as the input says.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/check.hpp"
#include "generator/lib.hpp"
#include "host/local/local.hpp"
#include "tests/host/fake_compiler.hpp"

namespace zarn_derive::fuzz {

namespace {

using testing::FakeCompiler;
using testing::Wire;

// The definitions the derive is run on: every form of impl, the refusals, and
// the walker's panic on a union under the manual proof.
const char* const kDefinitions[] = {
    "struct Unit;",
    "pub struct Pair<T, U: Clone> where T: Copy { a: T, b: (U, [u8; 4]) }",
    "struct Wrap<'x>(&'x str, Option<&'x u8>);",
    "#[zarn(prove_covariance_manually)] enum E<'a, T: 'a> { A(&'a T), B { x: Vec<&'a T>, y: u32 }, C }",
    "struct Two<'a, 'b>(&'a u8, &'b u8);",
    "#[zarn(prove_covariance_manually)] union U<'a> { a: &'a u8 }",
    "struct Broken<",
    "#[zarn(prove_covariance_manually)] struct M<'a, T> where T: Trait<'a> { f: fn(&'a T) -> T, g: [T; 3] }",
    "enum Lit { A = 1, B = 2u8, C = \"s\" }",
};
constexpr size_t kDefinitionCount = sizeof kDefinitions / sizeof kDefinitions[0];

// The run's input bytes, as a change's target.
constexpr uint8_t kInputTarget = 255;

// One change of a reply.
struct Change {
  enum Kind : uint8_t { FailWithText, FailWithoutText, Truncate, SetByte, InsertByte, Replace, kKinds };
  Kind kind;
  size_t position;
  uint8_t value;
  std::vector<uint8_t> bytes;  // Replace
};

bool apply(const Change& c, std::vector<uint8_t>& b) {
  switch (c.kind) {
    case Change::FailWithText:
      b = {1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 'f', 'u', 'z', 'z'};
      return true;
    case Change::FailWithoutText:
      b = {1, 1};
      return true;
    case Change::Truncate:
      if (b.empty()) return false;
      b.resize(c.position % b.size());
      return true;
    case Change::SetByte:
      if (b.empty()) return false;
      b[c.position % b.size()] = c.value;
      return true;
    case Change::InsertByte:
      b.insert(b.begin() + static_cast<std::ptrdiff_t>(c.position % (b.size() + 1)), c.value);
      return true;
    case Change::Replace:
      b = c.bytes;
      return true;
    case Change::kKinds:
      break;
  }
  return false;
}

// The header's definition numbers from this one on take the definition from
// the input: text up to a zero byte, lexed in-process.
constexpr size_t kTextDefinition = 3 * kDefinitionCount;

// Reads the input: a header byte (bit 0 the dialect, bit 1 fresh reply
// buffers, bit 2 groups without a stream when empty, the rest the definition:
// one of the list, or from kTextDefinition on text that follows), then changes
// of five bytes each: target (a request's number, or 255 for the
// input bytes), kind, position (two bytes), value. A Replace takes the rest of
// the input as the reply.
struct Plan {
  uint8_t header = 0;
  std::optional<std::string> text;  // the definition's text, when given
  std::map<size_t, std::vector<Change>> changes;
};

Plan read_plan(const uint8_t* data, size_t size) {
  Plan plan;
  if (size == 0) return plan;
  plan.header = data[0];
  size_t i = 1;
  if ((plan.header >> 3) >= kTextDefinition) {
    size_t end = i;
    while (end < size && data[end] != 0) ++end;
    plan.text.emplace(reinterpret_cast<const char*>(data + i), end - i);
    i = end + 1;
  }
  while (i + 5 <= size) {
    uint8_t target = data[i];
    Change c{static_cast<Change::Kind>(data[i + 1] % Change::kKinds),
             static_cast<size_t>(data[i + 2] | (data[i + 3] << 8)), data[i + 4], {}};
    i += 5;
    if (c.kind == Change::Replace) {
      c.bytes.assign(data + i, data + size);
      i = size;
    }
    plan.changes[target].push_back(std::move(c));
  }
  return plan;
}

}  // namespace

std::string check_bridge(const uint8_t* data, size_t size) {
  Plan plan = read_plan(data, size);
  testing::FStream definition;
  if (plan.text) {
    // The in-process tokens are gone before the run, which empties the
    // symbol table that they use.
    try {
      definition = testing::fake_trees_at(local::lex(*plan.text), 7);
    } catch (const LexError&) {
      return {};
    }
  } else {
    definition = testing::lex_text(kDefinitions[(plan.header >> 3) % kDefinitionCount], 7);
  }
  std::vector<std::string> faults;
  {
    FakeCompiler fake((plan.header & 1) != 0 ? Wire::Grouped : Wire::Flat);
    fake.on_misuse = [&faults](const std::string& what) { faults.push_back(what); };
    fake.fresh_reply_buffers = (plan.header & 2) != 0;
    fake.empty_groups_without_stream = (plan.header & 4) != 0;
    const bool trace = std::getenv("ZARN_FUZZ_TRACE") != nullptr;
    fake.mutate_reply = [&plan, &fake, trace](size_t index, std::vector<uint8_t>& reply) {
      auto it = plan.changes.find(index);
      bool changed = false;
      if (index < kInputTarget && it != plan.changes.end()) {
        for (const Change& c : it->second) changed = apply(c, reply) || changed;
      }
      if (trace) {
        std::fprintf(stderr, "request %zu:", index);
        for (uint8_t b : fake.requests()[index]) std::fprintf(stderr, " %02x", b);
        std::fprintf(stderr, "\n  reply%s:", changed ? " (changed)" : "");
        for (uint8_t b : reply) std::fprintf(stderr, " %02x", b);
        std::fprintf(stderr, "\n");
      }
      return changed;
    };
    uint32_t input = fake.add_stream(std::move(definition));
    testing::Bytes bytes;
    bytes.u32(fake.def_site).u32(fake.call_site).u32(fake.mixed_site).u32(input);
    auto it = plan.changes.find(kInputTarget);
    if (it != plan.changes.end()) {
      bool changed = false;
      for (const Change& c : it->second) changed = apply(c, bytes.b) || changed;
      if (changed) fake.changed_input(bytes.b, input);
    }
    fake.run_raw(&viradedi_derive, bytes.b);
  }
  return faults.empty() ? std::string() : faults.front();
}

}  // namespace zarn_derive::fuzz
