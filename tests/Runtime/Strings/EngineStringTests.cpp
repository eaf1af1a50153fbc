/*
 * Pins down the string class at the level of its storage: inline, heap and external forms, the
 * exact capacities after growth, and the memory label a string carries. Short text lives in the
 * first 32 bytes of the object, and longer text moves to a heap block. Reserve, Resize,
 * construction and concatenation allocate exactly what is asked, while Append and PushBack grow
 * geometrically. Assignment keeps the target's label, and several operations must also cope with a
 * source that lies in the string's own storage.
 */
#include "Runtime/Strings/EngineString.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

namespace {

// Reads byte 31, the last byte of the inline storage. In a narrow inline string it holds 31 minus
// the length; for other kinds its upper bits tell the kind.
template <typename CharT>
unsigned char LastStorageByte(const BasicEngineString<CharT>& s) {
  return reinterpret_cast<const unsigned char*>(&s)[31];
}

// No operation creates an external string, so the tests lay one out by hand:
// {data, capacity, size} and the kind bits 10 in byte 31.
void MakeExternal(EngineString& s, char* buffer, size_t capacity) {
  // On a 64-bit build the three words fill bytes 0 to 23 and leave byte 31 free for the kind. They
  // overwrite the storage without releasing it, so the string passed in must not own a heap block.
  struct Words {
    char* data;
    size_t capacity;
    size_t size;
  } words{buffer, capacity, std::strlen(buffer)};
  auto* bytes = reinterpret_cast<unsigned char*>(&s);
  std::memcpy(bytes, &words, sizeof(words));
  bytes[31] = 0x80;
}

std::string Repeat(char c, size_t n) { return std::string(n, c); }

TEST(EngineString, DefaultIsInlineAndEmpty) {
  EngineString s;
  EXPECT_EQ(s.kind(), EngineString::Kind::Inline);
  EXPECT_EQ(s.size(), 0u);
  EXPECT_EQ(s.capacity(), 31u);
  EXPECT_EQ(LastStorageByte(s), 31);
  EXPECT_STREQ(s.c_str(), "");
}

TEST(EngineString, ConstructorLabels) {
  // Text from a literal defaults to kMemCString. A copy takes the source's label unless another is
  // given.
  EXPECT_EQ(EngineString("text").label(), kMemCString);
  EXPECT_EQ(EngineString("text", kMemFileSystem).label(), kMemFileSystem);
  EXPECT_EQ(EngineString(std::string("text"), MemoryLabel{9}).label(), MemoryLabel{9});
  EngineString original("text", kMemFileSystem);
  EXPECT_EQ(EngineString(original).label(), kMemFileSystem);
  EXPECT_EQ(EngineString(original, MemoryLabel{16}).label(), MemoryLabel{16});
}

TEST(EngineString, InlineToHeapBoundary) {
  EngineString s(Repeat('x', 31), kMemGeneral);
  EXPECT_EQ(s.kind(), EngineString::Kind::Inline);
  EXPECT_EQ(LastStorageByte(s), 0);  // doubles as the terminator
  EXPECT_EQ(s.size(), 31u);

  s.Append("y", 1);
  EXPECT_EQ(s.kind(), EngineString::Kind::Heap);
  // Append doubles the old capacity when that is enough: 2 * 31 = 62 for the 32 characters needed.
  EXPECT_EQ(s.capacity(), 62u);
  EXPECT_EQ(s.ToStd(), Repeat('x', 31) + "y");
  EXPECT_EQ(s.c_str()[32], '\0');

  EngineString longer(Repeat('x', 32), kMemGeneral);
  EXPECT_EQ(longer.kind(), EngineString::Kind::Heap);
  // Construction allocates just the length, with no room for growth.
  EXPECT_EQ(longer.capacity(), 32u);
}

TEST(EngineString, InlineLengthByteTracksLength) {
  for (size_t length = 0; length <= 31; ++length) {
    EngineString s(Repeat('a', length), kMemGeneral);
    // At length 31 the byte reaches 0 and serves as the terminator, so all 31 characters fit
    // without a separate length field.
    EXPECT_EQ(LastStorageByte(s), 31 - length);
    EXPECT_EQ(s.size(), length);
    EXPECT_EQ(s.c_str()[length], '\0');
  }
}

TEST(EngineString, CopiesOfHeapStringsAreExact) {
  EngineString heap(kMemGeneral);
  heap.Reserve(40);
  heap.Assign("hello", 5);
  ASSERT_EQ(heap.kind(), EngineString::Kind::Heap);

  EngineString copy(heap);
  EXPECT_EQ(copy.kind(), EngineString::Kind::Heap);
  // A copy is sized by the text, not by the source's capacity of 40. It stays on the heap although
  // five characters would fit inline.
  EXPECT_EQ(copy.capacity(), 5u);
  EXPECT_NE(copy.data(), heap.data());
  EXPECT_EQ(copy, StringView("hello"));

  heap.Clear();
  EngineString fromEmptyHeap(heap);
  // An emptied heap string is the exception: its copy needs no block and starts inline.
  EXPECT_EQ(fromEmptyHeap.kind(), EngineString::Kind::Inline);
  EXPECT_TRUE(fromEmptyHeap.empty());
}

TEST(EngineString, CopyOfInlineStringCopiesStorage) {
  EngineString s("short", kMemGeneral);
  EngineString copy(s, kMemFileSystem);
  // The whole 32 bytes match while the labels differ, so the label is stored outside them.
  EXPECT_EQ(std::memcmp(&s, &copy, 32), 0);
  EXPECT_EQ(copy.label(), kMemFileSystem);
}

TEST(EngineString, CopyAssignmentKeepsTargetLabel) {
  EngineString target("old", kMemFileSystem);
  EngineString source(Repeat('s', 40), kMemCString);
  target = source;
  EXPECT_EQ(target, StringView(Repeat('s', 40)));
  EXPECT_EQ(target.label(), kMemFileSystem);

  // Assigning a string to itself must not release or clear the text before it is read.
  EngineString& alias = target;
  target = alias;
  EXPECT_EQ(target, StringView(Repeat('s', 40)));
}

TEST(EngineString, AssignPartOfItself) {
  EngineString inlineText("0123456789", kMemGeneral);
  // Source and target overlap here, so the characters have to be moved as memmove would do it, and
  // the terminator written only afterwards.
  inlineText.Assign(inlineText.data() + 4, 6);
  EXPECT_EQ(inlineText, StringView("456789"));

  std::string longText = "0123456789abcdefghijklmnopqrstuvwxyz";
  EngineString heap(longText, kMemGeneral);
  const char* block = heap.data();
  heap.Assign(heap.data() + 10, longText.size() - 10);
  EXPECT_EQ(heap.ToStd(), longText.substr(10));
  EXPECT_EQ(heap.data(), block);  // copied within its own block
}

TEST(EngineString, AppendItselfDoublesText) {
  EngineString small("abc", kMemGeneral);
  small.Append(small.data(), small.size());
  EXPECT_EQ(small, StringView("abcabc"));

  // Growing from inline to heap must re-base the source onto the new block.
  std::string twenty = "0123456789ABCDEFGHIJ";
  EngineString crossing(twenty, kMemGeneral);
  crossing.Append(crossing.data(), crossing.size());
  EXPECT_EQ(crossing.ToStd(), twenty + twenty);
  // The 40 characters needed are below twice the inline capacity, so the new block holds 62.
  EXPECT_EQ(crossing.capacity(), 62u);

  EngineString heap(Repeat('h', 40), kMemGeneral);
  heap.Append(heap);
  EXPECT_EQ(heap.ToStd(), Repeat('h', 80));
  // Here doubling the capacity and the length needed both give 80.
  EXPECT_EQ(heap.capacity(), 80u);
}

TEST(EngineString, PushBackAndAppendRangeGrowth) {
  EngineString s(Repeat('p', 31), kMemGeneral);
  s.PushBack('q');
  // PushBack grows by another rule than Append: 2 * (31 + 1) = 64 instead of 62.
  EXPECT_EQ(s.capacity(), 64u);
  EXPECT_EQ(s.ToStd(), Repeat('p', 31) + "q");

  const char range[] = "range";
  EngineString r(kMemGeneral);
  r.AppendRange(range, range + 5);
  EXPECT_EQ(r, StringView("range"));
}

TEST(EngineString, ReserveIsExactAndKeepsText) {
  EngineString s("keep", kMemGeneral);
  // Reserve returns the text pointer, and 20 still fits the inline 31, so nothing moves.
  EXPECT_EQ(s.Reserve(20), s.data());
  EXPECT_EQ(s.kind(), EngineString::Kind::Inline);

  s.Reserve(100);
  EXPECT_EQ(s.kind(), EngineString::Kind::Heap);
  EXPECT_EQ(s.capacity(), 100u);
  EXPECT_EQ(s, StringView("keep"));

  // A smaller request does not shrink the block.
  s.Reserve(50);
  EXPECT_EQ(s.capacity(), 100u);
  s.Reserve(150);
  // Exactly 150, where doubling from 100 would have given 200.
  EXPECT_EQ(s.capacity(), 150u);
  EXPECT_EQ(s, StringView("keep"));
}

TEST(EngineString, ResizeSetsLengthAndTerminator) {
  EngineString s("abcdef", kMemGeneral);
  s.Resize(3);
  EXPECT_EQ(s, StringView("abc"));
  // The length byte follows the cut: 31 - 3 = 28.
  EXPECT_EQ(LastStorageByte(s), 28);
  s.Resize(40);
  EXPECT_EQ(s.kind(), EngineString::Kind::Heap);
  EXPECT_EQ(s.capacity(), 40u);
  EXPECT_EQ(s.size(), 40u);
  EXPECT_EQ(s.c_str()[40], '\0');
  // Only the old characters are compared; what Resize leaves in the added ones is not checked.
  EXPECT_EQ(std::string(s.data(), 3), "abc");
}

TEST(EngineString, ClearKeepsHeapBlock) {
  EngineString s(Repeat('c', 50), kMemGeneral);
  // The block stays for reuse, so clearing a string does not give memory back.
  s.Clear();
  EXPECT_EQ(s.kind(), EngineString::Kind::Heap);
  EXPECT_EQ(s.capacity(), 50u);
  EXPECT_TRUE(s.empty());
  EXPECT_STREQ(s.c_str(), "");
}

TEST(EngineString, MoveTakesStorageAndEmptiesSource) {
  EngineString heap(Repeat('m', 40), kMemCString);
  const char* block = heap.data();
  EngineString target("target", kMemFileSystem);
  target = std::move(heap);
  // The pointer is the same, so the block was handed over and not copied, even though the labels
  // differ. The target keeps its own label.
  EXPECT_EQ(target.data(), block);
  EXPECT_EQ(target.kind(), EngineString::Kind::Heap);
  EXPECT_EQ(target.label(), kMemFileSystem);
  EXPECT_EQ(heap.kind(), EngineString::Kind::Inline);
  EXPECT_TRUE(heap.empty());

  EngineString constructed(std::move(target));
  EXPECT_EQ(constructed.data(), block);
  // Move construction has no earlier label to keep, so the new string takes the source's.
  EXPECT_EQ(constructed.label(), kMemFileSystem);
  EXPECT_TRUE(target.empty());

  EngineString shortText("inline", kMemGeneral);
  EngineString other(Repeat('o', 50), kMemGeneral);
  // The target held a heap block and must return to inline storage when it takes an inline source.
  other = std::move(shortText);
  EXPECT_EQ(other, StringView("inline"));
  EXPECT_EQ(other.kind(), EngineString::Kind::Inline);
}

TEST(EngineString, SelfMoveKeepsText) {
  EngineString heap(Repeat('z', 40), kMemGeneral);
  EngineString& alias = heap;
  // A move that empties its source would lose the text here, so the string must notice that source
  // and target are the same.
  heap = std::move(alias);
  EXPECT_EQ(heap.ToStd(), Repeat('z', 40));

  EngineString small("small", kMemGeneral);
  EngineString& smallAlias = small;
  small = std::move(smallAlias);
  EXPECT_EQ(small, StringView("small"));
}

TEST(EngineString, ExternalStorageRules) {
  char buffer[64] = "external text";

  EngineString moved(kMemGeneral);
  MakeExternal(moved, buffer, sizeof(buffer) - 1);
  EngineString target(std::move(moved));
  EXPECT_EQ(target.kind(), EngineString::Kind::External);
  // Moving passes the external pointer on without copying the characters.
  EXPECT_EQ(target.data(), buffer);

  EngineString assigned(kMemGeneral);
  MakeExternal(assigned, buffer, sizeof(buffer) - 1);
  assigned.Assign("new", 3);
  EXPECT_EQ(assigned.kind(), EngineString::Kind::Inline);
  EXPECT_EQ(assigned, StringView("new"));
  // Assign switches to the string's own storage and must leave the caller's buffer as it was.
  EXPECT_STREQ(buffer, "external text");

  EngineString grown(kMemGeneral);
  MakeExternal(grown, buffer, 13);
  // The external capacity of 13 is too small for 40, so the text is copied into an owned heap
  // block.
  grown.Reserve(40);
  EXPECT_EQ(grown.kind(), EngineString::Kind::Heap);
  EXPECT_EQ(grown.capacity(), 40u);
  EXPECT_EQ(grown, StringView("external text"));

  char small[8] = "ab";
  EngineString tiny(kMemGeneral);
  MakeExternal(tiny, small, 2);
  // External text that has to grow need not go to the heap: 10 characters fit inline.
  tiny.Reserve(10);
  EXPECT_EQ(tiny.kind(), EngineString::Kind::Inline);
  EXPECT_EQ(tiny, StringView("ab"));
}

TEST(EngineString, ConcatenationReservesTheSum) {
  EngineString left(Repeat('l', 20), kMemFileSystem);
  EngineString joined = left + StringView(Repeat('r', 20));
  EXPECT_EQ(joined.ToStd(), Repeat('l', 20) + Repeat('r', 20));
  // The sum is reserved once, giving exactly 40, where growth by Append from inline storage would
  // give 62. The label comes from the left operand.
  EXPECT_EQ(joined.capacity(), 40u);
  EXPECT_EQ(joined.label(), kMemFileSystem);

  EngineString shortJoin = EngineString("ab", kMemGeneral) + "cd";
  EXPECT_EQ(shortJoin.kind(), EngineString::Kind::Inline);
  EXPECT_EQ(shortJoin, StringView("abcd"));
}

TEST(EngineString, OrderIsUnsignedBytewiseWithPrefixFirst) {
  struct Case {
    const char* a;
    const char* b;
    bool less;
  };
  // Bytes above 127 must compare as unsigned: 0xC3 is 195 and sorts after both "a" and "z", but as
  // a signed char it would be negative and come first.
  const Case cases[] = {
      {"abc", "abd", true}, {"abd", "abc", false}, {"ab", "abc", true}, {"abc", "ab", false},
      {"abc", "abc", false}, {"", "a", true},      {"a", "\xc3\xa9", true}, {"\xc3\xa9", "z", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EngineString(c.a) < EngineString(c.b), c.less) << c.a << " < " << c.b;
  }
}

TEST(EngineString, ReplaceAllTable) {
  struct Case {
    std::string text;
    const char* pattern;
    const char* replacement;
    std::string expected;
  };
  // Matches are taken from left to right without overlap, and inserted text is not searched again:
  // "aXa" becomes "aaXaa" and "aaa" becomes "xya". An empty pattern changes nothing. The last row
  // grows the text from 40 to 80 characters, so a longer replacement must also work past the
  // original capacity.
  const Case cases[] = {
      {"aXa", "a", "aa", "aaXaa"},
      {"no carriage returns\n", "\r\n", "\n", "no carriage returns\n"},
      {"one\r\ntwo\r\n", "\r\n", "\n", "one\ntwo\n"},
      {"a.b.c", ".", "/", "a/b/c"},
      {"abcabc", "bc", "XY", "aXYaXY"},
      {"aaaa", "aa", "b", "bb"},
      {"aaa", "aa", "xy", "xya"},
      {"text", "", "x", "text"},
      {"remove all of it", " ", "", "removeallofit"},
      {Repeat('-', 40), "-", "+=", [] {
         std::string s;
         for (int i = 0; i < 40; ++i) s += "+=";
         return s;
       }()},
  };
  for (const Case& c : cases) {
    EngineString s(c.text, kMemFileSystem);
    s.ReplaceAll(c.pattern, c.replacement);
    EXPECT_EQ(s.ToStd(), c.expected) << c.text;
    EXPECT_EQ(s.label(), kMemFileSystem);
  }
}

TEST(EngineWString, InlineToHeapBoundary) {
  EngineWString s(L"0123456789abcde", kMemGeneral);
  EXPECT_EQ(s.kind(), EngineWString::Kind::Inline);
  EXPECT_EQ(s.capacity(), 15u);
  EXPECT_EQ(LastStorageByte(s), 0);
  // The length mark is a whole wide character in bytes 30 and 31. A full string of 15 makes both
  // zero, which is also the terminator; an empty one holds 15 in the low byte.
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(&s)[30], 0);

