// The per-thread symbol table: identifier and literal texts as 32-bit symbols.
#pragma once

#include <cstdint>
#include <string_view>

namespace zarn_derive {

class Symbol {
 public:
  Symbol() = default;
  // Interns `text` in this thread's table.
  static Symbol intern(std::string_view text);
  static Symbol from_id(uint32_t id) {
    Symbol s;
    s.id_ = id;
    return s;
  }
  // The text; panics for a symbol made before the table was last emptied.
  std::string_view text() const;
  uint32_t id() const { return id_; }
  bool operator==(const Symbol&) const = default;

 private:
  uint32_t id_ = 0;
};

// This thread's table, found once for reading many texts in a row: `text`
// reads as `Symbol::text` does.
class SymbolTexts {
 public:
  SymbolTexts();
  std::string_view text(Symbol symbol) const;

 private:
  void* table_;
};

// Empties this thread's table, and its table of in-process spans: every
// symbol handed out so far becomes invalid, and later symbols are numbered
// above all of them.
void invalidate_all();

// How often this thread's table has been emptied: a symbol is valid while the
// count stays what it was when the symbol was made.
uint64_t table_epoch();

}  // namespace zarn_derive
