#pragma once

// One whole frame as the engine drives it: renderers become instances,
// their descriptions and transforms reach the store, meshes are registered,
// draws are batched and laid out, then a camera and a two-cascade shadow
// view are each set up, culled, listed, allocated and emitted into shared
// indirect buffers, the two views at the same time (or, on one core, one
// after the other). The kernels come from a
// table, so the same frame runs through the library's exports or a set's
// own functions.
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "kernlib/rendering/AllocateDrawOutputJob.h"
#include "kernlib/rendering/CullInstancesJob.h"
#include "kernlib/rendering/DrawBatches.h"
#include "kernlib/rendering/EmitDrawCommandsJob.h"
#include "kernlib/rendering/InstanceHandles.h"
#include "kernlib/rendering/InstanceUpdateJobs.h"
#include "kernlib/rendering/MeshDescriptors.h"
#include "kernlib/rendering/SetupViewCulling.h"
#include "kernlib/rendering/VisibleListJobs.h"
#include "kernlib/runtime/frame/Isa.h"
#include "tests/kernlib/rendering/CullingViewFixture.h"
#include "tests/kernlib/rendering/IndexAllocatorFixture.h"
#include "tests/kernlib/rendering/InstanceDataStoreFixture.h"
#include "tests/kernlib/rendering/ViewDrawScene.h"
#include "tests/kernlib/runtime/ArrayListFixtures.h"
#include "tests/kernlib/runtime/HashTableFixtures.h"
#include "tests/support/EngineHost/EngineHost.h"
#include "tests/support/EngineHost/JobRunner.h"
#include "tests/support/EngineHost/JobThreadPool.h"

KERNLIB_ISA_BEGIN

struct FrameKernels {
  decltype(&AssignInstanceHandles) assignHandles;
  korvo::test::JobFunction updateInstances;
  korvo::test::JobFunction updateTransforms;
  korvo::test::JobFunction registerMeshes;
  decltype(&AddBatchedDraws) addDraws;
  korvo::test::JobFunction countDraws;
  korvo::test::JobFunction assignBatchInstances;
  decltype(&SetupViewCulling) setupView;
  korvo::test::JobFunction cull;
  korvo::test::JobFunction visibleLists;
  korvo::test::JobFunction allocate;
  korvo::test::JobFunction emit;
};

// What the engine knows before the frame: renderers, meshes, materials,
// the two views. Everything is drawn from the seed.
class FrameDescription {
 public:
  static constexpr int32_t kMeshes = 6;
  static constexpr int32_t kMaterials = 8;
  // Lies outside the ids BuildMaterials hands out, 0xA00 to 0xA07, so FindMaterial returns null
  // for it and ReserveMaps puts no entry for it into the material map.
  static constexpr uint64_t kMissingMaterial = 0xBAD;
  // Lies outside the mesh keys 0x100 to 0x105, so a renderer with this key refers to a mesh that
  // RegisterMeshes does not register.
  static constexpr uint64_t kUnregisteredMesh = 0x7777;

  struct Mesh {
    uint64_t key;
    int32_t engineValue;  // the mesh id of its batches
    MeshRecord record;
    std::vector<SubMeshRecord> subMeshes;  // sub-mesh by sub-mesh, one per mesh LOD
  };
  struct Material {
    uint64_t id;
    MaterialEntry entry;
  };
  struct Renderer {
    uint64_t id;
    int16_t type;
    float matrix[16];
    InstanceBounds localBounds;
    uint64_t meshKey;
    std::vector<uint64_t> materials;
    RendererRecord record;
    int16_t lightingIndex;
    int32_t renderState;
    bool active;
    // The engine's mesh-LOD fade of this instance in the camera view: the
    // LOD it fades to (255 = none) and the fade state.
    uint8_t fadeLod;
    uint8_t fadeState;
  };

  // The meshes and materials take nothing from the generator; the renderers are then built in
  // index order from one random sequence. A longer scene with the same seed therefore starts with
  // the same renderers as a shorter one.
  FrameDescription(int32_t instances, uint32_t seed) : random_(seed) {
    BuildMeshes();
    BuildMaterials();
    for (int32_t i = 0; i < instances; ++i) renderers.push_back(RandomRenderer(i));
  }

  int32_t Instances() const { return int32_t(renderers.size()); }
  // Linear search; the pointer goes into the meshes vector and holds until that vector changes.
  // Null means the key is unknown, as with kUnregisteredMesh.
  const Mesh* FindMesh(uint64_t key) const {
    for (const Mesh& mesh : meshes) {
      if (mesh.key == key) return &mesh;
    }
    return nullptr;
  }
  const MaterialEntry* FindMaterial(uint64_t id) const {
    for (const Material& material : materials) {
      if (material.id == id) return &material.entry;
    }
    return nullptr;
  }
  // Whether the renderer's transform mirrors it (its determinant is below 0).
  static bool Mirrored(const Renderer& renderer) {
    const float* m = renderer.matrix;
    // The product of the diagonal equals the determinant here because RandomRenderer writes
    // nothing but scale and translation, leaving the other entries of the 3x3 part at 0. Renderer
    // 1 has the diagonal -1, 1, 1, giving -1, so it is mirrored. A rotation or shear in the
    // matrices would need the full determinant.
    return m[0] * m[5] * m[10] < 0.0f;
  }

