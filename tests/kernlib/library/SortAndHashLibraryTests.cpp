// The sorting and hashing kernels reached the engine's way, through the
// hash-named exports of the loaded library (kernlib.dll under Wine, the
// shared object on Linux), in whichever set the processor selects.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "tests/kernlib/Xxh3DefaultSecret.h"
#include "tests/kernlib/library/InitializedLibraryTest.h"
#include "tests/support/EngineHost/JobRunner.h"

namespace {

using korvo::test::JobFunction;
using korvo::test::JobRunner;
using korvo::test::RangeShape;

using Hash64Function = uint64_t (*)(const void*, void*, uint64_t, const void*);
using Hash128Function = void* (*)(const void*, void*, uint64_t, const void*, void*);

using SortAndHashLibrary = InitializedLibraryTest;

TEST_F(SortAndHashLibrary, HashesEqualXxh3) {
  // Values of Debian's libxxhash 0.8.1 (XXH3_64bits, XXH3_128bits) for bytes
  // i * 131 + 7.
  struct Case {
    uint64_t length;
    uint64_t hash64;
    uint64_t low;
    uint64_t high;
  };
  // The lengths fall into different branches of XXH3: empty, 1 to 3 bytes, 17 to 128, the first
  // length past 240 where the long-input loop begins, one byte past a 1024-byte block, and several
  // blocks.
  const Case cases[] = {
      {0, 0x2d06800538d394c2ull, 0x6001c324468d497full, 0x99aa06d3014798d8ull},
      {3, 0x6e3e2670e61106acull, 0x6e3e2670e61106acull, 0x390cdc5b4a895dd7ull},
      {100, 0x5da67eac6d4093d5ull, 0x580b061a98a5a9b4ull, 0x76b536586de98b82ull},
      {241, 0x956cae592c67279eull, 0x956cae592c67279eull, 0xb53840fe3fedf161ull},
      {1025, 0x66c4487c41e127a7ull, 0x66c4487c41e127a7ull, 0x621af7b8277effa4ull},
      {5000, 0xe4007929540f095cull, 0xe4007929540f095cull, 0x61bedb627e4a5fdfull},
  };
  std::vector<uint8_t> input(5000);
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<uint8_t>(i * 131 + 7);
  const auto hash64 = library.Export<Hash64Function>("93df17b7366cd622dfa5ea2d3c75cf0b");
  const auto hash128 = library.Export<Hash128Function>("6749f4ee41879f2d54372fd750b1e94f");
  ASSERT_NE(hash64, nullptr);
  ASSERT_NE(hash128, nullptr);
  for (const Case& c : cases) {
    // The extra byte is a guard against writing past the end. It also keeps the buffer non-empty
    // for length 0, where copy[0] is the guard itself.
    std::vector<uint8_t> copy(c.length + 1, 0xEE);
    // The 64-bit kernel copies the input to its second argument while hashing, so both the hash
    // and the copy are checked.
    EXPECT_EQ(hash64(input.data(), copy.data(), c.length, korvo::test::kXxh3DefaultSecret),
              c.hash64)
        << c.length;
    EXPECT_TRUE(std::equal(input.begin(), input.begin() + c.length, copy.begin())) << c.length;
    EXPECT_EQ(copy[c.length], 0xEE) << c.length;
    uint64_t result[2] = {};
    // Here the copy destination is null and only the hash is wanted. The kernel returns the result
    // pointer it was given, with the low half stored first.
    EXPECT_EQ(hash128(input.data(), nullptr, c.length, korvo::test::kXxh3DefaultSecret, result),
              result);
    EXPECT_EQ(result[0], c.low) << c.length;
    EXPECT_EQ(result[1], c.high) << c.length;
  }
}

TEST_F(SortAndHashLibrary, ChunkSortAndMergeSortSignedKeys) {
  // Both sorting jobs read this record as raw memory, so the order and width of the fields must
  // stay as they are. The byte after the pointer also puts total at offset 12 on a 64-bit build.
  struct ChunkSortData {
    int32_t* keys;
    uint8_t unused;
    int32_t total;
    int32_t chunkLength;
  };
  std::mt19937 random(3);
  std::vector<int32_t> keys(30001);
  // Keys run from -1000 to 1000, so negative values are covered, and 30001 keys over 2001 values
  // guarantee duplicates.
  for (int32_t& k : keys) k = static_cast<int32_t>(random() % 2001) - 1000;
  std::vector<int32_t> expected = keys;
  std::sort(expected.begin(), expected.end());
  ChunkSortData data{keys.data(), 0, static_cast<int32_t>(keys.size()), 1000};
  // 30001 keys in chunks of 1000 make 30 full chunks and a last one holding a single key, hence 31
  // items. The merge below relies on every chunk being sorted, so it runs only after this call.
  JobRunner::RunParallel(library.Export<JobFunction>("82ff8baa2abd920945d7abccccedb808"),
                         &data, sizeof(data), 31, RangeShape{2}, 4);
  JobRunner::RunSingle(library.Export<JobFunction>("2de7610275c816c1669b083b75290d16"),
                       &data);
  EXPECT_EQ(keys, expected);
}

}  // namespace
