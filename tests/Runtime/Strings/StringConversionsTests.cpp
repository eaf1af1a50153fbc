/*
 * Checks the conversions between UTF-8 and UTF-16 against independently computed encodings, for
 * engine strings and for standard strings. One sample table drives both directions, so two
 * mistakes that cancel out in a round trip still show. The other tests look at what happens to the
 * target string when the input is empty or rejected, or when the target has an unusual storage
 * kind. To reach those kinds they write into the raw bytes of the string object, so they depend on
 * its 32-byte layout.
 */
#include "Runtime/Strings/StringConversions.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Expected encodings computed with Python's codecs (str.encode('utf-8') and
// 'utf-16-le') when the table was written.
struct Sample {
  const char* name;
  std::string utf8;
  std::vector<wchar_t> utf16;
};

const std::vector<Sample>& Samples() {
  // The last three samples sit at the storage limits. 15 wide characters still fit inline and 16
  // do not, while UTF-8 text stays inline up to 31 bytes. So "wide-heap" is on the heap only in
  // its wide form, and "both-heap", 16 characters of two bytes each, is on the heap as 32 bytes of
  // UTF-8 too.
  static const std::vector<Sample> samples = {
      {"ascii", "plain ASCII",
       {0x0070, 0x006C, 0x0061, 0x0069, 0x006E, 0x0020, 0x0041, 0x0053, 0x0043, 0x0049, 0x0049}},
      {"two-byte", "\x63\x61\x66\xc3\xa9", {0x0063, 0x0061, 0x0066, 0x00E9}},
      {"three-byte", "\xe2\x82\xac\x20\x31\x32", {0x20AC, 0x0020, 0x0031, 0x0032}},
      {"cjk",
       "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x83\x86\xe3\x82\xad\xe3\x82\xb9\xe3\x83\x88",
       {0x65E5, 0x672C, 0x8A9E, 0x30C6, 0x30AD, 0x30B9, 0x30C8}},
      {"surrogate-pair", "\xf0\x9f\x98\x80\x20\x73\x6d\x69\x6c\x65",
       {0xD83D, 0xDE00, 0x0020, 0x0073, 0x006D, 0x0069, 0x006C, 0x0065}},
      {"supplementary-inside", "\x61\xf0\x90\x8d\x88\x62", {0x0061, 0xD800, 0xDF48, 0x0062}},
      {"wide-inline-full", "0123456789abcde",
       {0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x61, 0x62, 0x63, 0x64, 0x65}},
      {"wide-heap", "0123456789abcdef",
       {0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66}},
      {"both-heap",
       "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3"
       "\xa9\xc3\xa9\xc3\xa9",
       std::vector<wchar_t>(16, 0x00E9)},
  };
  return samples;
}

TEST(StringConversions, EngineStringsMatchIndependentEncodings) {
  for (const Sample& sample : Samples()) {
    SCOPED_TRACE(sample.name);
    std::wstring expectedWide(sample.utf16.begin(), sample.utf16.end());

    EngineWString wide(kMemFileSystem);
    ConvertUTF8ToWide(StringView(sample.utf8), wide);
    EXPECT_EQ(wide.ToStd(), expectedWide);
    // The terminator lies past size(), and the round trip below depends on it when it passes
    // c_str().
    EXPECT_EQ(wide.c_str()[wide.size()], L'\0');
    EXPECT_EQ(wide.kind() == EngineWString::Kind::Inline, expectedWide.size() <= 15);
    EXPECT_EQ(wide.label(), kMemFileSystem);

    EngineString narrow(kMemFileSystem);
    ConvertWideToMultiByte(WideStringView(expectedWide), narrow, CP_UTF8);
    EXPECT_EQ(narrow.ToStd(), sample.utf8);
    EXPECT_EQ(narrow.kind() == EngineString::Kind::Inline, sample.utf8.size() <= 31);

    // Written as one expression so that a temporary wide string lives until the call reading its
    // c_str() has returned.
    EngineString roundTrip = WideToEngineString(EngineStringToWide(EngineString(sample.utf8, kMemGeneral)).c_str());
    EXPECT_EQ(roundTrip.ToStd(), sample.utf8);
    EXPECT_EQ(roundTrip.label(), kMemGeneral);
  }
}

