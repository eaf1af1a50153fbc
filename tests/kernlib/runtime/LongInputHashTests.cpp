/*
 * Compares the 64-bit and 128-bit hash kernels with libxxhash as the reference, for the default
 * secret and for one derived from a seed. The first test sweeps the lengths, the second passes a
 * destination so that the kernel copies while it hashes, and the third places inputs against
 * protected pages to catch stray reads. A null destination means hash only. Random bytes come from
 * fixed seeds, so failures repeat.
 */
#include "kernlib/runtime/LongInputHash.h"

#define XXH_STATIC_LINKING_ONLY
#include <sys/mman.h>
#include <unistd.h>
#include <xxhash.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "tests/kernlib/KernelTest.h"
#include "tests/kernlib/Xxh3DefaultSecret.h"

KERNLIB_ISA_BEGIN
namespace {

using korvo::test::kXxh3DefaultSecret;

constexpr uint64_t kSeed = 0x0123456789ABCDEFull;

std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(count);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// Lengths up to 4096 are covered without gaps because the algorithm changes its method with the
// length; the larger ones add whole and partial blocks.
std::vector<uint64_t> TestedLengths() {
  std::vector<uint64_t> lengths;
  for (uint64_t n = 0; n <= 4096; ++n) lengths.push_back(n);
  for (uint64_t n : {4097ull, 5000ull, 16383ull, 16384ull, 65536ull + 7, 1000000ull, 1048576ull}) {
    lengths.push_back(n);
  }
  return lengths;
}

using KERNLIB_SUITE(LongInputHash) = KernelTest;

TEST_F(KERNLIB_SUITE(LongInputHash), EqualsLibxxhashForEveryLengthAndBothSecrets) {
  uint8_t derived[192];
  XXH3_generateSecret_fromSeed(derived, kSeed);
  const std::vector<uint8_t> input = RandomBytes(1048576, 1);
  for (uint64_t length : TestedLengths()) {
    // The length never exceeds the 1048576 bytes of the buffer, so the pointer stays inside, and
    // its alignment changes with the length.
    const uint8_t* in = input.data() + input.size() - length;  // inputs end where the bytes end
    ASSERT_EQ(LongInputHash64(in, nullptr, length, kXxh3DefaultSecret), XXH3_64bits(in, length))
        << length;
    uint64_t result[2] = {0, 0};
    ASSERT_EQ(LongInputHash128(in, nullptr, length, kXxh3DefaultSecret, result), result);
    const XXH128_hash_t expected = XXH3_128bits(in, length);
    ASSERT_EQ(result[0], expected.low64) << length;
    ASSERT_EQ(result[1], expected.high64) << length;

    const uint64_t seeded = LongInputHash64(in, nullptr, length, derived);
    ASSERT_EQ(seeded, XXH3_64bits_withSecret(in, length, derived, sizeof(derived))) << length;
    // Up to 240 bytes libxxhash mixes the seed with the default secret instead of deriving a new
    // one, so the seeded equality is asked only above that.
    if (length > 240) {
      // The stripe path: a seed's derived secret gives the seeded hash, and
      // the 64-bit hash is the low half of the 128-bit one.
      ASSERT_EQ(seeded, XXH3_64bits_withSeed(in, length, kSeed)) << length;
      ASSERT_EQ(result[0], LongInputHash64(in, nullptr, length, kXxh3DefaultSecret)) << length;
    }
    LongInputHash128(in, nullptr, length, derived, result);
    const XXH128_hash_t expectedSeeded =
        XXH3_128bits_withSecret(in, length, derived, sizeof(derived));
    ASSERT_EQ(result[0], expectedSeeded.low64) << length;
    ASSERT_EQ(result[1], expectedSeeded.high64) << length;
  }
}

TEST_F(KERNLIB_SUITE(LongInputHash), CopyWritesExactlyTheInputAndHashesTheSame) {
  const std::vector<uint8_t> input = RandomBytes(70000, 2);
  // More than one 64-byte stripe, so a full stripe written too far on either side lands in bytes
  // that are checked.
  constexpr size_t kGuard = 80;
  // With a 192-byte secret a block is (192 - 64) / 8 = 16 stripes of 64 bytes, or 1024; the
  // lengths around it sit on and beside the ends of a block and of the stripe after it.
  for (uint64_t length : {0ull, 1ull, 17ull, 240ull, 241ull, 256ull, 1023ull, 1024ull, 1025ull,
                          1088ull, 1089ull, 4096ull, 65536ull + 3}) {
    for (bool wide : {false, true}) {
      std::vector<uint8_t> out(length + 2 * kGuard, 0xEE);
      uint8_t* destination = out.data() + kGuard;
      uint64_t result[2];
      if (wide) {
        LongInputHash128(input.data(), destination, length, kXxh3DefaultSecret, result);
        const XXH128_hash_t expected = XXH3_128bits(input.data(), length);
        EXPECT_EQ(result[0], expected.low64) << length;
        EXPECT_EQ(result[1], expected.high64) << length;
      } else {
        EXPECT_EQ(LongInputHash64(input.data(), destination, length, kXxh3DefaultSecret),
                  XXH3_64bits(input.data(), length))
            << length;
      }
      EXPECT_EQ(std::memcmp(destination, input.data(), length), 0) << length;
      for (size_t i = 0; i < kGuard; ++i) {
        ASSERT_EQ(out[i], 0xEE) << length << " before " << i;
        ASSERT_EQ(out[kGuard + length + i], 0xEE) << length << " after " << i;
      }
    }
  }
}

TEST_F(KERNLIB_SUITE(LongInputHash), ReadsNothingOutsideItsInput) {
  // Inputs against an inaccessible page on either side: a read before or
  // after the input faults.
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  auto* block = static_cast<uint8_t*>(
      mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(block, MAP_FAILED);
  ASSERT_EQ(mprotect(block, page, PROT_NONE), 0);
  ASSERT_EQ(mprotect(block + 2 * page, page, PROT_NONE), 0);
  uint8_t* usable = block + page;
  const std::vector<uint8_t> bytes = RandomBytes(page, 3);
  std::memcpy(usable, bytes.data(), page);
  uint64_t result[2];
  for (uint64_t length = 0; length <= 300; ++length) {
    // The first start touches the page before, the second makes the input end at the page after.
    // With length 0 the second pointer is itself the first protected byte, so reading even one
    // byte there faults.
    for (const uint8_t* in : {usable, usable + page - length}) {
      EXPECT_EQ(LongInputHash64(in, nullptr, length, kXxh3DefaultSecret), XXH3_64bits(in, length));
      LongInputHash128(in, nullptr, length, kXxh3DefaultSecret, result);
      EXPECT_EQ(result[0], XXH3_128bits(in, length).low64);
    }
  }
  munmap(block, 3 * page);
}

}  // namespace
KERNLIB_ISA_END
