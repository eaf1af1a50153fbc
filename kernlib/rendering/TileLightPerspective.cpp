#include "kernlib/rendering/TileFootprint.h"
#include "kernlib/runtime/KernelMath.h"

KERNLIB_ISA_BEGIN
namespace {

// The two points where lines through the eye touch the circle of radius r
// about (cy, cz) in a plane through the eye, as (y, z) pairs; false when the
// eye lies inside the circle.
bool TangentPoints(float cy, float cz, float r, float* ys, float* zs) {
  const float distance2 = cy * cy + cz * cz;
  const float outside2 = distance2 - r * r;
  if (!(outside2 >= 0.0f) || !(distance2 > 0.0f)) return false;
  const float along = outside2 / distance2;
  const float across = r * math::Sqrt(outside2) / distance2;
  ys[0] = along * cy - across * cz;
  zs[0] = along * cz + across * cy;
  ys[1] = along * cy + across * cz;
  zs[1] = along * cz - across * cy;
  return true;
}

// A spot or point light seen in a perspective view: the visible part of its
// volume (in front of the near plane) is convex, so its screen extremes and
// each row boundary plane's cross-section come from a few candidate points:
// tangent points from the eye, the near plane's cuts, and for spots the cap
// rim and the cone's generators.
class PerspectiveLight {
 public:
  PerspectiveLight(TileFootprint& footprint, const float* view, const LightRecord& light)
      : footprint_(footprint),
        light_(ViewLight::Of(view, light)),
        spot_(light.type == kSpotLight),
        near_(footprint.Grid().nearDepth) {
    const float a = light_.range * light_.cosHalfAngle;
    capCentre_ = light_.position + a * light_.forward;
    capRadius_ = math::Sqrt(light_.range * light_.range - a * a);
    u_ = AnyPerpendicular(light_.forward);
    v_ = Cross(light_.forward, u_);
  }

  void Run() {
    AddExtremes();
    footprint_.VisitBoundaries([&](float boundary) { AddCrossSection(boundary); });
    footprint_.StoreRowSpan();
  }

 private:
  Float3 Rim(float c, float s) const { return capCentre_ + capRadius_ * (c * u_ + s * v_); }
  Float3 Generator(float c, float s) const {
    return light_.cosHalfAngle * light_.forward + light_.sinHalfAngle * (c * u_ + s * v_);
  }
  bool Visible(Float3 p) const { return p.z >= near_; }
  bool InVolume(Float3 p) const { return Visible(p) && (!spot_ || light_.InsideCone(p)); }
  // The point where the generator g reaches the near plane, if it does within
  // the cone's length.
  bool NearPlanePoint(Float3 g, Float3* p) const {
    const Float3 h = light_.position;
    const float length = (near_ - h.z) / g.z;
    *p = h + length * g;
    p->z = near_;
    const float axial = Dot(*p - h, light_.forward);
    return axial >= 0.0f && axial <= light_.range * light_.cosHalfAngle;
  }

  template <typename Use>
  static void ForEachAngle(float a, float b, float k, Use use) {
    float cosines[2];
    float sines[2];
    const int32_t count = SolveUnitCircle(a, b, k, cosines, sines);
    for (int32_t i = 0; i < count; ++i) use(cosines[i], sines[i]);
  }

  void AddIfInVolume(Float3 p) {
    if (InVolume(p)) footprint_.AddPoint(p);
  }