  std::vector<Mesh> meshes;
  std::vector<Material> materials;
  std::vector<Renderer> renderers;

  // The emit job's handle type -> value map, type slots and bases.
  std::vector<std::pair<int16_t, int32_t>> handleTypeValues = {{1, 701}, {2, 702}};
  std::vector<int32_t> typeSlots = {-1, 1, 0, 2};
  std::vector<int32_t> baseOfTypeSlot = {1000, 0, 5000};

 private:
  float Uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random_); }

  void BuildMeshes() {
    for (int32_t k = 0; k < kMeshes; ++k) {
      Mesh mesh;
      mesh.key = 0x100 + uint64_t(k);
      mesh.engineValue = 600 + k;
      // Odd meshes have two sub-meshes, and meshes 0 and 3 have a single LOD while the others have
      // three. The record count is the product: 1, 6, 3, 2, 3 and 6 for meshes 0 to 5, which is 21
      // together.
      const int32_t subMeshes = 1 + k % 2;
      const int32_t lods = k % 3 == 0 ? 1 : 3;
      // Levels about 0 to 2 over the scene's distances.
      mesh.record = {subMeshes, lods, 1.0f, -1.5f};
      for (int32_t m = 0; m < subMeshes; ++m) {
        // Topology 2 goes to the second sub-mesh of mesh 3 alone and topology 3 to the whole of
        // mesh 4; the rest use 0. Mesh 3 thus mixes two topologies under one key.
        const int32_t topology = k == 3 && m == 1 ? 2 : (k == 4 ? 3 : 0);
        for (int32_t j = 0; j < lods; ++j) {
          // The numbers differ by mesh, sub-mesh and LOD, so a record picked by mistake shows in
          // the output. Mesh 1, sub-mesh 1, LOD 2 gives {0, 11, 41, 192}, the last from 300 - 120
          // + 12. The LOD loop is the inner one, so the LODs of one sub-mesh lie next to each
          // other.
          mesh.subMeshes.push_back({topology, 10 * k + m, 20 * j + 1, 300 - 60 * j + 12 * m});
        }
      }
      meshes.push_back(mesh);
    }
  }

  void BuildMaterials() {
    // 2: depth-sorted; 3, 4: mesh-LOD cross-fade; 5: draws quads
    // indirectly; 6: flag 2; 7: value 0, which draws nothing.
    const int32_t flags[kMaterials] = {0, 0, 1, 8, 8 | 2, 4, 2, 0};
    for (int32_t m = 0; m < kMaterials; ++m) {
      materials.push_back({0xA00 + uint64_t(m), {m == 7 ? 0 : 100 + m, flags[m]}});
    }
  }

  // The remainders of i decide the special cases, so they turn up at the same indexes for each
  // seed, while the generator supplies positions, bounds, meshes, materials and shadow modes.
  // Adding, removing or moving a random draw changes what follows it, in this renderer and in the
  // later ones.
  Renderer RandomRenderer(int32_t i) {
    Renderer r = {};
    r.id = 0x10000 + uint64_t(i) * 3;
    // The test for 37 comes first, so renderer 0, a multiple of both 37 and 5, has type 3.
    // Renderer 5 has type 2 and renderer 1 has type 1.
    r.type = int16_t(i % 37 == 0 ? 3 : (i % 5 == 0 ? 2 : 1));
    const float scale = (i % 3 == 0) ? 2.0f : 1.0f;
    // An index with i % 6 == 1 is not a multiple of 3, so mirrored renderers have scale 1 and the
    // doubled ones are not mirrored.
    const float mirror = i % 6 == 1 ? -1.0f : 1.0f;
    r.matrix[0] = mirror * scale;
    r.matrix[5] = scale;
    r.matrix[10] = scale;
    r.matrix[15] = 1.0f;
    // Positions reach 40 on each axis while the camera's box ends at 30, so some renderers can
    // fall wholly outside it. At x = 35 the bounds reach down to 32 at the lowest: the scaled
    // centre shifts by at most 1 and the scaled extent is at most 2.
    for (int k = 0; k < 3; ++k) r.matrix[12 + k] = Uniform(-40.0f, 40.0f);
    for (int k = 0; k < 3; ++k) {
      r.localBounds.centre[k] = Uniform(-0.5f, 0.5f);
      r.localBounds.extents[k] = Uniform(0.2f, 1.0f);
    }
    // Renderers 40, 81 and so on skip the random draw here, since the conditional evaluates just
    // one branch.
    r.meshKey = i % 41 == 40 ? kUnregisteredMesh : 0x100 + uint64_t(random_() % kMeshes);
    const uint32_t material = random_() % kMaterials;
    r.materials.push_back(0xA00 + material);
    // A second, other material (the same one twice would draw twice).
    if (i % 5 == 2) r.materials.push_back(0xA00 + (material + 1 + random_() % (kMaterials - 1)) % kMaterials);
    // Replaces whatever was drawn above, but after the draws were made, so the random sequence
    // goes on as for other renderers. The unknown id stands between known ones, so a kernel has to
    // carry on past it to reach the last two.
    if (i % 17 == 3) {
      // A list of its own, with an id the material map lacks.
      r.materials = {0xA00, kMissingMaterial, 0xA03, 0xA06};
    }
    const uint16_t shadowModes[] = {1, 1, 1, 1, 1, 2, 3, 0};
    // The shift binds tighter than the or, so mode 2 gives 2 << 2 | 128 = 136. Mode 1 fills five
    // of the eight table entries and is the common case. Braced initialisers run left to right,
    // which fixes the order of the two random draws.
    r.record = {7, uint16_t(shadowModes[random_() % 8] << 2 | 1 << 7), uint8_t(random_() % 4 == 0), 0xff};
    r.lightingIndex = i % 13 == 0 ? 5 : -1;
    r.renderState = i % 16 == 0 ? 12 : 11;
    r.active = i % 23 != 5;
    r.fadeLod = 255;
    r.fadeState = 255;
    // Renderers 1 and 9 get state 60 and renderers 5 and 13 get 200, both with LOD 1. The others
    // keep 255, which SetUpCamera takes as no fade.
    if (i % 4 == 1) {
      r.fadeLod = 1;
      r.fadeState = i % 8 == 1 ? 60 : 200;  // toward the coarser, the finer LOD
    }
    return r;
  }

  std::mt19937 random_;
};

