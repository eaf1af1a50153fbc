/*
 * Works out the visibility, mesh LOD and fade bytes of one slot for each call of CullSlot. Planes
 * comes first and gives a mask with one bit per split, Lod turns the distance into a fade code or
 * a cull, and MeshLod picks the level that the cross-fade state then holds back or marks as
 * fading. Results go out through the pointers in the job record. A cull stores a zero visibility
 * byte and leaves the mesh LOD, fade and fade state alone, so the order of the tests also decides
 * which counter goes up.
 */
#pragma once

// The culling job as the engine describes it, one plane, one sphere and one
// slot at a time: the model the kernel is checked against, byte for byte.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>

#include "kernlib/rendering/CullInstancesJob.h"
#include "kernlib/runtime/HashBucketRules.h"
#include "kernlib/runtime/KernelMath.h"
#include "kernlib/runtime/frame/Isa.h"

KERNLIB_ISA_BEGIN
namespace reference {

// The distance ratio a mesh LOD is chosen by: `q` the squared scaled
// distance, `extent` the squared half size, kept off zero.
inline double MeshLodRatio(double q, double extent) {
  // This is the log of the distance over the box's full diagonal, so it grows by one each time the
  // distance doubles. With q = 64 and extent = 1 it is log2(sqrt(16)) = 2. A NaN extent fails the
  // comparison and takes the floor value too.
  return math::Log2(math::Sqrt(q / (4.0 * (extent > 0.00001 ? extent : 0.00001))));
}

// The mesh LOD of a mesh with `lodCount` levels: NaN levels are 0, the
// offset applies after the first clamp, and the level is capped at the last.
inline int32_t MeshLodLevel(double q, double extent, float bias, float slope, float offset,
                            int32_t lodCount) {
  double level = double(bias) + double(slope) * MeshLodRatio(q, extent);
  level = level > 0.0 ? level : 0.0;
  level += double(offset);
  const double last = double(lodCount - 1);
  // A NaN brought in by the offset fails this comparison and gives the last level. A negative
  // offset can take the level below zero again, hence the clamp in the return.
  level = level < last ? level : last;
  return math::TruncateToInt32(math::Floor(level > 0.0 ? level : 0.0));
}

// The engine's occlusion test as the model sees it.
using OcclusionTest = std::function<bool(const InstanceBounds&)>;

class CullModel {
 public:
  CullModel(const CullJobRecord& job, OcclusionTest occlusion)
      : job_(job), store_(job.store), occlusion_(std::move(occlusion)) {}

