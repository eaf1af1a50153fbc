// One whole frame through the library's exports (kernlib.dll under Wine, the
// shared object on Linux), as the engine drives it.
#include <gtest/gtest.h>

#include <cstdint>

#include "tests/kernlib/library/InitializedLibraryTest.h"
#include "tests/kernlib/rendering/FrameCheck.h"
#include "tests/kernlib/rendering/FrameOutputs.h"
#include "tests/kernlib/rendering/FrameScene.h"
#include "tests/support/EngineHost/JobRunner.h"

namespace {

using korvo::test::JobFunction;
namespace layout = kernlib::KERNLIB_ISA;

// Pairs each export's hash name with the kernel it is stored under. Nine of the kernels share the
// JobFunction type, so two swapped names would still compile and only show up as a wrong frame.
// The assignHandles, addDraws and setupView kernels take their signature from the member itself
// through decltype.
layout::FrameKernels ExportedKernels(const korvo::test::KernelLibrary& library) {
  layout::FrameKernels kernels;
  kernels.assignHandles = library.Export<decltype(kernels.assignHandles)>("f387513c79fe8df37fd23c3a8b737be8");
  kernels.updateInstances = library.Export<JobFunction>("629364e44aefad191e287c15b5f1415d");
  kernels.updateTransforms = library.Export<JobFunction>("ee0989fb1f2d2d6e0399fde475a565ad");
  kernels.registerMeshes = library.Export<JobFunction>("59481637653112fa89d3e6222e05e479");
  kernels.addDraws = library.Export<decltype(kernels.addDraws)>("3fa60b02a61232d4394f0456bef49276");
  kernels.countDraws = library.Export<JobFunction>("8f37a29b850e64637b028e3529fedcf1");
  kernels.assignBatchInstances = library.Export<JobFunction>("482aa17deb765720c35123ea290985cd");
  kernels.setupView = library.Export<decltype(kernels.setupView)>("fa81cb59f1bc92c1118cab7cddccf7fe");
  kernels.cull = library.Export<JobFunction>("43818c1b0c11124717e9257b630efd6f");
  kernels.visibleLists = library.Export<JobFunction>("81d4349bbc49408c1d2f4889f8de4ccd");
  kernels.allocate = library.Export<JobFunction>("209746fb9df6b9e66808d1c71bbb249b");
  kernels.emit = library.Export<JobFunction>("f531652faf1e45081f68869b8a72d6da");
  return kernels;
}

using FrameLibrary = InitializedLibraryTest;

TEST_F(FrameLibrary, AWholeFrameDrawsWhatTheSceneDescribesOnOneThreadAndOnFifteen) {
  const layout::FrameKernels kernels = ExportedKernels(library);
  // A kernel that tests false ends the test here, before the frame calls through its pointer.
  ASSERT_TRUE(kernels.assignHandles && kernels.updateInstances && kernels.updateTransforms &&
              kernels.registerMeshes && kernels.addDraws && kernels.countDraws && kernels.assignBatchInstances &&
              kernels.setupView && kernels.cull && kernels.visibleLists && kernels.allocate && kernels.emit);
  // Both passes use this one description, but each builds its own scene from it, so the second
  // pass does not start from the results of the first.
  const layout::FrameDescription description(3000, 27);
  for (int32_t threads : {1, 15}) {
    SCOPED_TRACE(threads);
    layout::FrameScene scene(description, threads);
    layout::frame_reference::RunAndCheckFrame(scene, kernels);
    // The outputs are offered for writing from the one-thread pass alone. As this is an EXPECT, a
    // failed write is reported and the fifteen-thread pass still runs.
    if (threads == 1) {
      EXPECT_TRUE(layout::frame_outputs::WriteIfAsked(scene, host)) << "the frame's outputs";
    }
  }
}

}  // namespace