// One view's job records and everything they point at, as the engine keeps
// them for the frame.
struct FrameView {
  // The three result arrays have a byte per instance and start at 0xEE, so an entry no job has
  // written can be told from a 0. The fade history has a byte per store slot instead and starts at
  // 255, no fade. Mixing up the two kinds of index would read the wrong instance or run past the
  // end.
  FrameView(int32_t instances, int32_t slots)
      : visibility(instances, 0xEE),
        meshLods(instances, 0xEE),
        fades(instances, 0xEE),
        previousMeshLods(slots, 255),
        fadeStates(slots, 255) {}

  CullingViewFixture view;
  CullJobRecord cull = {};
  // The cull, list and emit records keep the data pointers of these vectors, so they must not be
  // resized after SetUpCull and SetUpDraw.
  std::vector<uint8_t> visibility, meshLods, fades, previousMeshLods, fadeStates;
  std::unique_ptr<ViewDrawScene::Outputs> out;
  VisibleListJobRecord lists = {};
  DrawOutputJobRecord allocate = {};
  EmitDrawJobRecord emit = {};
};

// The engine's state of the frame and the job sequence that fills it.
class FrameScene {
 public:
  static constexpr int32_t kUpdateRange = 64;  // the transform job's limit

  // Does the work that needs no kernel: empty output lists, the flattened description and the
  // reserved maps. The description is held by reference and must outlive the scene. The shared
  // buffers grow with the scene: 100 instances give the sizes 464 and 864.
  FrameScene(const FrameDescription& description, int32_t threads)
      : description_(description),
        threads_(threads),
        instances_(description.Instances()),
        store_(instances_),
        idMap_(korvo::test::EngineHost::Active().ThreadIndexCount()),
        meshMap_(korvo::test::EngineHost::Active().ThreadIndexCount()),
        materialMap_(korvo::test::EngineHost::Active().ThreadIndexCount()),
        groupMap_(korvo::test::EngineHost::Active().ThreadIndexCount()),
        batchMap_(korvo::test::EngineHost::Active().ThreadIndexCount()),
        keyMap_(description.handleTypeValues),
        shared_(4 * instances_ + 64, 8 * instances_ + 64) {
    // The lists start without storage but with the engine's allocator word, which Free later reads
    // back to release the blocks that addDraws leaves in them.
    for (UnsafeArrayList* list : {&groups_, &batches_, &draws_}) *list = {nullptr, 0, 0, kEngineAllocator, 0};
    DescribeRenderers();
    DescribeMeshes();
    ReserveMaps();
  }
  ~FrameScene() { Free(); }
  FrameScene(const FrameScene&) = delete;
  FrameScene& operator=(const FrameScene&) = delete;

  // Parallel jobs on `pool`'s threads (as many as the scene's) instead of
  // threads started for each job, with the ranges in order (each thread
  // starting on a share of its own), as the engine runs them. The pool runs
  // one job at a time, so the views are then drawn one after the other.
  void UseThreadPool(korvo::test::JobThreadPool* pool) { pool_ = pool; }