  // Culls slot k into the job's outputs, statistics and fade states.
  void CullSlot(int32_t k) {
    // Results are stored by instance index, while the previous mesh LOD and the fade state stay
    // with slot k.
    const int32_t out = store_.instanceIndex[k];
    const uint16_t flags = store_.renderers[k].flags;
    const int shadowMode = (flags >> 2) & 3;
    const int16_t lighting = store_.lightingIndex[k];
    uint32_t mask = Planes(k, shadowMode, lighting >= 0 || lighting == -2);
    if (mask == 0) {
      job_.visibility[out] = 0;
      return;
    }
    const InstanceBounds& box = store_.worldBounds[k];
    const float q = ScaledDistance(box.centre);
    // The size is the longest full edge of the box. NaN edges are skipped, and if all three are
    // NaN the size stays at minus infinity.
    float size = -INFINITY;
    for (int axis = 0; axis < 3; ++axis) {
      const float s = 2.0f * box.extents[axis];
      if (!std::isnan(s) && s > size) size = s;
    }
    const bool outside = uint32_t(store_.lodGroup[k]) == 0xFFFFFFFFu && store_.lodMask[k] == 0;
    const bool small = (flags & 0x200) != 0;
    // The code is 127 for culled and 255 for drawn without a fade. Other values carry the fade in
    // their low byte, with 0x100 added for a fade by position.
    const int32_t r = Lod(uint32_t(store_.lodGroup[k]), store_.lodMask[k], small, q, size);
    if (r == 127) {
      job_.visibility[out] = 0;
      return;
    }
    if (job_.viewKind == 2 && outside && small && job_.splitCount != 0) {
      // With six splits the first threshold decides for all of them at once; otherwise each of the
      // first four has its own. A size of 1 and a minimum of 0.1 give a limit of 100 for the
      // squared distance, so the split is dropped beyond distance 10 at scale 1.
      if (job_.splitCount == 6) {
        const float t =
            (size / job_.splitMinimumRelativeSizes[0]) * (size / job_.splitMinimumRelativeSizes[0]);
        if (q > t) mask &= ~0x3Fu;
      } else {
        for (uint32_t i = 0; i < job_.splitCount && i < 4; ++i) {
          const float t = (size / job_.splitMinimumRelativeSizes[i]) *
                          (size / job_.splitMinimumRelativeSizes[i]);
          if (q > t) mask &= ~(1u << i);
        }
      }
      if (mask == 0) {
        job_.visibility[out] = 0;
        return;
      }
    }
    if (job_.extraBitEnabled) mask = mask * 2 + ((store_.extraVisible[k / 64] >> (k % 64)) & 1);

    int32_t lod = MeshLod(k);
    int32_t fade = r;
    if (job_.crossFadeEnabled && job_.meshLodCrossFadeEnabled) {
      uint8_t prev = job_.previousMeshLods[k];
      uint8_t state = job_.meshLodFadeStates[k];
      // A group fade, or one from small size, goes first. The instance keeps its previous mesh LOD
      // and the state is left as it is, so a change of LOD waits until that fade is over.
      if (r != 255) {
        if (prev != 255) lod = prev;
      } else if (prev == 255) {
        prev = uint8_t(lod);
      } else if (state == 255) {
        if (lod != prev) {
          const int32_t oldPrev = prev;
          prev = uint8_t(lod);
          // 128 starts a change to a finer LOD and 1 a change to a coarser one. The old LOD is
          // still drawn in this frame, because the state has not been advanced yet.
          state = lod < oldPrev ? 128 : 1;
          lod = oldPrev;
        }
      } else if (state == 1 || state == 128) {
        lod = prev;
      } else {
        // `prev` is already the new LOD here. 0x40 marks the fade as running and the state's top
        // bit tells that the new LOD is the finer one.
        lod = prev | (state & 0x80) | 0x40;
        fade = state;
      }
      job_.previousMeshLods[k] = prev;
      job_.meshLodFadeStates[k] = state;
    }
    // This shift must follow the one for the extra bit, so that the fading bit ends up lowest. A
    // code with 0x100 is above 255 and so does not set the bit, though its low byte is still
    // stored as the fade.
    if (job_.crossFadeEnabled) mask = mask * 2 + (fade < 255 ? 1 : 0);
    job_.visibility[out] = uint8_t(mask);
    job_.meshLods[out] = uint8_t(lod);
    job_.fades[out] = uint8_t(fade);
    Statistic(28);
  }

 private:
  // The squared distance of p from the camera times the LOD distance scale,
  // or the scale alone for an orthographic view.
  float ScaledDistance(const float* p) const {
    // Size on screen does not depend on distance in an orthographic view, so the scale alone
    // stands in for the squared distance.
    if (job_.orthographic) return job_.lodDistanceScale;
    const float dx = p[0] - job_.cameraPosition[0];
    const float dy = p[1] - job_.cameraPosition[1];
    const float dz = p[2] - job_.cameraPosition[2];
    return (dx * dx + dy * dy + dz * dz) * job_.lodDistanceScale;
  }

  // The offset is in bytes from the start of the statistics, which ties the calls to the order of
  // the counters there. Other view kinds than 1 count nothing.
  void Statistic(int offset) {
    if (job_.viewKind != 1 || job_.statistics == nullptr) return;
    int32_t counter;
    std::memcpy(&counter, reinterpret_cast<uint8_t*>(job_.statistics) + offset, 4);
    ++counter;
    std::memcpy(reinterpret_cast<uint8_t*>(job_.statistics) + offset, &counter, 4);
  }
  // LODs from 3 up share the last counter, at offset 44.
  void LodStatistic(int32_t i) { Statistic(32 + 4 * (i < 3 ? i : 3)); }

