// Bridge dialect probe: a throwaway plug-in that the configure step loads into
// the targeted rustc to learn how that compiler numbers its requests.
//
// Its run function sends exactly one request, "print the input stream", in the
// dialect named by the environment variable ZARN_PROBE_DIALECT ("flat": one tag
// byte 10; "grouped": group 1, method 5), and checks that the reply is a success
// carrying text that names the probed type. It answers with a panic reply whose
// text states the outcome, so the compiler prints it and the configure step reads
// it from the compiler's diagnostics. A request in the wrong dialect may make the
// compiler abort; that only ends the throwaway compile.
//
// It builds before any of the project does: it shares only the layouts.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "plugin/declaration.hpp"

#ifndef ZARN_DECLS_DIGITS
#error "ZARN_DECLS_DIGITS must name the digits of the compiler's declaration table"
#endif
#define ZARN_PROBE_STR2(x) #x
#define ZARN_PROBE_STR(x) ZARN_PROBE_STR2(x)

namespace zarn_probe {

using zarn_derive::BridgeConfig;
using zarn_derive::Buffer;
using zarn_derive::DeclarationRecord;
using zarn_derive::DeclarationTable;
using zarn_derive::HelperAttribute;

namespace {

// Appends bytes, growing the buffer through its own reserve function.
void put(Buffer& buf, const void* bytes, size_t n) {
  if (buf.capacity - buf.len < n) buf = buf.reserve(buf, n);
  std::memcpy(buf.data + buf.len, bytes, n);
  buf.len += n;
}

void put_byte(Buffer& buf, uint8_t b) { put(buf, &b, 1); }

uint32_t read_u32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t read_u64(const uint8_t* p) {
  return uint64_t(read_u32(p)) | uint64_t(read_u32(p + 4)) << 32;
}

bool contains(const uint8_t* text, size_t len, const char* needle) {
  size_t n = std::strlen(needle);
  for (size_t i = 0; i + n <= len; ++i) {
    if (std::memcmp(text + i, needle, n) == 0) return true;
  }
  return false;
}

Buffer answer(Buffer buf, const char* message) {
  buf.len = 0;
  put_byte(buf, 1);  // panic reply
  put_byte(buf, 0);  // with text
  uint64_t n = std::strlen(message);
  uint8_t len[8];
  for (int i = 0; i < 8; ++i) len[i] = uint8_t(n >> (8 * i));
  put(buf, len, 8);
  put(buf, message, n);
  return buf;
}

extern "C" Buffer probe_run(BridgeConfig config) {
  Buffer buf = config.input;
  if (buf.len < 16) return answer(buf, "zarn-dialect-probe: short input");
  uint32_t handle = read_u32(buf.data + 12);
  const char* wanted = std::getenv("ZARN_PROBE_DIALECT");
  bool grouped = wanted != nullptr && std::strcmp(wanted, "grouped") == 0;

  buf.len = 0;
  if (grouped) {
    put_byte(buf, 1);
    put_byte(buf, 5);
  } else {
    put_byte(buf, 10);
  }
  uint8_t h[4] = {uint8_t(handle), uint8_t(handle >> 8), uint8_t(handle >> 16),
                  uint8_t(handle >> 24)};
  put(buf, h, 4);
  Buffer reply = config.dispatch(config.env, buf);

  // Success: byte 0, then the text as an 8-byte length and its bytes.
  bool ok = reply.len >= 9 && reply.data[0] == 0;
  if (ok) {
    uint64_t n = read_u64(reply.data + 1);
    ok = n <= reply.len - 9 && contains(reply.data + 9, size_t(n), "ZarnDialectProbe");
  }
  if (!ok) return answer(reply, "zarn-dialect-probe: unexpected reply");
  return answer(reply, grouped ? "zarn-dialect-probe: grouped ok" : "zarn-dialect-probe: flat ok");
}

const char kName[] = "Viradedi";
const char kAttr[] = "zarn";
const HelperAttribute kAttrs[1] = {{kAttr, 4}};
uint32_t probe_counters[3] = {1, 1, 1};
const DeclarationRecord kRecord = {0, kName, 8, kAttrs, 1, probe_counters, &probe_run};

}  // namespace
}  // namespace zarn_probe

extern "C" __attribute__((visibility("default"), used)) const zarn_probe::DeclarationTable probe_decls __asm__(
    "__rustc_proc_macro_decls_" ZARN_PROBE_STR(ZARN_DECLS_DIGITS) "__") = {&zarn_probe::kRecord, 1};