  // The frame is Prepare then DrawViews, each job after the one it reads
  // from. Prepare runs up to the views' culling set-up...
  void Prepare(const FrameKernels& kernels) {
    CreateInstances(kernels);
    UpdateInstances(kernels);
    RegisterMeshes(kernels);
    BatchDraws(kernels);
    camera_ = std::make_unique<FrameView>(instances_, store_.SlotCount());
    shadow_ = std::make_unique<FrameView>(instances_, store_.SlotCount());
    SetUpCamera(kernels, *camera_);
    SetUpShadow(kernels, *shadow_);
  }
  // ...and DrawViews from the culling on, the two views at once on threads
  // of their own, or one after the other on the pool.
  void DrawViews(const FrameKernels& kernels) {
    if (pool_ != nullptr) {
      DrawView(kernels, *camera_);
      DrawView(kernels, *shadow_);
      return;
    }
    std::thread shadowThread([&] { DrawView(kernels, *shadow_); });
    DrawView(kernels, *camera_);
    shadowThread.join();
  }

  // The visible instances both views emitted, direct and indirect.
  int64_t EmittedInstances() const {
    int64_t emitted = 0;
    for (const FrameView* v : {camera_.get(), shadow_.get()}) {
      const ViewDrawScene::Outputs& out = *v->out;
      if (out.output.directCommandCount > 0) emitted += out.output.visibleValueCount;
      emitted += out.indirect.visibleCount;
    }
    return emitted;
  }

  const FrameDescription& Description() const { return description_; }
  InstanceDataStoreFixture& Store() { return store_; }
  const std::vector<int32_t>& InstanceIndexes() const { return instanceIndexes_; }
  std::vector<DrawBatchRecord> Batches() const { return Items<DrawBatchRecord>(batches_); }
  const std::vector<int32_t>& BatchInstances() const { return batchInstances_; }
  FrameView& Camera() { return *camera_; }
  FrameView& Shadow() { return *shadow_; }
  const SharedBuffers& Shared() const { return shared_; }
  // The rest of what the jobs wrote, for writing the frame out.
  const std::vector<int32_t>& TransformedInstances() const { return transformOut_; }
  const std::vector<float>& PackedMatrices() const { return packedMatrices_; }
  const std::vector<float>& TransformSpheres() const { return spheres_; }
  UnsafeConcurrentHashTable* IdMap() { return idMap_.table(); }
  UnsafeConcurrentHashTable* MeshMap() { return meshMap_.table(); }
  UnsafeConcurrentHashTable* GroupMap() { return groupMap_.table(); }
  UnsafeConcurrentHashTable* BatchMap() { return batchMap_.table(); }
  std::vector<DrawRangeDescriptor> Groups() const { return Items<DrawRangeDescriptor>(groups_); }
  std::vector<BatchedDrawRecord> Draws() const { return Items<BatchedDrawRecord>(draws_); }
  const std::vector<int32_t>& GroupedBatches() const { return groupedBatches_; }
  const std::vector<int32_t>& BatchCounters() const { return batchCounters_; }

 private:
  // Gives back the frame's arrays (the views' Malloc blocks included).
  void Free() {
    camera_.reset();
    shadow_.reset();
    korvo::test::EngineHost::Active().ReleasePlainBlocks();
    for (UnsafeArrayList* list : {&groups_, &batches_, &draws_}) {
      if (list->pointer != nullptr) korvo::test::EngineHost::ReleaseTracked(list->pointer, list->allocator.Word());
      *list = {nullptr, 0, 0, kEngineAllocator, 0};
    }
    // The registered descriptors' record lists (the map's allocated count
    // also covers entries the job threads took but did not fill).
    UnsafeConcurrentHashTable* meshes = meshMap_.table();
    for (const FrameDescription::Mesh& described : description_.meshes) {
      // Without a value array nothing was registered, so there is no descriptor to look at. A key
      // that is not found is skipped in the same way.
      if (meshes->values == nullptr) break;
      const int32_t e = UnsafeConcurrentHashTable::Find<GoldenKey64>(meshes, described.key);
      if (e < 0) continue;
      const auto* mesh = reinterpret_cast<const MeshDescriptor*>(meshes->ValueAt(e, sizeof(MeshDescriptor)));
      // An inline descriptor has no block of its own to give back; the other kind owns a tracked
      // block, released with the allocator word stored beside it.
      if (mesh->isInline == 0 && mesh->list.pointer != nullptr) {
        korvo::test::EngineHost::ReleaseTracked(mesh->list.pointer, mesh->list.allocator.Word());
      }
    }
    meshMap_.FreeStorage();
    materialMap_.FreeStorage();
    groupMap_.FreeStorage();
    batchMap_.FreeStorage();
  }

  void RunShared(korvo::test::JobFunction job, void* jobData, int32_t length, int32_t batch) {
    if (pool_ != nullptr) {
      pool_->RunShared(job, jobData, length, Shape(batch));
    } else {
      korvo::test::JobRunner::RunShared(job, jobData, length, Shape(batch), threads_);
    }
  }

  korvo::test::RangeShape Shape(int32_t batch) const {
    korvo::test::RangeShape shape;
    shape.batchSize = batch;
    // Shuffled ranges put the job threads' pieces in every order.
    shape.shuffleSeed = threads_ > 1 && pool_ == nullptr ? 7 : 0;
    return shape;
  }

