/*
 * Maps a point on a screen of a given size to a point inside one of a device's regions. The screen
 * is stretched over the box that encloses the regions, and a point landing in a gap between them
 * moves to the nearest region.
 */
#include "backends/libei/device_regions.h"

#include <algorithm>
#include <limits>

namespace orvanta {
namespace {

// Under one pixel, the upper bound of the final clamp would fall below its lower bound, which
// std::clamp does not allow.
bool HasArea(const DeviceRegion& r) { return r.width >= 1 && r.height >= 1; }

// The square of the distance from (x, y) to the nearest pixel of `r`.
double DistanceSquared(const DeviceRegion& r, double x, double y) {
  // For a region at 100 with width 50 the last pixel is 149: 160 is 11 away, 90 is 10 away, and
  // anything between counts as 0.
  const double dx = x < r.x ? r.x - x : std::max(0.0, x - (r.x + r.width - 1));
  const double dy = y < r.y ? r.y - y : std::max(0.0, y - (r.y + r.height - 1));
  return dx * dx + dy * dy;
}

}  // namespace

std::optional<RegionPoint> MapToRegions(const std::vector<DeviceRegion>& regions, int64_t x, int64_t y, int64_t width,
                                        int64_t height) {
  double left = std::numeric_limits<double>::max();
  double top = left;
  double right = std::numeric_limits<double>::lowest();
  double bottom = right;
  for (const DeviceRegion& r : regions) {
    if (!HasArea(r)) continue;
    left = std::min(left, r.x);
    top = std::min(top, r.y);
    right = std::max(right, r.x + r.width);
    bottom = std::max(bottom, r.y + r.height);
  }
  // The bounds are still crossed when no region had an area.
  if (left > right) return std::nullopt;
  // The helper's screen stretched over the box.
  const double px = left + (width > 0 ? static_cast<double>(x) * (right - left) / static_cast<double>(width)
                                      : static_cast<double>(x));
  const double py = top + (height > 0 ? static_cast<double>(y) * (bottom - top) / static_cast<double>(height)
                                      : static_cast<double>(y));
  const DeviceRegion* nearest = nullptr;
  double best = std::numeric_limits<double>::max();
  for (const DeviceRegion& r : regions) {
    if (!HasArea(r)) continue;
    const double d = DistanceSquared(r, px, py);
    // The strict comparison lets the earlier region win a tie, as when regions overlap.
    if (d < best) {
      best = d;
      nearest = &r;
    }
  }
  // A region's last pixel is its origin plus its size less one.
  return RegionPoint{std::clamp(px, nearest->x, nearest->x + nearest->width - 1),
                     std::clamp(py, nearest->y, nearest->y + nearest->height - 1)};
}

}  // namespace orvanta
