/*
 * Chooses the input stream only when all three conditions hold, and finds one of them by plain
 * text search in the portal's XML.
 */
#include "backends/libei/portal_route.h"

namespace orvanta {

PortalRoute ChoosePortalRoute(uint32_t version, bool offers_connect_to_eis, bool libei_loaded) {
  if (version >= kInputStreamVersion && offers_connect_to_eis && libei_loaded) return PortalRoute::kInputStream;
  return PortalRoute::kNotify;
}

bool OffersConnectToEis(std::string_view xml) {
  constexpr std::string_view kInterface = "<interface name=\"org.freedesktop.portal.RemoteDesktop\"";
  const size_t begin = xml.find(kInterface);
  if (begin == std::string_view::npos) return false;
  const size_t end = xml.find("</interface>", begin);
  // Cut at the closing tag, so a later interface's ConnectToEIS does not count; without a closing
  // tag the rest is searched.
  const std::string_view body = xml.substr(begin, end == std::string_view::npos ? xml.npos : end - begin);
  return body.find("<method name=\"ConnectToEIS\"") != std::string_view::npos;
}

}  // namespace orvanta
