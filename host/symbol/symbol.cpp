// The per-thread symbol table (`INTERNER`): texts cut from arena chunks, a
// vector in interning order, and a map keyed by text. A symbol is the base plus
// its index; emptying the table raises the base past every symbol handed out.
#include "host/symbol/symbol.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/panic.hpp"

namespace zarn_derive {

namespace {

// Chunks double from 4096 bytes up to 2 MiB; texts are cut from the end of the
// newest chunk's free range downward.
class Arena {
 public:
  std::string_view alloc(std::string_view text) {
    if (text.empty()) return std::string_view();
    if (static_cast<size_t>(end_ - start_) < text.size()) grow(text.size());
    end_ -= text.size();
    std::memcpy(end_, text.data(), text.size());
    return std::string_view(end_, text.size());
  }
  void clear() {
    chunks_.clear();
    start_ = end_ = nullptr;
  }

 private:
  void grow(size_t n) {
    size_t size = 4096;
    if (!chunks_.empty()) size = std::min(last_size_, size_t{1048576}) * 2;
    size = std::max(size, n);
    chunks_.push_back(std::make_unique<char[]>(size));
    last_size_ = size;
    start_ = chunks_.back().get();
    end_ = start_ + size;
  }
  std::vector<std::unique_ptr<char[]>> chunks_;
  size_t last_size_ = 0;
  char* start_ = nullptr;
  char* end_ = nullptr;
};

// Takes the text 8 bytes at a time, then 4, 2 and 1; each piece is combined by
// rotating left 5 bits, exclusive or, and multiplying; 0xff ends it.
struct TextHash {
  static constexpr uint64_t K = 0x517cc1b727220a95ULL;
  static uint64_t add(uint64_t h, uint64_t piece) { return (((h << 5) | (h >> 59)) ^ piece) * K; }
  size_t operator()(std::string_view s) const {
    uint64_t h = 0;
    const char* p = s.data();
    size_t n = s.size();
    while (n >= 8) {
      uint64_t v;
      std::memcpy(&v, p, 8);
      h = add(h, v);
      p += 8;
      n -= 8;
    }
    if (n >= 4) {
      uint32_t v;
      std::memcpy(&v, p, 4);
      h = add(h, v);
      p += 4;
      n -= 4;
    }
    if (n >= 2) {
      uint16_t v;
      std::memcpy(&v, p, 2);
      h = add(h, v);
      p += 2;
      n -= 2;
    }
    if (n >= 1) {
      h = add(h, static_cast<uint8_t>(*p));
    }
    h = add(h, 0xff);
    return static_cast<size_t>(h);
  }
};

struct Interner {
  uint32_t base = 1;
  uint64_t epoch = 0;
  std::vector<std::string_view> texts;
  std::unordered_map<std::string_view, uint32_t, TextHash> map;
  Arena arena;
  bool busy = false;  // set while the table is being changed or read
};

thread_local Interner INTERNER;

class Borrow {
 public:
  explicit Borrow(bool mutating) {
    if (INTERNER.busy) panic(mutating ? "RefCell already borrowed" : "RefCell already mutably borrowed");
    INTERNER.busy = true;
  }
  ~Borrow() { INTERNER.busy = false; }
  Borrow(const Borrow&) = delete;
  Borrow& operator=(const Borrow&) = delete;
};

}  // namespace

Symbol Symbol::intern(std::string_view text) {
  Borrow borrow(true);
  Interner& in = INTERNER;
  auto it = in.map.find(text);
  if (it != in.map.end()) return from_id(it->second);
  uint64_t id = uint64_t{in.base} + in.texts.size();
  if (id > UINT32_MAX) panic("`proc_macro` symbol name overflow");
  std::string_view copy = in.arena.alloc(text);
  in.texts.push_back(copy);
  in.map.emplace(copy, static_cast<uint32_t>(id));
  return from_id(static_cast<uint32_t>(id));
}

std::string_view Symbol::text() const {
  Borrow borrow(false);
  const Interner& in = INTERNER;
  if (id_ < in.base) panic("use-after-free of `proc_macro` symbol");
  size_t index = id_ - in.base;
  if (index >= in.texts.size()) {
    panic("index out of bounds: the len is " + std::to_string(in.texts.size()) +
          " but the index is " + std::to_string(index));
  }
  return in.texts[index];
}

void invalidate_all() {
  Borrow borrow(true);
  Interner& in = INTERNER;
  uint64_t next = uint64_t{in.base} + in.texts.size();
  in.base = next > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(next);
  in.map.clear();
  in.texts.clear();
  in.arena.clear();
  in.epoch++;
}

uint64_t table_epoch() { return INTERNER.epoch; }

}  // namespace zarn_derive
