// Where a point of the helper's screen falls among the regions of an
// absolute pointer device of an emulated-input connection: one region per
// monitor, in the desktop's logical pixels, possibly with gaps and offsets
// between them. The helper's screen is the regions' bounding box. Pure
// functions over plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace orvanta {

struct DeviceRegion {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const DeviceRegion&) const = default;
};

struct RegionPoint {
  double x = 0;
  double y = 0;
  bool operator==(const RegionPoint&) const = default;
};

// Pixel `x`, `y` of a screen `width` by `height` pixels (the regions'
// bounding box as the helper knows it; 0 takes the box's own size), in the
// regions' coordinates: inside the region that holds it, or else clamped
// into the region nearest to it (a point between two monitors). None when
// no region has an area.
std::optional<RegionPoint> MapToRegions(const std::vector<DeviceRegion>& regions, int64_t x, int64_t y, int64_t width,
                                        int64_t height);

}  // namespace orvanta