  EngineWString empty;
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(&empty)[30], 15);
  EXPECT_EQ(LastStorageByte(empty), 0);

  s.PushBack(L'f');
  EXPECT_EQ(s.kind(), EngineWString::Kind::Heap);
  // The growth rules match the narrow string's: PushBack gives 2 * (15 + 1) = 32, and Append below
  // gives 2 * 15 = 30.
  EXPECT_EQ(s.capacity(), 32u);
  EXPECT_EQ(s.ToStd(), L"0123456789abcdef");

  EngineWString appended(L"0123456789abcde", kMemGeneral);
  appended.Append(L"!", 1);
  EXPECT_EQ(appended.capacity(), 30u);
}

TEST(EngineWString, ConcatenationAndSelfOperations) {
  EngineWString left(L"C:\\folder", kMemFileSystem);
  EngineWString path = left + L"\\file.txt";
  EXPECT_EQ(path.ToStd(), L"C:\\folder\\file.txt");
  EXPECT_EQ(path.label(), kMemFileSystem);
  // Both parts have 9 characters, and their sum of 18 is past the inline limit of 15.
  EXPECT_EQ(path.capacity(), 18u);

  // The source is the string's own block, which is outgrown here: 36 characters against a capacity
  // of 18. The text must be read correctly across the reallocation.
  path.Append(path);
  EXPECT_EQ(path.ToStd(), L"C:\\folder\\file.txtC:\\folder\\file.txt");
  path.ReplaceAll(L"\\", L"/");
  EXPECT_EQ(path.ToStd(), L"C:/folder/file.txtC:/folder/file.txt");
  EXPECT_TRUE(EngineWString(L"a") < EngineWString(L"\x00e9"));
}

}  // namespace