  uint32_t Planes(int32_t k, int shadowMode, bool candidate) {
    if (((store_.active[k / 64] >> (k % 64)) & 1) == 0) {
      Statistic(0);
      return 0;
    }
    const uint32_t layer = store_.renderers[k].layer & 31;
    if (job_.layerMask == 0 || ((job_.layerMask >> layer) & 1) == 0) {
      Statistic(4);
      return 0;
    }
    if (candidate && (job_.exclusionFlags & 1)) {
      Statistic(24);
      return 0;
    }
    if (job_.viewKind == 1 && shadowMode == 3) {
      Statistic(24);
      return 0;
    }
    if (job_.viewKind == 2 && shadowMode == 0) return 0;
    if (job_.splitCount == 0) {
      Statistic(8);
      return 0;
    }
    const InstanceBounds& box = store_.worldBounds[k];
    const float* c = box.centre;
    const float* e = box.extents;
    uint32_t mask = 0;
    int32_t packet = 0;
    // Eight splits fill the visibility byte; later ones are not tested.
    for (uint32_t split = 0; split < job_.splitCount && split < 8; ++split) {
      // A negative count is taken as zero, so it cannot move the packet index back into an earlier
      // split's planes.
      const int32_t count = job_.packetCounts[split] < 0 ? 0 : job_.packetCounts[split];
      bool keep = true;
      for (int32_t p = packet; p < packet + count; ++p) {
        const PlanePacket& pk = job_.packets[p];
        for (int lane = 0; lane < 4; ++lane) {
          const float dot = pk.x[lane] * c[0] + pk.y[lane] * c[1] + pk.z[lane] * c[2];
          // Adding the extents along the absolute normal gives the distance of the box corner
          // farthest inside. For a plane facing +x through the origin, a centre at -1.5 with
          // extent 1 gives -0.5 and is out, while a centre at -0.5 gives 0.5 and stays. A NaN
          // distance is not below zero and keeps the box.
          const float distance =
              dot + pk.d[lane] + pk.absX[lane] * e[0] + pk.absY[lane] * e[1] + pk.absZ[lane] * e[2];
          if (distance < 0.0f) keep = false;
        }
      }
      packet += count;
      if (keep) mask |= 1u << split;
    }
    if (mask == 0) {
      Statistic(8);
      return 0;
    }
    if (job_.sphereCount != 0) {
      mask &= Spheres(box);
      if (mask == 0) {
        Statistic(8);
        return 0;
      }
    }
    // The occlusion test comes last, so it is asked only about boxes that passed everything else.
    if (job_.occlusionContext != nullptr && !occlusion_(box)) {
      Statistic(12);
      return 0;
    }
    return mask;
  }

