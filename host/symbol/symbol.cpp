// The per-thread symbol table (`INTERNER`): texts cut from arena chunks, a
// vector in interning order, and a map keyed by text (open addressing). A symbol is the base plus
// its index; emptying the table raises the base past every symbol handed out.
#include "host/symbol/symbol.hpp"

#include <cstring>
#include <string>

#include "core/decimal.hpp"
#include "host/panic.hpp"
#include "host/pod_array.hpp"

namespace zarn_derive {

// In-process spans live in a table emptied with this one (host/token).
void invalidate_spans();

namespace {

// Chunks double from 4096 bytes up to 2 MiB; texts are cut from the end of the
// newest chunk's free range downward.
class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena() { release_from(0); }

  std::string_view alloc(std::string_view text) {
    if (text.empty()) return std::string_view();
    if (static_cast<size_t>(end_ - start_) < text.size()) grow(text.size());
    end_ -= text.size();
    std::memcpy(end_, text.data(), text.size());
    return std::string_view(end_, text.size());
  }
  // Keeps a first chunk of the smallest size for the next texts.
  void clear() {
    if (!chunks_.empty() && first_size_ == 4096) {
      release_from(1);
      last_size_ = first_size_;
      start_ = chunks_[0];
      end_ = start_ + first_size_;
      return;
    }
    release_from(0);
    start_ = end_ = nullptr;
  }

 private:
  void grow(size_t n) {
    size_t size = 4096;
    if (!chunks_.empty()) size = (last_size_ < size_t{1048576} ? last_size_ : size_t{1048576}) * 2;
    if (size < n) size = n;
    chunks_.push(nullptr);
    chunks_.back() = new char[size];
    if (chunks_.size() == 1) first_size_ = size;
    last_size_ = size;
    start_ = chunks_.back();
    end_ = start_ + size;
  }
  // Frees the chunks from `first` on.
  void release_from(size_t first) {
    for (size_t i = first; i < chunks_.size(); ++i) delete[] chunks_[i];
    chunks_.truncate(first);
  }
  PodArray<char*> chunks_;
  size_t last_size_ = 0;
  size_t first_size_ = 0;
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

// The map from text to index: open addressing over a power-of-two array of
// slots, each the text's hash and its index + 1 (0: free), at most half full.
// Emptying keeps the array, so that the next invocation allocates nothing.
class TextMap {
 public:
  // The index of `text`; `kAbsent` when it is not in the map, after which
  // the caller adds it with `add_at`.
  static constexpr uint32_t kAbsent = UINT32_MAX;
  uint32_t find(std::string_view text, const PodArray<std::string_view>& texts, uint64_t h,
                size_t* free_slot) {
    if ((count_ + 1) * 2 > slots_.size()) grow(texts);
    const auto tag = static_cast<uint32_t>(h >> 32);
    const size_t mask = slots_.size() - 1;
    for (size_t at = static_cast<size_t>(h) & mask;; at = (at + 1) & mask) {
      const Slot& slot = slots_[at];
      if (slot.index == 0) {
        *free_slot = at;
        return kAbsent;
      }
      if (slot.tag == tag && texts[slot.index - 1] == text) return slot.index - 1;
    }
  }
  // Puts `index` in the free slot that `find` gave, for the text of hash `h`.
  void add_at(size_t free_slot, uint64_t h, uint32_t index) {
    slots_[free_slot] = Slot{static_cast<uint32_t>(h >> 32), index + 1};
    ++count_;
  }
  void clear() {
    // A table grown by one very large invocation is given back.
    if (slots_.size() > kKeep) {
      slots_.release();
    } else {
      // One fill of zero bytes (a free slot is all zero), not a store per slot:
      // this runs once per invocation.
      if (count_ != 0) std::memset(static_cast<void*>(slots_.data()), 0, slots_.size() * sizeof(Slot));
    }
    count_ = 0;
  }

 private:
  struct Slot {
    uint32_t tag = 0;    // the upper half of the text's hash
    uint32_t index = 0;  // index + 1 into the texts; 0: free
  };
  static constexpr size_t kKeep = size_t{1} << 14;

  void grow(const PodArray<std::string_view>& texts) {
    PodArray<Slot> old;
    old.swap(slots_);
    slots_.assign(old.empty() ? 256 : old.size() * 2, Slot{});
    const size_t mask = slots_.size() - 1;
    for (size_t i = 0; i < old.size(); ++i) {
      const Slot& slot = old[i];
      if (slot.index == 0) continue;
      const uint64_t h = TextHash{}(texts[slot.index - 1]);
      size_t at = static_cast<size_t>(h) & mask;
      while (slots_[at].index != 0) at = (at + 1) & mask;
      slots_[at] = slot;
    }
  }

  PodArray<Slot> slots_;
  size_t count_ = 0;
};

struct Interner {
  uint32_t base = 1;
  uint64_t epoch = 0;
  PodArray<std::string_view> texts;
  TextMap map;
  Arena arena;
  bool busy = false;  // set while the table is being changed or read
};

thread_local Interner INTERNER;

class Borrow {
 public:
  Borrow(Interner& in, bool mutating) : in_(in) {
    if (in.busy) panic(mutating ? "RefCell already borrowed" : "RefCell already mutably borrowed");
    in.busy = true;
  }
  ~Borrow() { in_.busy = false; }
  Borrow(const Borrow&) = delete;
  Borrow& operator=(const Borrow&) = delete;

 private:
  Interner& in_;
};

}  // namespace

Symbol Symbol::intern(std::string_view text) {
  Interner& in = INTERNER;
  Borrow borrow(in, true);
  const uint64_t h = TextHash{}(text);
  size_t free_slot = 0;
  uint32_t index = in.map.find(text, in.texts, h, &free_slot);
  if (index == TextMap::kAbsent) {
    uint64_t id = uint64_t{in.base} + in.texts.size();
    if (id > UINT32_MAX) panic("`proc_macro` symbol name overflow");
    in.texts.push(in.arena.alloc(text));
    index = static_cast<uint32_t>(in.texts.size() - 1);
    in.map.add_at(free_slot, h, index);
  }
  return from_id(in.base + index);
}

namespace {

[[noreturn, gnu::noinline]] void out_of_bounds(size_t len, size_t index) {
  std::string text = "index out of bounds: the len is ";
  text += Decimal(len).view();
  text += " but the index is ";
  text += Decimal(index).view();
  panic(std::move(text));
}

std::string_view text_in(Interner& in, uint32_t id) {
  Borrow borrow(in, false);
  if (id < in.base) panic("use-after-free of `proc_macro` symbol");
  size_t index = id - in.base;
  if (index >= in.texts.size()) out_of_bounds(in.texts.size(), index);
  return in.texts[index];
}

}  // namespace

std::string_view Symbol::text() const { return text_in(INTERNER, id_); }

SymbolTexts::SymbolTexts() : table_(&INTERNER) {}

std::string_view SymbolTexts::text(Symbol symbol) const {
  return text_in(*static_cast<Interner*>(table_), symbol.id());
}

void invalidate_all() {
  Interner& in = INTERNER;
  Borrow borrow(in, true);
  uint64_t next = uint64_t{in.base} + in.texts.size();
  in.base = next > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(next);
  in.map.clear();
  in.texts.clear();
  in.arena.clear();
  in.epoch++;
  invalidate_spans();
}

uint64_t table_epoch() { return INTERNER.epoch; }

}  // namespace zarn_derive