  void AddExtremes() {
    const Float3 h = light_.position;
    const float r = light_.range;
    if (Visible(h)) footprint_.AddPoint(h);
    float ys[2];
    float zs[2];
    if (TangentPoints(h.y, h.z, r, ys, zs)) {
      for (int32_t i = 0; i < 2; ++i) AddIfInVolume({h.x, ys[i], zs[i]});
    }
    if (TangentPoints(h.x, h.z, r, ys, zs)) {
      for (int32_t i = 0; i < 2; ++i) AddIfInVolume({ys[i], h.y, zs[i]});
    }
    const float nearRadius2 = r * r - (near_ - h.z) * (near_ - h.z);
    if (nearRadius2 >= 0.0f) {
      const float nearRadius = math::Sqrt(nearRadius2);
      AddIfInVolume({h.x, h.y + nearRadius, near_});
      AddIfInVolume({h.x, h.y - nearRadius, near_});
      AddIfInVolume({h.x + nearRadius, h.y, near_});
      AddIfInVolume({h.x - nearRadius, h.y, near_});
    }
    if (!spot_) return;

    const Float3 o = light_.forward;
    const Float3 cc = capCentre_;
    const float c = light_.cosHalfAngle;
    const float s = light_.sinHalfAngle;
    auto addRim = [&](float cosine, float sine) {
      const Float3 p = Rim(cosine, sine);
      if (Visible(p)) footprint_.AddPoint(p);
    };
    // Rim points extreme in screen x and y, and the rim's cuts of the near
    // plane (corners of the visible part).
    ForEachAngle(v_.x * cc.z - v_.z * cc.x, u_.z * cc.x - u_.x * cc.z,
                 capRadius_ * (v_.x * u_.z - u_.x * v_.z), addRim);
    ForEachAngle(v_.y * cc.z - v_.z * cc.y, u_.z * cc.y - u_.y * cc.z,
                 capRadius_ * (v_.y * u_.z - u_.y * v_.z), addRim);
    ForEachAngle(capRadius_ * u_.z, capRadius_ * v_.z, cc.z - near_, [&](float cosine, float sine) {
      Float3 p = Rim(cosine, sine);
      p.z = near_;
      footprint_.AddPoint(p);
    });
    // Points of the cone's cut by the near plane extreme in x and in y.
    auto addNear = [&](float cosine, float sine) {
      Float3 p;
      if (NearPlanePoint(Generator(cosine, sine), &p)) footprint_.AddPoint(p);
    };
    ForEachAngle(c * (v_.x * o.z - v_.z * o.x), c * (u_.z * o.x - u_.x * o.z),
                 s * (v_.x * u_.z - u_.x * v_.z), addNear);
    ForEachAngle(c * (v_.y * o.z - v_.z * o.y), c * (u_.z * o.y - u_.y * o.z),
                 s * (v_.y * u_.z - u_.y * v_.z), addNear);
    // The silhouette generators: tangent planes of the cone through the eye.
    silhouettes_ = 0;
    ForEachAngle(c * Dot(u_, h), c * Dot(v_, h), -s * Dot(o, h), [&](float cosine, float sine) {
      silhouette_[silhouettes_++] = r * Generator(cosine, sine);
    });
  }

  void AddCrossSection(float boundary) {
    const Float3 h = light_.position;
    const float r = light_.range;
    const float scale = 1.0f / math::Sqrt(1.0f + boundary * boundary);
    const Float3 normal{0.0f, scale, -boundary * scale};
    auto addIfInVolume = [&](Float3 p) {
      if (InVolume(p)) footprint_.AddBoundaryPoint(p);
    };
    // The sphere's circle in the plane: its tangent points from the eye.
    const float offset = Dot(normal, h);
    const float circleRadius2 = r * r - offset * offset;
    if (circleRadius2 >= 0.0f) {
      const Float3 centre = h - offset * normal;
      const float distance2 = Dot(centre, centre);
      if (distance2 >= circleRadius2 && distance2 > 0.0f) {
        const float along = 1.0f - circleRadius2 / distance2;
        const float across = math::Sqrt(circleRadius2 * (distance2 - circleRadius2)) / distance2;
        const Float3 side = Cross(normal, centre);
        addIfInVolume(along * centre + across * side);
        addIfInVolume(along * centre - across * side);
      }
    }
    // The sphere's chord on the near plane.
    const float height = boundary * near_;
    const float chord2 = r * r - (near_ - h.z) * (near_ - h.z) - (height - h.y) * (height - h.y);
    if (chord2 >= 0.0f) {
      const float chord = math::Sqrt(chord2);
      addIfInVolume({h.x - chord, height, near_});
      addIfInVolume({h.x + chord, height, near_});
    }
    if (!spot_) return;

    for (int32_t i = 0; i < silhouettes_; ++i) {
      const float t = -offset / Dot(normal, silhouette_[i]);
      const Float3 p = h + t * silhouette_[i];
      if (t >= 0.0f && t <= 1.0f && Visible(p)) footprint_.AddBoundaryPoint(p);
    }
    ForEachAngle(capRadius_ * Dot(normal, u_), capRadius_ * Dot(normal, v_),
                 Dot(normal, capCentre_), [&](float cosine, float sine) {
                   const Float3 p = Rim(cosine, sine);
                   if (Visible(p)) footprint_.AddBoundaryPoint(p);
                 });
    // The cone's points on the near plane's line in this plane.
    const Float3 o = light_.forward;
    const float dy = h.y - height;
    const float dz = near_ - h.z;
    const float s = light_.sinHalfAngle;
    ForEachAngle(s * (dy * u_.z + dz * u_.y), s * (dy * v_.z + dz * v_.y),
                 light_.cosHalfAngle * (dy * o.z + dz * o.y), [&](float cosine, float sine) {
                   Float3 p;
                   if (NearPlanePoint(Generator(cosine, sine), &p))
                     footprint_.AddBoundaryX(p.x / near_);
                 });
  }

  TileFootprint& footprint_;
  const ViewLight light_;
  const bool spot_;
  const float near_;
  Float3 capCentre_;
  float capRadius_;
  Float3 u_;
  Float3 v_;
  Float3 silhouette_[2];
  int32_t silhouettes_ = 0;
};

}  // namespace

void TileLightPerspective(TileFootprint& footprint, const float* view, const LightRecord& light) {
  // Other light types keep all their spans empty.
  if (light.type != kSpotLight && light.type != kPointLight) return;
  PerspectiveLight(footprint, view, light).Run();
}

KERNLIB_ISA_END
