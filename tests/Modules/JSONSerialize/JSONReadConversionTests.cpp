// The conversions a reader applies, one row per (target type, JSON value).

#include <cinttypes>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "Modules/JSONSerialize/Public/JSONRead.h"

namespace {

// Selects the Transfer method that ReadAs calls.
enum class Target { Bool, SInt16, SInt32, UInt32, UInt64, String, StringArray };

struct ConversionCase {
  Target target;
  const char* json;      // the value of member "v"
  const char* expected;  // the target afterwards, as ReadAs renders it
};

// Bools start from the opposite of the expected value, other targets from a
// marker value, so that every row proves what the read wrote.
std::string ReadAs(const ConversionCase& row) {
  // The value is pasted in as raw JSON, so a row that tests a string must bring its own quotes.
  std::string text = std::string("{\"v\":") + row.json + "}";
  JSONRead reader(text.c_str());
  // Large enough for the longest 64-bit value, 20 digits and the terminator.
  char rendered[64];
  switch (row.target) {
    // Text is true only if all of it spells "true" in any letter case, so "true " with a space is
    // false. Numbers are true unless zero; null, objects and arrays give false.
    case Target::Bool: {
      bool value = std::string(row.expected) != "true";
      reader.TransferBool(value, "v");
      return value ? "true" : "false";
    }
    // Values are cut to the low 16 bits: 70000 - 65536 = 4464, and 40000 - 65536 = -25536.
    case Target::SInt16: {
      int16_t value = 77;
      reader.TransferSInt16(value, "v");
      return std::to_string(value);
    }
    // Values keep their low 32 bits: 5000000000 - 4294967296 = 705032704. Fractions are dropped
    // towards zero, so -3.9 gives -3.
    case Target::SInt32: {
      int32_t value = 77;
      reader.TransferSInt32(value, "v");
      return std::to_string(value);
    }
    // Numbers narrow through 64 bits here too: 4294967297.5 drops its fraction to 2^32 + 1, whose
    // low 32 bits are 1.
    case Target::UInt32: {
      uint32_t value = 77;
      reader.TransferUInt32(value, "v");
      return std::to_string(value);
    }
    // The one integer target that true, null and an object leave alone: those rows expect the
    // marker 77, where the narrower integers expect 0.
    case Target::UInt64: {
      uint64_t value = 77;
      reader.TransferUInt64(value, "v");
      snprintf(rendered, sizeof(rendered), "%" PRIu64, value);
      return rendered;
    }
    // Null, objects and arrays replace the marker with an empty string. Numbers with a fraction or
    // exponent are written with six decimals, as %f does.
    case Target::String: {
      EngineString value("marker", kMemGeneral);
      reader.TransferString(value, "v");
      return value.ToStd();
    }
    // The marker element separates two outcomes: "[]" means the array was emptied, as null does,
    // and "[marker]" that a value of the wrong kind left it alone.
    case Target::StringArray: {
      DynamicArray<EngineString> value(kMemGeneral);
      value.PushBack(EngineString("marker", kMemGeneral));
      reader.TransferStringArray(value, "v");
      std::string joined = "[";
      // The bar goes only between elements, so an empty string still shows: "x||2.5" has one in
      // the middle.
      for (size_t i = 0; i < value.size(); ++i) joined += (i ? "|" : "") + value[i].ToStd();
      return joined + "]";
    }
  }
  // Reached only by a value outside the enum, since every case above returns.
  return "";
}

// %f of 1e300: 301 digits before the point.
const char kFormatted1e300[] =
    "1000000000000000052504760255204420248704468581108159154915854115511802457988908195786371375080447864043704443"
    "8328838781769425232353604305756447921847867069828483872009265758037378302337947880900593689532349707999450811"
    "19038967640880074652742780142494579258788820056842838115669472196386865459400540160.000000";

// Saturation comes before narrowing. 1e30 stops at 2^63 - 1, whose low 32 bits are all ones, so
// SInt32 reads -1; -1e30 stops at -2^63, whose low 32 bits are zero. As UInt64, that lower limit
// shows as 9223372036854775808. Integer text wraps instead: 18446744073709551616 is 2^64 and gives
// 0. Text may start with whitespace and a sign, and reading stops at the first character that is
// no digit, so "x1" gives 0.
const ConversionCase kConversions[] = {
    {Target::Bool, "true", "true"},
    {Target::Bool, "false", "false"},
    {Target::Bool, R"("TRUE")", "true"},
    {Target::Bool, R"("tRuE")", "true"},
    {Target::Bool, R"("yes")", "false"},
    {Target::Bool, R"("true ")", "false"},
    {Target::Bool, "0.0", "false"},
    {Target::Bool, "0", "false"},
    {Target::Bool, "-0.25", "true"},
    {Target::Bool, "18446744073709551615", "true"},
    {Target::Bool, "null", "false"},
    {Target::Bool, "{}", "false"},
    {Target::Bool, "[true]", "false"},

    {Target::SInt32, "-7", "-7"},
    {Target::SInt32, "3.9", "3"},
    {Target::SInt32, "-3.9", "-3"},
    {Target::SInt32, "4294967295", "-1"},
    {Target::SInt32, "5000000000", "705032704"},
    {Target::SInt32, "1e30", "-1"},  // saturates at the 64-bit maximum, low 32 bits kept
    {Target::SInt32, "-1e30", "0"},  // saturates at the 64-bit minimum
    {Target::SInt32, R"("  -42abc")", "-42"},
    {Target::SInt32, R"("+")", "0"},
    {Target::SInt32, R"("")", "0"},
    {Target::SInt32, "true", "0"},
    {Target::SInt32, "null", "0"},
    {Target::SInt32, "[1]", "0"},

    {Target::SInt16, "70000", "4464"},
    {Target::SInt16, "-1", "-1"},
    {Target::SInt16, R"("40000")", "-25536"},
    {Target::SInt16, "-2.5", "-2"},

    {Target::UInt32, "-1", "4294967295"},
    {Target::UInt32, "4294967295", "4294967295"},
    {Target::UInt32, "3.9", "3"},
    {Target::UInt32, "4294967297.5", "1"},
    {Target::UInt32, "1e20", "4294967295"},  // saturates at the 64-bit maximum
    {Target::UInt32, R"("12")", "12"},
    {Target::UInt32, R"("-1")", "4294967295"},
    {Target::UInt32, R"("true")", "0"},  // only with the bool-text flag
    {Target::UInt32, "true", "0"},
    {Target::UInt32, "null", "0"},

    {Target::UInt64, R"(" +12")", "12"},
    {Target::UInt64, R"("\t\n-1")", "18446744073709551615"},
    {Target::UInt64, R"("18446744073709551616")", "0"},  // accumulates in 64 bits
    {Target::UInt64, R"("x1")", "0"},
    {Target::UInt64, "4294967296.5", "4294967296"},
    {Target::UInt64, "18446744073709551615", "18446744073709551615"},
    {Target::UInt64, "-1", "18446744073709551615"},
    {Target::UInt64, "1e30", "18446744073709551615"},
    {Target::UInt64, "-1e30", "9223372036854775808"},
    {Target::UInt64, "true", "77"},
    {Target::UInt64, "null", "77"},
    {Target::UInt64, "{}", "77"},

    {Target::String, R"("a\"b")", "a\"b"},
    {Target::String, "true", "true"},
    {Target::String, "false", "false"},
    {Target::String, "-5", "-5"},
    {Target::String, "4294967295", "4294967295"},
    {Target::String, "-9223372036854775808", "-9223372036854775808"},
    {Target::String, "18446744073709551615", "18446744073709551615"},
    {Target::String, "2.5", "2.500000"},
    {Target::String, "1e300", kFormatted1e300},
    {Target::String, "null", ""},
    {Target::String, "{}", ""},
    {Target::String, "[]", ""},

