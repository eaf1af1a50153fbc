// The renderer update jobs through their exports (kernlib.dll under Wine,
// the shared object on Linux).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "kernlib/rendering/InstanceUpdateJobs.h"
#include "tests/kernlib/library/InitializedLibraryTest.h"
#include "tests/kernlib/rendering/InstanceDataStoreFixture.h"
#include "tests/kernlib/rendering/TransformJobFixture.h"
#include "tests/support/EngineHost/JobRunner.h"

namespace {

using ::testing::ElementsAre;
using korvo::test::JobFunction;
using korvo::test::JobRunner;
using korvo::test::RangeShape;
namespace layout = kernlib::KERNLIB_ISA;

using RendererUpdatesLibrary = InitializedLibraryTest;

TEST_F(RendererUpdatesLibrary, TransformsAndUploadCopiesThroughTheExports) {
  const auto transformsJob = library.Export<JobFunction>("ee0989fb1f2d2d6e0399fde475a565ad");
  const auto gatherJob = library.Export<JobFunction>("6e0b71b2cb4e355eace58a427f3d6c7e");
  ASSERT_TRUE(transformsJob && gatherJob);

  // Instance 0 mirrored in x and moved by (1, 2, 3); instance 1 left alone
  // because its transform is done already.
  layout::InstanceDataStoreFixture store(4);
  store.MapIdentity(2);
  store.LocalBounds()[0] = {{1, 1, 1}, {2, 3, 4}};
  store.SetBit(layout::InstanceDataStoreFixture::kTransformDone, 1, true);
  // Each group of four floats is one column: x is negated, z is doubled, and the last column holds
  // the translation. The resize adds an all-zero matrix for instance 1, which must not be used.
  std::vector<float> matrices = {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1};
  matrices.resize(32, 0.0f);
  layout::TransformJobFixture job(store.Store(), &matrices, &matrices, {0, 1}, 2);
  JobRunner::RunShared(transformsJob, &job.record, job.RecordCount(), RangeShape{}, 2);
  // Two instances go in, but only the one whose transform was not done is counted and listed.
  EXPECT_EQ(job.counter, 1);
  EXPECT_EQ(job.outIndexes[0], 0);
  const layout::InstanceBounds& world = store.WorldBounds()[0];
  // The centre (1, 1, 1) maps to (-1 + 1, 1 + 2, 2 + 3) = (0, 3, 5). Extents scale by absolute
  // values, so (2, 3, 4) becomes (2, 3, 8) with no negative x.
  EXPECT_THAT(std::vector<float>(world.centre, world.centre + 3), ElementsAre(0, 3, 5));
  EXPECT_THAT(std::vector<float>(world.extents, world.extents + 3), ElementsAre(2, 3, 8));
  // The matrix has determinant -2, and a negative determinant reverses the winding of triangles.
  EXPECT_TRUE(store.Bit(layout::InstanceDataStoreFixture::kFlippedWinding, 0));
  // Twelve floats are stored: the top three of each column, without the constant bottom row. The
  // sphere checked next has the box's half diagonal as radius, sqrt(4 + 9 + 64) = sqrt(77).
  EXPECT_THAT(std::vector<float>(job.outMatrices.begin(), job.outMatrices.begin() + 12),
              ElementsAre(-1, 0, 0, 0, 1, 0, 0, 0, 2, 1, 2, 3));
  EXPECT_THAT(std::vector<float>(job.outSpheres.begin(), job.outSpheres.begin() + 4),
              ElementsAre(0, 3, 5, std::sqrt(77.0f)));

  std::vector<uint8_t> source = {1, 2, 3, 4, 5};
  const uint8_t* sources[] = {source.data()};
  // Reading starts at source byte 1 and takes 3 bytes, giving 2, 3, 4. Writing starts at the base
  // 1 plus 2, which is byte 3, and the bytes around the copy must stay zero.
  layout::UploadCopy copy = {0, 1, 2, 3};
  std::vector<uint8_t> destination(8, 0);
  layout::GatherUploadData gather = {};
  gather.copies = &copy;
  gather.destinationBase = 1;
  gather.sources = sources;
  gather.destination = destination.data();
  JobRunner::RunShared(gatherJob, &gather, 1, RangeShape{}, 1);
  EXPECT_THAT(destination, ElementsAre(0, 0, 0, 2, 3, 4, 0, 0));
}

}  // namespace