  // The engine's arrays of the renderers' descriptions, ready before the
  // frame.
  void DescribeRenderers() {
    // One bit per renderer, rounded up to whole words: 100 renderers take 163 / 64 = 2 words.
    // Renderer 70 is bit 6 of word 1. The words start at 0, so inactive renderers need no step of
    // their own.
    activeWords_.assign((instances_ + 63) / 64, 0);
    for (int32_t i = 0; i < instances_; ++i) {
      const FrameDescription::Renderer& r = description_.renderers[i];
      ids_.push_back(r.id);
      types_.push_back(r.type);
      matrices_.insert(matrices_.end(), r.matrix, r.matrix + 16);
      bounds_.push_back(r.localBounds);
      meshKeys_.push_back(r.meshKey);
      // The start is read before this renderer's ids are appended; after the insert it would point
      // past them. Renderers 0 to 3 have 1, 1, 2 and 4 materials, giving the ranges {0, 1}, {1,
      // 1}, {2, 2} and {4, 4}.
      materialRanges_.push_back({int32_t(materialIds_.size()), int32_t(r.materials.size())});
      materialIds_.insert(materialIds_.end(), r.materials.begin(), r.materials.end());
      renderers_.push_back(r.record);
      lighting_.push_back(r.lightingIndex);
      renderStates_.push_back(r.renderState);
      if (r.active) activeWords_[i / 64] |= 1ull << (i % 64);
    }
    // Taken after the loop, since appending could move the vectors' storage and leave the lists
    // pointing at freed memory. UpdateInstances picks the lists by position, so the order here and
    // the indexes there must change together.
    lists_ = {ListOf(ids_),       ListOf(matrices_),  ListOf(meshKeys_),  ListOf(materialIds_),
              ListOf(materialRanges_), ListOf(bounds_), ListOf(renderers_), ListOf(lighting_),
              ListOf(renderStates_),   ListOf(activeWords_)};
    // The vector holds 16 floats per renderer, so 100 renderers have 1600 floats but a list length
    // of 100.
    lists_[1].length = lists_[1].capacity = instances_;  // one matrix per renderer
    // Cuts the renderers into ranges within the transform job's limit: 150 renderers give 64, 64
    // and 22. Both update jobs use these ranges, and a range is one work item. An empty scene has
    // no ranges.
    for (int32_t first = 0; first < instances_; first += kUpdateRange) {
      const int32_t count = instances_ - first < kUpdateRange ? instances_ - first : kUpdateRange;
      ranges_.push_back({0, first, first, count});
    }
  }

  void DescribeMeshes() {
    for (const FrameDescription::Mesh& mesh : description_.meshes) {
      meshKeyList_.push_back(mesh.key);
      meshValues_.push_back(mesh.engineValue);
      meshRecords_.push_back(mesh.record);
      // The start is noted before the mesh's records are appended. With the record counts of
      // BuildMeshes the starts are 0, 1, 7, 10, 12 and 15.
      firstSubMeshRecord_.push_back(int32_t(subMeshRecords_.size()));
      subMeshRecords_.insert(subMeshRecords_.end(), mesh.subMeshes.begin(), mesh.subMeshes.end());
    }
  }

  // The engine's maps, sized beforehand: the batch map for every draw the
  // renderers may add (depth-sorted draws are a batch each).
  void ReserveMaps() {
    meshMap_.Reserve(16, 8, sizeof(MeshDescriptor));
    materialMap_.Reserve(16, 8, sizeof(MaterialEntry));
    for (const FrameDescription::Material& material : description_.materials) {
      // The materials go in directly, with no kernel involved, while the mesh map is just reserved
      // here and filled by RegisterMeshes.
      materialMap_.Insert<GoldenKey64>(material.id, &material.entry, sizeof(MaterialEntry));
    }
    int64_t draws = 0;
    for (const FrameDescription::Renderer& r : description_.renderers) draws += 3 * int64_t(r.materials.size());
    // Doubling from 64 keeps the capacity a power of two that is at least the estimated number of
    // draws: 900 draws end at 1024, and 64 or fewer stay at 64. The estimate allows three draws
    // per listed material, known to the map or not.
    int32_t capacity = 64;
    while (capacity < draws) capacity *= 2;
    groupMap_.Reserve(256, sizeof(RenderStateKey), 4);
    batchMap_.Reserve(capacity, sizeof(DrawBatchKey), 4);
  }

  void CreateInstances(const FrameKernels& kernels) {
    // The kernel writes the new indexes through the list over this vector, so it must have its
    // full length first. Entries start at -1, which no valid index uses, and the later stages
    // reach their instances through them.
    instanceIndexes_.assign(instances_, -1);
    idList_ = ListOf(ids_);
    // The kernel takes a list of id lists; this one holds a single list with the ids of the whole
    // scene.
    UnsafeArrayList idLists = {&idList_, 1, 1, {1, 0}, 0};
    UnsafeArrayList types = ListOf(types_);
    UnsafeArrayList indexes = ListOf(instanceIndexes_);
    const UnsafeConcurrentHashTableRef idMap = {idMap_.table(), kEngineAllocator, 0};
    kernels.assignHandles(int32_t(AssignOperation::kCreate), &idLists, &types, allocators_.Record(),
                          &store_.Store(), &indexes, &idMap);
  }

