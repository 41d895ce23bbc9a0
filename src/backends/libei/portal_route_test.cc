/*
 * Checks the route choice with a table of version, offer and library combinations, and the XML
 * search with small hand-written documents. Neither needs a running portal or libei, as both
 * functions work on plain values.
 */
#include "backends/libei/portal_route.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

TEST(PortalRoute, TheInputStreamOnlyWhereThePortalAndLibeiHaveIt) {
  // The last three rows each break exactly one of the three conditions, so dropping any one check
  // from ChoosePortalRoute fails a row.
  struct Case {
    uint32_t version;
    bool offered;
    bool loaded;
    PortalRoute expected;
  } cases[] = {
      {2, true, true, PortalRoute::kInputStream},
      {3, true, true, PortalRoute::kInputStream},
      // Debian 12's portal: version 1, no ConnectToEIS.
      {1, false, true, PortalRoute::kNotify},
      // A version 1 portal that lists the method anyway.
      {1, true, true, PortalRoute::kNotify},
      // Version 2 without the method (persistence only).
      {2, false, true, PortalRoute::kNotify},
      // No libei on this system.
      {2, true, false, PortalRoute::kNotify},
  };
  for (const Case& c : cases) {
    // The inputs are printed on failure, since the rows share one line of code.
    EXPECT_EQ(c.expected, ChoosePortalRoute(c.version, c.offered, c.loaded))
        << c.version << " " << c.offered << " " << c.loaded;
  }
}

TEST(PortalRoute, ConnectToEisIsLookedForInRemoteDesktopOnly) {
  const std::string remote_desktop_with =
      "<node><interface name=\"org.freedesktop.portal.RemoteDesktop\">"
      "<method name=\"CreateSession\"><arg type=\"a{sv}\" name=\"options\" direction=\"in\"/></method>"
      "<method name=\"ConnectToEIS\"><arg type=\"o\" name=\"session_handle\" direction=\"in\"/></method>"
      "<property name=\"version\" type=\"u\" access=\"read\"/></interface></node>";
  EXPECT_TRUE(OffersConnectToEis(remote_desktop_with));
  // Here the method belongs to the interface after RemoteDesktop, so this fails if the search runs
  // past the closing tag.
  EXPECT_FALSE(
      OffersConnectToEis("<node><interface name=\"org.freedesktop.portal.RemoteDesktop\">"
                         "<method name=\"CreateSession\"></method></interface>"
                         "<interface name=\"org.freedesktop.portal.InputCapture\">"
                         "<method name=\"ConnectToEIS\"></method></interface></node>"));
  // RemoteDesktop is absent from both this document and the empty one, which ends the search at
  // its first step.
  EXPECT_FALSE(OffersConnectToEis("<node><interface name=\"org.freedesktop.portal.ScreenCast\"/></node>"));
  EXPECT_FALSE(OffersConnectToEis(""));
}

}  // namespace
}  // namespace orvanta
