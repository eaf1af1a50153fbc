// kernlib as the engine sees it: loaded by path, initialised through
// drask.initialize, kernels called through their exports. The same tests run
// against kernlib.dll under Wine and the shared object on Linux.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kernlib/runtime/frame/KernelTable.gen.h"
#include "tests/support/EngineHost/EngineHost.h"
#include "tests/support/EngineHost/JobRunner.h"
#include "tests/support/EngineHost/KernelLibrary.h"

namespace {

using korvo::test::EngineHost;
using korvo::test::JobFunction;
using korvo::test::KernelLibrary;

using Resolver = uintptr_t (*)(const char*);
using BindingInitializer = void (*)(Resolver);
using StaticsInitializer = void (*)();
using ReturnOneFunction = int32_t (*)();

const char kReturnOne[] = "655783fc1759838dc6260f4374dad972";
const char kNoOpJob[] = "660453e77e7446c547511a17e62a4458";

// The library is loaded once, on the first call, and every later call in the process gets the same
// object. Anything an earlier test initialised in it therefore stays initialised for the tests
// that follow.
const KernelLibrary& LoadedLibrary() {
  static const KernelLibrary library(korvo::test::DefaultKernelLibraryPath());
  return library;
}

// A failed ASSERT in SetUp makes GoogleTest skip the test body, so the tests can look up exports
// without checking the load again. The load error is printed with the failure.
class Library : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(LoadedLibrary().IsLoaded()) << LoadedLibrary().LoadError(); }
  EngineHost host;
};

TEST_F(Library, InitialisesAndAnswersThroughTheHashNamedExports) {
  LoadedLibrary().Initialize();
  const auto returnOne = LoadedLibrary().Export<ReturnOneFunction>(kReturnOne);
  ASSERT_NE(returnOne, nullptr);
  EXPECT_EQ(returnOne(), 1);

  const auto noOp = LoadedLibrary().Export<JobFunction>(kNoOpJob);
  ASSERT_NE(noOp, nullptr);
  unsigned char jobData[32];
  // All 32 bytes get a known pattern, so a stray write by the job shows up as a changed byte
  // unless it happens to write 0x5C.
  std::memset(jobData, 0x5C, sizeof(jobData));
  korvo::test::JobRunner::RunSingle(noOp, jobData);
  for (unsigned char byte : jobData) EXPECT_EQ(byte, 0x5C);
  EXPECT_THAT(host.Aborts(), ::testing::IsEmpty());
  EXPECT_THAT(host.Errors(), ::testing::IsEmpty());
}

TEST_F(Library, OneInitialisationBindsEveryListThenTheStatics) {
  LoadedLibrary().Initialize();
  const auto requests = host.ResolverRequests();
  // The list keeps repeats: 92 of the 304 requests are for drask_abort, and the other 212 are
  // spread over the remaining 18 of the 19 distinct names.
  ASSERT_EQ(requests.size(), 304u);
  EXPECT_EQ(requests.front(), "drask_abort");
  std::map<std::string, int> counts;
  for (const auto& name : requests) ++counts[name];
  EXPECT_EQ(counts["drask_abort"], 92);
  EXPECT_EQ(counts.size(), 19u);
  const auto shared = host.SharedMemoryRequests();
  ASSERT_EQ(shared.size(), 42u);
  for (const auto& request : shared) {
    EXPECT_EQ(request.key, 0xEDFCCB8B263B8F83ull);
    EXPECT_EQ(request.reserved, 0u);
    EXPECT_EQ(request.size, 0x80000u);
    EXPECT_EQ(request.alignment, 16u);
  }
}

TEST_F(Library, EveryKernelAndInitialiserIsExported) {
  // Missing names are gathered rather than asserted one by one, so a single failure lists them
  // all. Each kernel contributes five names: its own identifier, plus externals and statics for
  // each of the two instruction sets.
  std::vector<std::string> missing;
  const char* const kinds[] = {"drask.initialize.externals.", "drask.initialize.statics."};
  for (const kernlib::KernelInfo& kernel : kernlib::kKernels) {
    std::vector<std::string> names = {kernel.identifier};
    for (const char* kind : kinds) {
      names.push_back(std::string(kind) + kernel.identifier + "_x64_sse2");
      names.push_back(std::string(kind) + kernel.identifier + "_avx2");
    }
    for (const auto& name : names) {
      if (LoadedLibrary().Symbol(name) == nullptr) missing.push_back(name);
    }
  }
  EXPECT_THAT(missing, ::testing::IsEmpty());
}

TEST_F(Library, Sse2AndAvx2InitialisersRequestTheSameNames) {
  for (const kernlib::KernelInfo& kernel : kernlib::kKernels) {
    SCOPED_TRACE(kernel.name);
    std::vector<std::string> requests[2];
    size_t sharedRequests[2];
    const char* const suffixes[] = {"_x64_sse2", "_avx2"};
    for (int set = 0; set < 2; ++set) {
      // The logs are cleared before each set, otherwise the AVX2 lists would also hold the SSE2
      // requests and could not match.
      host.ClearLogs();
      const std::string id = kernel.identifier;
      const auto bind = LoadedLibrary().Export<BindingInitializer>("drask.initialize.externals." + id + suffixes[set]);
      const auto statics = LoadedLibrary().Export<StaticsInitializer>("drask.initialize.statics." + id + suffixes[set]);
      ASSERT_NE(bind, nullptr);
      ASSERT_NE(statics, nullptr);
      // The statics initialiser takes no resolver of its own, so the externals are bound first.
      bind(&EngineHost::Resolve);
      statics();
      requests[set] = host.ResolverRequests();
      sharedRequests[set] = host.SharedMemoryRequests().size();
    }
    // An empty list would make front() undefined, so this has to stop the test. Comparing the
    // vectors below checks order and repeats as well as the names.
    ASSERT_FALSE(requests[0].empty());
    EXPECT_EQ(requests[0].front(), "drask_abort");
    EXPECT_EQ(requests[0], requests[1]);
    EXPECT_EQ(sharedRequests[0], sharedRequests[1]);
  }
}

// How the illegal-instruction trap ends a process: Windows reports the
// exception code as its exit code.
#ifdef _WIN32
const ::testing::ExitedWithCode kEndedByTrap(int(0xC000001Du));  // STATUS_ILLEGAL_INSTRUCTION
#else
const ::testing::KilledBySignal kEndedByTrap(SIGILL);
#endif

TEST(LibraryBeforeInitialize, AKernelCalledBeforeInitializeTraps) {
  // The threadsafe style runs the test binary again for this test instead of forking the current
  // process, where an earlier test may already have initialised the library. If the export is
  // missing the block simply ends, and EXPECT_EXIT reports that as a failure too.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child process loads the library afresh and never initialises it.
  EXPECT_EXIT(
      {
        const auto returnOne = LoadedLibrary().Export<ReturnOneFunction>(kReturnOne);
        if (returnOne != nullptr) returnOne();
      },
      kEndedByTrap, "");
}

}  // namespace
