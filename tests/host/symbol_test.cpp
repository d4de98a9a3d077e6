// The per-thread symbol table: interning, reading, emptying and the arena.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/panic.hpp"
#include "host/symbol/symbol.hpp"
#include "tests/host/panic_text.hpp"

namespace zarn_derive {
namespace {

using testing::panic_text;

// Runs `f` on a fresh thread, whose table starts at base 1 with no chunk.
void on_fresh_thread(const std::function<void()>& f) {
  std::thread t(f);
  t.join();
}

TEST(Symbols, AFreshTableNumbersFromOneAndEmptyingRaisesTheBase) {
  on_fresh_thread([] {
    EXPECT_EQ(Symbol::intern("a").id(), 1u);
    EXPECT_EQ(Symbol::intern("b").id(), 2u);
    EXPECT_EQ(Symbol::intern("c").id(), 3u);
    EXPECT_EQ(Symbol::intern("b").id(), 2u);  // the same text, the same symbol
    invalidate_all();
    EXPECT_EQ(panic_text([] { Symbol::from_id(2).text(); }),
              "use-after-free of `proc_macro` symbol");
    Symbol again = Symbol::intern("b");
    EXPECT_EQ(again.id(), 4u);  // base 1 + 3 texts
    EXPECT_EQ(again.text(), "b");
    invalidate_all();  // an emptied table with one text
    EXPECT_EQ(Symbol::intern("b").id(), 5u);
  });
}

TEST(Symbols, ReadingPastTheEndIsAnIndexPanic) {
  on_fresh_thread([] {
    Symbol::intern("only");
    EXPECT_EQ(panic_text([] { Symbol::from_id(7).text(); }),
              "index out of bounds: the len is 1 but the index is 6");
    EXPECT_EQ(panic_text([] { Symbol::from_id(0).text(); }),
              "use-after-free of `proc_macro` symbol");
  });
}

TEST(Symbols, TextsSurviveArenaGrowthAndLargeTextsGetTheirOwnChunk) {
  on_fresh_thread([] {
    std::vector<std::pair<Symbol, std::string>> all;
    for (int i = 0; i < 3000; ++i) {
      std::string text = "text_number_" + std::to_string(i);
      all.emplace_back(Symbol::intern(text), text);
    }
    std::string big(3 * 1024 * 1024, 'x');  // past the largest chunk size
    big.back() = 'y';
    all.emplace_back(Symbol::intern(big), big);
    std::string mid(5000, 'm');  // past the first chunk
    all.emplace_back(Symbol::intern(mid), mid);
    all.emplace_back(Symbol::intern(""), "");
    for (const auto& [sym, text] : all) ASSERT_EQ(sym.text(), text);
    EXPECT_EQ(Symbol::intern(std::string(big)).id(), all[3000].first.id());
    EXPECT_EQ(Symbol::intern("").text(), "");
  });
}

TEST(Symbols, TextsThatShareAHashPrefixStayDistinct) {
  on_fresh_thread([] {
    // Texts of 0 to 17 bytes cover every piece size of the hash (8, 4, 2, 1).
    std::vector<Symbol> syms;
    std::string text;
    for (int n = 0; n < 18; ++n) {
      syms.push_back(Symbol::intern(text));
      text += static_cast<char>('a' + n);
    }
    text.clear();
    for (int n = 0; n < 18; ++n) {
      EXPECT_EQ(syms[n].text(), text);
      EXPECT_EQ(Symbol::intern(text), syms[n]);
      text += static_cast<char>('a' + n);
    }
    EXPECT_NE(Symbol::intern(std::string_view("abc\0d", 5)).id(), Symbol::intern("abc").id());
  });
}

// An emptied table keeps its storage: the texts of one invocation, interned
// again by the next, are new symbols numbered above the old ones, and a text
// the next one adds is found again whatever the first left behind.
TEST(Symbols, EmptyingForgetsEveryTextAndTheTableServesTheNextRound) {
  on_fresh_thread([] {
    for (int round = 0; round < 3; ++round) {
      const uint32_t first = Symbol::intern("t0").id();
      for (int i = 1; i < 2000; ++i) {
        const std::string text = "t" + std::to_string(i);
        Symbol s = Symbol::intern(text);
        ASSERT_EQ(s.id(), first + static_cast<uint32_t>(i)) << round;
        ASSERT_EQ(Symbol::intern(text), s);
      }
      EXPECT_EQ(Symbol::intern("t1999").text(), "t1999");
      EXPECT_EQ(Symbol::intern("only in round " + std::to_string(round)).id(), first + 2000);
      invalidate_all();
      EXPECT_EQ(Symbol::intern("t0").id(), first + 2001);
      invalidate_all();
    }
  });
}

TEST(Symbols, EachThreadHasItsOwnTable) {
  Symbol mine = Symbol::intern("per thread");
  on_fresh_thread([] { EXPECT_EQ(Symbol::intern("other").id(), 1u); });
  EXPECT_EQ(mine.text(), "per thread");
}

}  // namespace
}  // namespace zarn_derive
