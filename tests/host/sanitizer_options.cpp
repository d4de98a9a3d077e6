// Under AddressSanitizer, an allocation the allocator cannot give returns null
// as it does without the sanitizer, so that the tests of refused growth see the
// failure the plug-in must handle instead of a sanitizer report. The sanitizer
// runtime looks this function up by name, so it is exported.
#if defined(__SANITIZE_ADDRESS__)
#define ZARN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZARN_ASAN 1
#endif
#endif

#ifdef ZARN_ASAN
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
  return "allocator_may_return_null=1";
}
#endif