  // The renderers' descriptions, then their transforms (which also set the
  // flipped-winding bits).
  void UpdateInstances(const FrameKernels& kernels) {
    auto update = std::make_unique<InstanceUpdateJobRecord>();
    std::memset(update.get(), 0, sizeof(InstanceUpdateJobRecord));
    update->ranges = ranges_.data();
    RendererDescriptionBatch& batch = update->batch;
    batch.rendererIds = &lists_[0];
    batch.matrices = &lists_[1];
    batch.meshKeys = &lists_[2];
    batch.materialIds = &lists_[3];
    batch.materialRanges = &lists_[4];
    batch.localBounds = &lists_[5];
    batch.renderers = &lists_[6];
    batch.lightingIndexes = &lists_[7];
    batch.renderStates = &lists_[8];
    batch.activeWords = &lists_[9];
    batch.flags = kUpdateMeshKey | kUpdateMaterials | kUpdateBounds | kUpdateRenderer | kUpdateLightingIndex |
                  kUpdateRenderState | kUpdateActive;
    batch.updateMode = 0;
    update->instanceIndexes = instanceIndexes_.data();
    update->store = store_.Store();
    RunShared(kernels.updateInstances, update.get(), int32_t(ranges_.size()), 1);

    transformOut_.assign(instances_, -1);
    packedMatrices_.assign(size_t(instances_) * 24, 0.0f);
    spheres_.assign(size_t(instances_) * 4, 0.0f);
    int32_t written = 0;
    auto transforms = std::make_unique<TransformJobRecord>();
    std::memset(transforms.get(), 0, sizeof(TransformJobRecord));
    transforms->ranges = ranges_.data();
    transforms->instanceIndexes = instanceIndexes_.data();
    transforms->currentMatrices = &lists_[1];
    transforms->previousMatrices = &lists_[1];
    transforms->fullUpdate = 1;
    transforms->outputCounter = &written;
    transforms->store = store_.Store();
    transforms->outInstanceIndexes = transformOut_.data();
    transforms->outMatrices = packedMatrices_.data();
    transforms->outSpheres = spheres_.data();
    RunShared(kernels.updateTransforms, transforms.get(), int32_t(ranges_.size()), 1);
  }

  void RegisterMeshes(const FrameKernels& kernels) {
    RegisterMeshDescriptorsData data = {};
    data.keys = meshKeyList_.data();
    data.engineValues = meshValues_.data();
    data.meshes = meshRecords_.data();
    data.firstSubMeshRecord = firstSubMeshRecord_.data();
    data.subMeshRecords = subMeshRecords_.data();
    data.descriptorMap = meshMap_.table();
    // Each mesh is one work item. The record's size and the offset of threadIndex tell the runner
    // where a thread's index belongs in it.
    korvo::test::JobRunner::RunWithThreadIndex(kernels.registerMeshes, &data, sizeof(data),
                                               offsetof(RegisterMeshDescriptorsData, threadIndex),
                                               int32_t(meshKeyList_.size()), Shape(1), threads_);
  }

  // Draws of every instance, then the batches laid out for the frame.
  void BatchDraws(const FrameKernels& kernels) {
    const UnsafeConcurrentHashTableRef groupMap = {groupMap_.table(), kEngineAllocator, 0};
    const UnsafeConcurrentHashTableRef batchMap = {batchMap_.table(), kEngineAllocator, 0};
    Int32List list = {instanceIndexes_.data(), instances_, 0};
    kernels.addDraws(&list, &store_.Store(), meshMap_.table(), materialMap_.table(), &groupMap, &groups_,
                     &batchMap, &batches_, &draws_);

    groupedBatches_.assign(batches_.length, -1);
    CountBatchDrawsData count = {};
    count.groupMap = groupMap_.table();
    count.groups = &groups_;
    count.batches = &batches_;
    count.groupedBatches = groupedBatches_.data();
    count.entriesToLayOut = batches_.length;
    korvo::test::JobRunner::RunSingle(kernels.countDraws, &count);

    batchCounters_.assign(size_t(batches_.length) * 16, 0);
    batchInstances_.assign(draws_.length, -1);
    AssignBatchInstancesData assign = {};
    assign.batchMap = batchMap_.table();
    assign.draws = &draws_;
    assign.batches = &batches_;
    assign.counters = batchCounters_.data();
    assign.batchInstances = batchInstances_.data();
    RunShared(kernels.assignBatchInstances, &assign, draws_.length, 16);
  }