  uint32_t Spheres(const InstanceBounds& box) {
    const float(*m)[3] = job_.lightRotation.rows;
    const float* c = box.centre;
    float lc[3];
    // The columns of the rotation are the light's axes, so this gives the centre in light space
    // with the third coordinate along the light.
    for (int col = 0; col < 3; ++col)
      lc[col] = c[0] * m[0][col] + c[1] * m[1][col] + c[2] * m[2][col];
    const float* e = box.extents;
    const float r = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
    const float f[3] = {m[0][2], m[1][2], m[2][2]};
    float s = INFINITY;
    for (uint32_t i = 0; i < job_.casterPlaneCount; ++i) {
      const CullingPlane& plane = job_.casterPlanes[i];
      const float* n = plane.normal;
      // The lower limit keeps the division below finite for a plane that runs parallel to the
      // light.
      const float a = std::max(std::fabs(n[0] * f[0] + n[1] * f[1] + n[2] * f[2]), 0.001f);
      const float root = std::sqrt(std::max(1.0f - a * a, 0.0f));
      // This is how far the bounding sphere can travel along the light before it has left through
      // the plane. The smallest value over the planes becomes the shadow's length; without planes
      // it stays infinite.
      const float value = (n[0] * c[0] + n[1] * c[1] + n[2] * c[2] + plane.distance + r * root) / a;
      if (!std::isnan(value)) s = std::min(s, value);
    }
    s = std::max(s, 0.0f);
    uint32_t bits = 0;
    for (uint32_t j = 0; j < job_.sphereCount && j < 8; ++j) {
      const ReceiverSphere& sphere = job_.spheres[j];
      const float p[3] = {lc[0] - sphere.centre[0], lc[1] - sphere.centre[1],
                          lc[2] - sphere.centre[2]};
      const float t = (r + sphere.radius) * (r + sphere.radius) - (p[0] * p[0] + p[1] * p[1]);
      // `t` is the squared reach along the light that is left after the sideways offset. With r =
      // 1, a receiver radius of 4 and p = (3, 0, 5), t is 25 - 9 = 16 and 5 * 5 is more, so the
      // split is dropped. At z = -5 it is kept, because the shadow still travels towards the
      // receiver.
      if (t < 0.0f || (p[2] > 0.0f && p[2] * p[2] > t)) continue;
      bits |= 1u << j;
      const float x = sphere.radius * sphere.factor - r;
      if (x > 0.0f) {
        const float atCaster = p[0] * p[0] + p[1] * p[1] + p[2] * p[2];
        const float shadowEnd = p[2] + s;
        float atShadowEnd = p[0] * p[0] + p[1] * p[1] + shadowEnd * shadowEnd;
        if (std::isnan(atShadowEnd)) atShadowEnd = atCaster;
        // Once the caster and the end of its shadow both lie within the scaled sphere, this split
        // holds the whole shadow and the later ones get no bit. An infinite shadow length rules
        // this out.
        if (x * x > std::max(atCaster, atShadowEnd)) break;
      }
    }
    return bits;
  }

  static int32_t Fade(float f) {
    const int32_t v = math::TruncateToInt32((f + 1.0f) * 127.0f + 0.5f);
    // Fading in ends at 126 and fading out begins at 128, so a fade cannot produce the 127 that
    // means culled.
    if (f < 0.0f) return std::min(v, 126);
    return std::max(128, std::min(v, 254));
  }

  int32_t Lod(uint32_t group, uint32_t lodMask, bool small, float q, float size) {
    if (group == 0xFFFFFFFFu && lodMask == 0) {
      const float m = job_.minimumRelativeSize;
      if (job_.viewKind >= 4 || !small || m == 0.0f) return 255;
      const float D = size / m;
      // `D` is the distance at which the object falls to the minimum relative size; the fade
      // covers the stretch from `D2` to it.
      if (q > D * D) {
        Statistic(20);
        return 127;
      }
      const float D2 = size / (m * 0.1f + m);
      const float band = D - D2;
      const float f = (D - std::sqrt(q)) / (band < 0.0f ? 0.0f : band);
      return f > 1.0f ? 255 : Fade(f);
    }
    // The index is used unchecked, so a slot with a LOD mask must belong to a group that has a
    // record.
    const LodCameraRecord& R =
        static_cast<const LodCameraRecord*>(job_.lodCameraRecords->pointer)[group];
    if (R.forcedLodMask != 0) {
      const uint32_t x = lodMask & R.forcedLodMask;
      if (x == 0) {
        Statistic(16);
        return 127;
      }
      LodStatistic(__builtin_ctz(x));
      return 255;
    }
    const float qr = ScaledDistance(R.position);
    // Keeping the first LOD within 0 to 31 keeps the shifts below defined.
    const int32_t u = std::min(std::max(job_.firstLod, 0), 31);
    uint32_t b = (lodMask >> u) << u;
    // The walk starts one LOD before the lowest one in the mask, because a LOD fades in during the
    // band of the one before it. For mask 0b100 it starts at LOD 1 with b = 0b10. Bit 0 of `b`
    // then stands for LOD i and bit 1 for the next.
    int32_t i = std::max((b == 0 ? 32 : __builtin_ctz(b)) - 1, u);
    b >>= i;
    float hi = 0.0f;
    for (;;) {
      if (b == 0) {
        Statistic(16);
        return 127;
      }
      const float lo = i == u ? 0.0f : R.squaredDistances[i - 1];
      if (lo > qr) {
        Statistic(16);
        return 127;
      }
      hi = R.squaredDistances[i];
      if (qr > hi) {
        i += 1;
        b >>= 1;
        continue;
      }
      break;
    }
    // 1 means that the instance belongs to this LOD only, 2 to the next one only, and 3 to both,
    // in which case there is nothing to fade between.
    const uint32_t w = b & 3;
    if (w == 0) {
      Statistic(16);
      return 127;
    }
    if (w == 3) {
      LodStatistic(i);
      return 255;
    }
    const float d = std::sqrt(qr);
    const float e = std::sqrt(hi);
    if (R.positionFade[i]) {
      LodStatistic(i);
      if (w == 2) return 128;
      // For LOD 0 the band is measured from the group's world size, not from zero.
      const float start = i == 0 ? R.worldSize : std::sqrt(R.squaredDistances[i - 1]);
      const float moved = d - start;
      const float f = (moved < 0.0f ? 0.0f : moved) / (e - start);
      return Fade(f) | 0x100;
    }
    const float width = R.fadeWidths[i];
    if (width > e - d) {
      float f = (e - d) / width;
      if (w == 2) f = -f;
      LodStatistic(i);
      return Fade(f);
    }
    if (w == 1) {
      LodStatistic(i);
      return 255;
    }
    // The instance belongs to the next LOD only and the fade band has not begun, so it is not
    // drawn yet.
    Statistic(16);
    return 127;
  }

