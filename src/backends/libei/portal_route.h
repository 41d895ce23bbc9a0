// Which of the remote-desktop portal's two ways of sending input the helper
// takes: the input stream (ConnectToEIS, spoken with libei) where the portal
// offers it and libei loads, else the portal's own Notify* calls. Pure
// functions over plain values; any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace orvanta {

enum class PortalRoute {
  kNotify,       // NotifyPointerMotionAbsolute, NotifyKeyboardKeycode, ...
  kInputStream,  // ConnectToEIS and libei
};

// The first interface version of RemoteDesktop with ConnectToEIS.
inline constexpr uint32_t kInputStreamVersion = 2;

// The input stream when RemoteDesktop's `version` has it, the portal lists
// ConnectToEIS (`offers_connect_to_eis`) and libei loaded.
PortalRoute ChoosePortalRoute(uint32_t version, bool offers_connect_to_eis, bool libei_loaded);

// Whether the introspection XML of the portal's object lists the method
// ConnectToEIS in org.freedesktop.portal.RemoteDesktop.
bool OffersConnectToEis(std::string_view introspection_xml);

}  // namespace orvanta
