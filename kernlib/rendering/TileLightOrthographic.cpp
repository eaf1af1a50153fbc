#include "kernlib/rendering/TileFootprint.h"
#include "kernlib/runtime/KernelMath.h"

KERNLIB_ISA_BEGIN
namespace {

// axisVector minus its component along the unit `forward`, normalised; any
// unit vector perpendicular to forward when the two are parallel.
Float3 PerpendicularPart(Float3 axisVector, float along, Float3 forward) {
  const Float3 rest = axisVector - along * forward;
  const float length = Length(rest);
  return length < 1e-6f ? AnyPerpendicular(forward) : (1.0f / length) * rest;
}

}  // namespace

// Orthographic views project along depth, so the footprint of a cross-section
// is its x extent: the sphere's, the cap disc's and the cone's silhouette
// lines from the apex to their tangent points.
void TileLightOrthographic(TileFootprint& footprint, const float* view, const LightRecord& light) {
  const ViewLight volume = ViewLight::Of(view, light);
  const Float3 h = volume.position;
  const Float3 o = volume.forward;
  const float r = volume.range;
  const bool isPoint = light.type == kPointLight;
  const bool isSpot = light.type == kSpotLight;
  auto inVolume = [&](Float3 p) { return isPoint || volume.InsideCone(p); };

  footprint.AddPoint(h);
  const Float3 spherePoints[4] = {
      {h.x, h.y - r, h.z}, {h.x, h.y + r, h.z}, {h.x - r, h.y, h.z}, {h.x + r, h.y, h.z}};
  for (const Float3& p : spherePoints) {
    if (inVolume(p)) footprint.AddPoint(p);
  }

  const float a = r * volume.cosHalfAngle;
  const Float3 capCentre = h + a * o;
  const float capRadius = math::Sqrt(r * r - a * a);
  const Float3 e1 = PerpendicularPart({0.0f, 1.0f, 0.0f}, o.y, o);
  const Float3 e2 = PerpendicularPart({1.0f, 0.0f, 0.0f}, o.x, o);
  Float3 silhouetteEnds[2] = {};
  bool haveSilhouette = false;
  if (isSpot) {
    footprint.AddPoint(capCentre - capRadius * e1);
    footprint.AddPoint(capCentre + capRadius * e1);
    footprint.AddPoint(capCentre - capRadius * e2);
    footprint.AddPoint(capCentre + capRadius * e2);
    // The silhouette lines are the tangents from the apex to the outline of
    // the sphere that touches the cone along its rim.
    const float planar = o.x * o.x + o.y * o.y;
    const float capRadius2 = capRadius * capRadius;
    const Float3 u = (-(capRadius2 / a) / planar) * o;
    const Float3 foot = h + (capRadius2 / a + a) * o + u;
    const float q = math::Sqrt(
        (capRadius2 * capRadius2 / (a * a) + capRadius2 - (u.x * u.x + u.y * u.y)) / planar);
    silhouetteEnds[0] = {foot.x + q * o.y, foot.y - q * o.x, 0.0f};
    silhouetteEnds[1] = {foot.x - q * o.y, foot.y + q * o.x, 0.0f};
    haveSilhouette = q >= 0.0f;  // not when the view looks into the cone
  }

  const Float3 e1Across = Cross(o, e1);
  footprint.VisitBoundaries([&](float boundary) {
    const float dy = boundary - h.y;
    const float halfWidth2 = r * r - dy * dy;
    if (halfWidth2 >= 0.0f) {
      const float halfWidth = math::Sqrt(halfWidth2);
      const Float3 ends[2] = {{h.x - halfWidth, boundary, h.z}, {h.x + halfWidth, boundary, h.z}};
      for (const Float3& p : ends) {
        if (inVolume(p)) footprint.AddBoundaryX(p.x);
      }
    }
    if (!isSpot) return;
    // The cap disc's chord ends lie on its rim.
    float cosines[2];
    float sines[2];
    const int32_t ends = SolveUnitCircle(capRadius * e1.y, capRadius * e1Across.y,
                                         capCentre.y - boundary, cosines, sines);
    for (int32_t i = 0; i < ends; ++i) {
      footprint.AddBoundaryX(capCentre.x + capRadius * (cosines[i] * e1.x + sines[i] * e1Across.x));
    }
    if (!haveSilhouette) return;
    for (const Float3& t : silhouetteEnds) {
      const float p = dy / (t.y - h.y);
      if (p >= 0.0f && p <= 1.0f) footprint.AddBoundaryX(h.x + p * (t.x - h.x));
    }
  });
  footprint.StoreRowSpan();
}

KERNLIB_ISA_END