  // A camera at the origin whose one split keeps [-30, 30]^3, fading and
  // mesh-LOD fading on, with the extra bit; the engine's fade states of the
  // instances that fade their mesh LOD.
  void SetUpCamera(const FrameKernels& kernels, FrameView& v) {
    const float low[3] = {-30, -30, -30}, high[3] = {30, 30, 30};
    v.view.AddSplit(BoxPlanes(low, high), true);
    v.view.View().viewKind = kCameraView;
    // The set-up has to run before SetUpCull, which copies pointers and counts from the planes,
    // casters and spheres it produces. The split and the view kind are its input and come first.
    v.view.Run(kernels.setupView);
    SetUpCull(v, kCameraView);
    // These switches are set after SetUpCull because it clears the whole record. The shadow view
    // leaves them at 0.
    v.cull.crossFadeEnabled = 1;
    v.cull.meshLodCrossFadeEnabled = 1;
    v.cull.extraBitEnabled = 1;
    v.cull.layerMask = ~0u;
    for (int32_t i = 0; i < instances_; ++i) {
      // The fade history is indexed by store slot, not by renderer, so the index is translated
      // first. An instance without a slot is skipped, as a negative index would write outside the
      // vector.
      const int32_t slot = store_.SlotOf(instanceIndexes_[i]);
      const FrameDescription::Renderer& r = description_.renderers[i];
      if (slot < 0 || r.fadeLod == 255) continue;
      v.previousMeshLods[slot] = r.fadeLod;
      v.fadeStates[slot] = r.fadeState;
    }
    SetUpDraw(v, {1, 1, 1, {}});
  }