    {Target::StringArray, "null", "[]"},
    {Target::StringArray, "[]", "[]"},
    {Target::StringArray, R"([1,true,"x",null,2.5])", "[1|true|x||2.500000]"},
    {Target::StringArray, "5", "[marker]"},
    {Target::StringArray, R"("x")", "[marker]"},
    {Target::StringArray, "{}", "[marker]"},
};

TEST(JSONReadConversionTest, EveryRowOfTheConversionTable) {
  for (const ConversionCase& row : kConversions) {
    // The target is printed as its number in the enum, counted from Bool = 0.
    EXPECT_EQ(ReadAs(row), row.expected) << "value " << row.json << ", target " << static_cast<int>(row.target);
  }
}

// Without the flag the text "true" reads as 0, as the table shows. The flag adds the two words in
// any letter case and leaves digits in text working. Starting from 7 proves that each read wrote
// its target.
TEST(JSONReadConversionTest, BoolTextFlagLetsUInt32ReadTrueAndFalse) {
  JSONRead reader(R"({"t":"TRUE","f":"false","n":"9"})");
  reader.AddMetaFlags(kJSONUInt32FromBoolText);
  uint32_t t = 7, f = 7, n = 7;
  reader.TransferUInt32(t, "t");
  reader.TransferUInt32(f, "f");
  reader.TransferUInt32(n, "n");
  EXPECT_EQ(t, 1u);
  EXPECT_EQ(f, 0u);
  EXPECT_EQ(n, 9u);
}

// Each pair of digits is one byte, lowest byte first: "0102" gives 0x0201. The long text has 18
// digits, and the closing "ff" is ignored. A JSON number is still read as a number under this
// flag.
TEST(JSONReadConversionTest, HexFlagReadsUInt64FromItsFirstSixteenDigits) {
  JSONRead reader(R"({"full":"efcdab8967452301ff","short":"0102","number":5})");
  reader.AddMetaFlags(kJSONUInt64AsHexText);
  uint64_t full = 0, shortText = 0, number = 0;
  reader.TransferUInt64(full, "full");
  reader.TransferUInt64(shortText, "short");
  reader.TransferUInt64(number, "number");
  EXPECT_EQ(full, 0x0123456789ABCDEFull);
  EXPECT_EQ(shortText, 0x0201ull);
  EXPECT_EQ(number, 5u);
}

}  // namespace
