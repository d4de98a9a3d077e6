// libFuzzer target: the bridge, the fake compiler answering with changed replies.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string fault = zarn_derive::fuzz::check_bridge(data, size);
  if (!fault.empty()) {
    std::fprintf(stderr, "fault: %s\n", fault.c_str());
    std::abort();
  }
  return 0;
}