  int32_t MeshLod(int32_t k) {
    const UnsafeConcurrentHashTable* map = job_.meshDescriptors;
    if (map->allocated <= 0) return 0;
    const uint64_t key = store_.meshKey[k];
    const uint64_t* keys = static_cast<const uint64_t*>(map->keys);
    int32_t entry = -1;
    // The chain ends at a negative entry or one beyond the capacity. A key that is not found means
    // mesh LOD 0.
    for (int32_t e = map->buckets[GoldenKey64::Hash(key) & map->bucketMask];
         e >= 0 && e < map->capacity; e = map->next[e]) {
      if (keys[e] == key) {
        entry = e;
        break;
      }
    }
    if (entry < 0) return 0;
    int32_t c;
    float slope, bias;
    const uint8_t* descriptor = map->values + int64_t(entry) * 112;
    std::memcpy(&c, descriptor + 4, 4);
    std::memcpy(&slope, descriptor + 8, 4);
    std::memcpy(&bias, descriptor + 12, 4);
    if (c <= 1) return 0;
    const MeshLodSetting& setting = store_.meshLod[k];
    // A forced LOD skips the distance and the offset but is still capped at the mesh's last level.
    if (setting.forcedLod >= 0) return std::min(c - 1, setting.forcedLod);
    const InstanceBounds& box = store_.worldBounds[k];
    double q2;
    if (job_.orthographic) {
      q2 = job_.meshLodDistanceScale;
    } else {
      double sum = 0.0;
      for (int axis = 0; axis < 3; ++axis) {
        // The difference is taken in double, unlike in ScaledDistance, so the two squared
        // distances can differ slightly even with equal scales.
        const double delta = double(box.centre[axis]) - double(job_.cameraPosition[axis]);
        sum += delta * delta;
      }
      q2 = sum * double(job_.meshLodDistanceScale);
    }
    double extent = 0.0;
    for (int axis = 0; axis < 3; ++axis)
      extent += double(box.extents[axis]) * double(box.extents[axis]);
    return MeshLodLevel(q2, extent, bias, slope, setting.offset, c);
  }

  // Both references point into the caller's job record, which must outlive the model.
  const CullJobRecord& job_;
  const InstanceDataStore& store_;
  OcclusionTest occlusion_;
};

}  // namespace reference
KERNLIB_ISA_END
