#include "backends/libei/device_regions.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

// Two monitors side by side, the right one lower and smaller, with a gap of
// 100 pixels between them: the box is 0,0 to 2200,1080.
const std::vector<DeviceRegion> kTwoMonitors = {{0, 0, 1920, 1080}, {2020, 200, 180, 600}};

TEST(DeviceRegions, PointsOfTheScreenLandInTheRegionThatHoldsThem) {
  struct Case {
    std::vector<DeviceRegion> regions;
    int64_t x, y, width, height;
    RegionPoint expected;
  } cases[] = {
      // One monitor the size of the screen: the same pixel.
      {{{0, 0, 1280, 800}}, 320, 200, 1280, 800, {320, 200}},
      {{{0, 0, 1280, 800}}, 0, 0, 1280, 800, {0, 0}},
      // The screen's far edge is the region's last pixel.
      {{{0, 0, 1280, 800}}, 1280, 800, 1280, 800, {1279, 799}},
      // A screen known at another size (a scale): stretched over the box.
      {{{0, 0, 1280, 800}}, 320, 200, 640, 400, {640, 400}},
      // A box that does not start at 0,0.
      {{{-1280, 100, 1280, 800}}, 640, 400, 1280, 800, {-640, 500}},
      // No screen size known: the box's own pixels.
      {{{0, 0, 1280, 800}}, 320, 200, 0, 0, {320, 200}},
      // Two monitors: a point on the second one.
      {kTwoMonitors, 2100, 300, 2200, 1080, {2100, 300}},
      {kTwoMonitors, 1000, 500, 2200, 1080, {1000, 500}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, MapToRegions(c.regions, c.x, c.y, c.width, c.height))
        << c.x << "," << c.y << " of " << c.width << "x" << c.height;
  }
}

TEST(DeviceRegions, APointOutsideEveryRegionGoesToTheNearest) {
  // In the gap, nearer the left monitor: its right edge.
  EXPECT_EQ((RegionPoint{1919, 500}), MapToRegions(kTwoMonitors, 1950, 500, 2200, 1080));
  // In the gap, nearer the right monitor.
  EXPECT_EQ((RegionPoint{2020, 500}), MapToRegions(kTwoMonitors, 2010, 500, 2200, 1080));
  // Below the right monitor, inside the box: its bottom edge.
  EXPECT_EQ((RegionPoint{2150, 799}), MapToRegions(kTwoMonitors, 2150, 1000, 2200, 1080));
  // Below the right monitor but nearer the left one's edge: the left one.
  EXPECT_EQ((RegionPoint{1919, 1000}), MapToRegions(kTwoMonitors, 2100, 1000, 2200, 1080));
  // Above the right monitor's top: its top edge.
  EXPECT_EQ((RegionPoint{2150, 200}), MapToRegions(kTwoMonitors, 2150, 10, 2200, 1080));
}

TEST(DeviceRegions, NoRegionWithAnAreaGivesNoPoint) {
  EXPECT_EQ(std::nullopt, MapToRegions({}, 10, 10, 100, 100));
  EXPECT_EQ(std::nullopt, MapToRegions({{0, 0, 0, 800}}, 10, 10, 100, 100));
  // A region without area beside one with: the one with.
  EXPECT_EQ((RegionPoint{10, 10}), MapToRegions({{500, 500, 0, 0}, {0, 0, 100, 100}}, 10, 10, 100, 100));
}

}  // namespace
}  // namespace orvanta
