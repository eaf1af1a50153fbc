// A library that kernlib's binary checks must reject: it has a static
// constructor, functions of the SSE2 set use instructions that an SSE2-only
// processor lacks, and one counts bits through libgcc. It is built and
// checked, never loaded.
#include <cstdint>

namespace {

int ReadAtLoad() {
  static volatile int source = 1;
  return source;
}

}  // namespace

int gSetAtLoad = ReadAtLoad();

// Outside the set, reached only through a call.
extern "C" __attribute__((noinline)) uint32_t kernlib_fixture_leading_zeros(uint32_t value) {
  uint32_t zeros;
  asm("lzcnt %1, %0" : "=r"(zeros) : "r"(value));
  return zeros;
}

namespace kernlib {
namespace sse2 {

uint32_t AndNot(uint32_t a, uint32_t b) {  // BMI
  uint32_t result;
  asm("andn %2, %1, %0" : "=r"(result) : "r"(a), "r"(b));
  return result;
}

uint32_t CountBits(uint32_t value) {  // POPCNT
  uint32_t bits;
  asm("popcnt %1, %0" : "=r"(bits) : "r"(value));
  return bits;
}

void SetMask(uint32_t value) {  // AVX-512 mask register
  asm volatile("kmovw %0, %%k1" : : "r"(value));
}

void ShuffleBytes() {  // SSSE3
  asm volatile("pshufb %%xmm1, %%xmm0" : : : "xmm0");
}

uint32_t LeadingZerosPlusOne(uint32_t value) { return kernlib_fixture_leading_zeros(value) + 1; }

int CountBitsThroughLibgcc(uint64_t value) { return __builtin_popcountll(value); }  // no POPCNT

}  // namespace sse2
}  // namespace kernlib
