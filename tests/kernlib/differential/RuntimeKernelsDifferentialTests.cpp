// Both sets of the runtime's vectorised kernels, fed the same inputs, write
// the same bytes.
#include <cstdint>
#include <random>
#include <vector>

#include "kernlib/runtime/PackBoolsToBitsJob.h"
#include "tests/kernlib/differential/DifferentialTest.h"
#include "tests/support/EngineHost/JobRunner.h"

namespace {

using korvo::test::EngineHost;
using korvo::test::JobFunction;
using korvo::test::JobRunner;
using korvo::test::RangeShape;

using RuntimeKernelsDifferential = DifferentialTest;

// The lambda takes the kernel set as a parameter and builds its input itself from a fixed seed, so
// both sets start from equal bytes.
TEST_F(RuntimeKernelsDifferential, PackBoolsToBits) {
  ExpectSetsAgree([](EngineHost&, const SetEntries& set, OutputBytes& outputs) {
    const auto job = set.Get<JobFunction>(kernlib::KernelSlot::PackBoolsToBitsJob);
    std::mt19937 random(5);
    std::vector<uint8_t> flags(1000);
    // Nonzero flags take a whole random byte, so true is often a value other than 1.
    for (uint8_t& flag : flags) flag = random() % 3 == 0 ? uint8_t(random()) : 0;
    // Rounds up: 1000 flags need 1063 / 64 = 16 words, the last holding 40 flags.
    std::vector<uint64_t> words((flags.size() + 63) / 64, 0);
    kernlib::PackBoolsData data{};
    data.flags = flags.data();
    data.words = words.data();
    RangeShape shape;
    // A range of at most 37 flags cannot fill a 64-bit word, so ranges share output words.
    shape.batchSize = 37;
    shape.shuffleSeed = 3;
    JobRunner::RunParallel(job, &data, sizeof(data), int32_t(flags.size()), shape, 4);
    outputs.Add(words);
  });
}

}  // namespace