TEST(StringConversions, StandardStringsMatchIndependentEncodings) {
  for (const Sample& sample : Samples()) {
    SCOPED_TRACE(sample.name);
    std::wstring expectedWide(sample.utf16.begin(), sample.utf16.end());
    EXPECT_EQ(StdUTF8ToWide(sample.utf8), expectedWide);
    EXPECT_EQ(StdWideToUTF8(expectedWide), sample.utf8);
  }
  EXPECT_EQ(StdUTF8ToWide(""), L"");
  EXPECT_EQ(StdWideToUTF8(L""), "");
}

TEST(StringConversions, EmptyInputClearsTarget) {
  EngineWString heapTarget(L"a wide text longer than fifteen", kMemGeneral);
  ASSERT_EQ(heapTarget.kind(), EngineWString::Kind::Heap);
  size_t capacity = heapTarget.capacity();
  // Clearing drops the text but keeps the heap block, so the target can be filled again without a
  // new allocation.
  ConvertUTF8ToWide(StringView(), heapTarget);
  EXPECT_TRUE(heapTarget.empty());
  EXPECT_EQ(heapTarget.kind(), EngineWString::Kind::Heap);
  EXPECT_EQ(heapTarget.capacity(), capacity);

  EngineString inlineTarget("abc", kMemGeneral);
  ConvertWideToMultiByte(WideStringView(), inlineTarget, CP_UTF8);
  EXPECT_TRUE(inlineTarget.empty());
  EXPECT_EQ(inlineTarget.kind(), EngineString::Kind::Inline);
}

TEST(StringConversions, RejectedConversionClearsTarget) {
  EngineString target("previous", kMemGeneral);
  // The old text must go even though nothing replaces it, or a caller could take "previous" for
  // the result.
  ConvertWideToMultiByte(WideStringView(L"text"), target, 12345);  // no such code page
  EXPECT_TRUE(target.empty());
}

TEST(StringConversions, ExternalTargetBecomesOwned) {
  char buffer[64] = "external buffer that must not be written";
  EngineString target(kMemGeneral);
  // Laid over the start of the string object: pointer, capacity and size. The capacity is 63, one
  // less than the buffer, to leave room for the terminator. Byte 31 holds the kind, and 0x80 there
  // marks the buffer as external.
  struct Words {
    char* data;
    size_t capacity;
    size_t size;
  } words{buffer, sizeof(buffer) - 1, std::strlen(buffer)};
  auto* bytes = reinterpret_cast<unsigned char*>(&target);
  std::memcpy(bytes, &words, sizeof(words));
  bytes[31] = 0x80;

  ConvertWideToMultiByte(WideStringView(L"converted"), target, CP_UTF8);
  // The 9 characters would have fitted into the buffer, but the string only borrows it, so the
  // result has to go into storage of its own.
  EXPECT_NE(target.kind(), EngineString::Kind::External);
  EXPECT_EQ(target, StringView("converted"));
  EXPECT_STREQ(buffer, "external buffer that must not be written");
}

TEST(StringConversions, InvalidKindIsLeftUntouched) {
  EngineString target("abc", kMemGeneral);
  auto* bytes = reinterpret_cast<unsigned char*>(&target);
  // The text is inline beforehand, so overwriting the kind byte loses no heap block. With a kind
  // it does not know, a conversion cannot tell where the text lives and must leave all 32 bytes
  // alone, for empty input as well.
  bytes[31] = 0xC0;
  unsigned char before[32];
  std::memcpy(before, bytes, 32);
  ConvertWideToMultiByte(WideStringView(L"text"), target, CP_UTF8);
  ConvertWideToMultiByte(WideStringView(), target, CP_UTF8);
  EXPECT_EQ(std::memcmp(before, bytes, 32), 0);

  EngineWString wide(L"abc", kMemGeneral);
  auto* wideBytes = reinterpret_cast<unsigned char*>(&wide);
  wideBytes[31] = 0xC0;
  std::memcpy(before, wideBytes, 32);
  ConvertUTF8ToWide(StringView("text"), wide);
  EXPECT_EQ(std::memcmp(before, wideBytes, 32), 0);
}

}  // namespace
