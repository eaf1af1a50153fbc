// The long-input hash of each set against Debian's libxxhash, and its copying
// form against memcpy, at 4 KiB and 256 KiB (in cache) and 64 MiB (memory).
#include <benchmark/benchmark.h>
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "kernlib/runtime/frame/Dispatch.h"

namespace {

using HashFunction = uint64_t (*)(const void* input, void* destination, uint64_t length,
                                  const void* secret);

// The cast must match the kernel's real signature, because the table's entries carry no type that
// the compiler could check.
HashFunction Hash64(const kernlib::KernelSet& set) {
  return reinterpret_cast<HashFunction>(
      set.entries[static_cast<int>(kernlib::KernelSlot::LongInputHash64)]());
}

// XXH3's default secret is the hash of seed 0: derive it from libxxhash.
const uint8_t* DefaultSecret() {
  // XXH3's default secret is 192 bytes long. The initialiser of the static flag fills the buffer
  // exactly once, even if several threads arrive together.
  static uint8_t secret[192];
  static const bool once = [] {
    XXH3_generateSecret_fromSeed(secret, 0);
    return true;
  }();
  (void)once;
  return secret;
}

// Each size hashes a prefix of this one 64 MiB buffer, so it must be at least as long as the
// largest size in HashSizes. The fixed seed gives the same bytes on each run.
const std::vector<uint8_t>& Input() {
  static const std::vector<uint8_t> bytes = [] {
    std::mt19937 random(1);
    std::vector<uint8_t> b(64 << 20);
    for (uint8_t& x : b) x = static_cast<uint8_t>(random());
    return b;
  }();
  return bytes;
}

void HashWith(benchmark::State& state, const kernlib::KernelSet& set, bool copy) {
  const HashFunction hash = Hash64(set);
  const size_t length = static_cast<size_t>(state.range(0));
  // Stays empty when only hashing, so the 64 MiB case does not allocate a second buffer for
  // nothing.
  std::vector<uint8_t> destination(copy ? length : 0);
  const uint8_t* input = Input().data();
  // One untimed comparison guards the figures: a kernel with a wrong result is skipped rather than
  // measured. It covers the form without a destination, even when the copying form is timed.
  if (hash(input, nullptr, length, DefaultSecret()) != XXH3_64bits(input, length)) {
    state.SkipWithError("hash differs from libxxhash");
    return;
  }
  for (auto _ : state) {
    // Consuming the result keeps the hash from being dropped, and the clobber below makes the
    // copied bytes count as used.
    benchmark::DoNotOptimize(hash(input, copy ? destination.data() : nullptr, length, DefaultSecret()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void HashSse2(benchmark::State& state) { HashWith(state, kernlib::sse2::kKernelSet, false); }
void HashAvx2(benchmark::State& state) { HashWith(state, kernlib::avx2::kKernelSet, false); }
void HashCopySse2(benchmark::State& state) { HashWith(state, kernlib::sse2::kKernelSet, true); }
void HashCopyAvx2(benchmark::State& state) { HashWith(state, kernlib::avx2::kKernelSet, true); }

void Libxxhash(benchmark::State& state) {
  const size_t length = static_cast<size_t>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(XXH3_64bits(Input().data(), length));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void Memcpy(benchmark::State& state) {
  const size_t length = static_cast<size_t>(state.range(0));
  // The vector zeroes its bytes, so the destination's pages have been written once before timing
  // starts.
  std::vector<uint8_t> destination(length);
  for (auto _ : state) {
    std::memcpy(destination.data(), Input().data(), length);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void HashSizes(benchmark::internal::Benchmark* b) {
  // The sizes are 4096, 262144 and 67108864 bytes, all beyond the 240 bytes up to which XXH3 uses
  // its short-input paths.
  for (int64_t n : {4 << 10, 256 << 10, 64 << 20}) b->Arg(n);
}

BENCHMARK(Libxxhash)->Apply(HashSizes);
BENCHMARK(HashSse2)->Apply(HashSizes);
BENCHMARK(HashAvx2)->Apply(HashSizes);
BENCHMARK(Memcpy)->Apply(HashSizes);
BENCHMARK(HashCopySse2)->Apply(HashSizes);
BENCHMARK(HashCopyAvx2)->Apply(HashSizes);

}  // namespace