  // A directional light looking down -z with two orthographic cascades
  // side by side, receivers inside the camera's box, layer 1 not casting.
  void SetUpShadow(const FrameKernels& kernels, FrameView& v) {
    // The boxes overlap for x from -5 to 0, so an instance at x = -3 lies in both cascades while
    // one at x = 20 lies in the second alone.
    const float lowA[3] = {-40, -40, -40}, highA[3] = {0, 40, 40};
    const float lowB[3] = {-5, -40, -40}, highB[3] = {40, 40, 40};
    CullingSplitRecord& a = v.view.AddSplit(BoxPlanes(lowA, highA));
    // The first split is completed before the second is added, so its reference need not stay
    // valid when the fixture stores another split.
    a.sphereCentre[0] = -20.0f;
    a.sphereRadius = 45.0f;
    a.sphereFactor = 0.9f;
    CullingSplitRecord& b = v.view.AddSplit(BoxPlanes(lowB, highB));
    b.sphereCentre[0] = 20.0f;
    b.sphereRadius = 45.0f;
    b.sphereFactor = 0.9f;
    const float receiverLow[3] = {-30, -30, -30}, receiverHigh[3] = {30, 30, 30};
    v.view.SetReceiverPlanes(BoxPlanes(receiverLow, receiverHigh));
    CullingViewRecord& record = v.view.View();
    record.viewKind = kLightView;
    // Axes X, -Y, forward -Z: a light shining down -z from above.
    const float light[16] = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 60, 1};
    std::memcpy(record.lightMatrix, light, sizeof(light));
    v.view.Run(kernels.setupView);
    SetUpCull(v, kLightView);
    // Clears bit 1 of the mask, giving 0xFFFFFFFD, again after SetUpCull has reset the record.
    v.cull.layerMask = ~0u & ~(1u << 1);
    SetUpDraw(v, {2, 0, 0, {}});
  }

  void SetUpCull(FrameView& v, int32_t viewKind) {
    CullJobRecord& job = v.cull;
    std::memset(&job, 0, sizeof(job));
    job.store = store_.Store();
    job.meshDescriptors = meshMap_.table();
    job.viewKind = viewKind;
    job.meshLodDistanceScale = 1.0f;
    job.lodDistanceScale = 1.0f;
    job.lightRotation = v.view.Spheres().rotation;
    job.packets = static_cast<const PlanePacket*>(v.view.Packets().packets->pointer);
    job.packetCounts = static_cast<const int32_t*>(v.view.Packets().packetCounts->pointer);
    // The split count comes from the set-up's output, one packet count per split, and so follows
    // the splits added to the view.
    job.splitCount = uint32_t(v.view.Packets().packetCounts->length);
    job.casterPlanes = static_cast<const CullingPlane*>(v.view.Casters().planes->pointer);
    job.casterPlaneCount = uint32_t(v.view.Casters().count);
    job.spheres = static_cast<const ReceiverSphere*>(v.view.Spheres().spheres->pointer);
    job.sphereCount = uint32_t(v.view.Spheres().spheres->length);
    // An empty list, since the scene has no LOD groups. It is a member because the job record
    // keeps its address beyond this call; both views write the same value during Prepare, before
    // any view is drawn.
    noLodGroups_ = {nullptr, 0, 0, {1, 0}, 0};
    job.lodCameraRecords = &noLodGroups_;
    job.visibility = v.visibility.data();
    job.meshLods = v.meshLods.data();
    job.fades = v.fades.data();
    job.previousMeshLods = v.previousMeshLods.data();
    job.meshLodFadeStates = v.fadeStates.data();
  }

  void SetUpDraw(FrameView& v, const VisibilityLayout& layout) {
    const int32_t batches = batches_.length;
    // Every draw may be an entry of its own.
    v.out = std::make_unique<ViewDrawScene::Outputs>(batches, draws_.length + 1, layout.splitCount);
    // Sized before WireInto, which hands the outputs to the job records; a resize afterwards could
    // leave a record with an old pointer.
    v.out->ranges.resize(groups_.length + 1);
    ViewDrawScene::Outputs& out = *v.out;
    VisibleListJobRecord& lists = v.lists;
    // The same layout goes to the list job and the emit job, as both read the visibility bytes the
    // cull job writes and have to agree on how they are packed.
    lists.layout = layout;
    lists.batches = &batches_;
    lists.batchInstances = batchInstances_.data();
    lists.store = store_.Store();
    lists.visibility = v.visibility.data();
    lists.meshLods = v.meshLods.data();
    out.WireInto(lists);
    lists.firstSplitStats = 0;

    DrawOutputJobRecord& allocate = v.allocate;
    allocate.descriptors = &groups_;
    allocate.groupedBatches = groupedBatches_.data();
    out.WireInto(allocate);
    allocate.indirectVisibleCapacity = shared_.visibleCapacity;
    allocate.indirectCommandCapacity = shared_.commandCapacity;
    // Both views' allocate jobs get the same counters, with the capacities that bound them, so the
    // views take their room from one pool.
    allocate.sharedCounters = &shared_.counters;

    EmitDrawJobRecord& emit = v.emit;
    emit.layout = layout;
    emit.keyMap = keyMap_.Table();
    emit.typeSlots = ListOf(typeSlots_);
    emit.baseOfTypeSlot = description_.baseOfTypeSlot.data();
    emit.batches = &batches_;
    emit.batchInstances = batchInstances_.data();
    emit.store = store_.Store();
    emit.visibility = v.visibility.data();
    emit.meshLods = v.meshLods.data();
    emit.fades = v.fades.data();
    out.WireInto(emit);
    emit.indirectCapacity = shared_.visibleCapacity;
    emit.viewWords[0] = uint32_t(layout.splitCount);
    emit.viewWords[1] = 0xF00D;
    emit.sharedArguments = shared_.arguments.data();
    emit.sharedVisible = shared_.entries.data();
  }

  void DrawView(const FrameKernels& kernels, FrameView& v) {
    RunShared(kernels.cull, &v.cull, store_.SlotCount(), 32);
    RunShared(kernels.visibleLists, &v.lists, batches_.length, 4);
    korvo::test::JobRunner::RunSingle(kernels.allocate, &v.allocate);
    RunShared(kernels.emit, &v.emit, batches_.length, 4);
  }

  const FrameDescription& description_;
  int32_t threads_;
  korvo::test::JobThreadPool* pool_ = nullptr;
  int32_t instances_;
  InstanceDataStoreFixture store_;
  IndexAllocatorsFixture allocators_;
  ConcurrentTableRecord idMap_;
  ConcurrentTableRecord meshMap_;
  ConcurrentTableRecord materialMap_;
  ConcurrentTableRecord groupMap_;
  ConcurrentTableRecord batchMap_;
  Int16KeyMap keyMap_;
  SharedBuffers shared_;
  std::vector<int32_t> typeSlots_ = description_.typeSlots;

  std::vector<uint64_t> ids_;
  std::vector<int16_t> types_;
  UnsafeArrayList idList_ = {};
  std::vector<int32_t> instanceIndexes_;
  std::vector<float> matrices_;
  std::vector<InstanceBounds> bounds_;
  std::vector<uint64_t> meshKeys_;
  std::vector<uint64_t> materialIds_;
  std::vector<MaterialRange> materialRanges_;
  std::vector<RendererRecord> renderers_;
  std::vector<int16_t> lighting_;
  std::vector<int32_t> renderStates_;
  std::vector<uint64_t> activeWords_;
  // Views over the vectors above, in the fixed order that UpdateInstances relies on; they own no
  // storage.
  std::vector<UnsafeArrayList> lists_;
  std::vector<ListRange> ranges_;
  std::vector<int32_t> transformOut_;
  std::vector<float> packedMatrices_;
  std::vector<float> spheres_;
  std::vector<uint64_t> meshKeyList_;
  std::vector<int32_t> meshValues_;
  std::vector<MeshRecord> meshRecords_;
  std::vector<int32_t> firstSubMeshRecord_;
  std::vector<SubMeshRecord> subMeshRecords_;
  // Their storage is allocated by addDraws and released in Free. The views' job records hold the
  // addresses of these lists, so they must not change between Prepare and the end of DrawViews.
  UnsafeArrayList groups_ = {}, batches_ = {}, draws_ = {};
  std::vector<int32_t> groupedBatches_;
  std::vector<int32_t> batchCounters_;
  std::vector<int32_t> batchInstances_;
  UnsafeArrayList noLodGroups_ = {};
  std::unique_ptr<FrameView> camera_, shadow_;
};

KERNLIB_ISA_END
