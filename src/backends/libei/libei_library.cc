/*
 * Opens libei with dlopen and fills a table of its functions, once per process. Load publishes the
 * table only when every function was found, so a caller holding a non-null pointer can call any
 * member without checking it. Success and failure are both remembered: later calls return the same
 * table or the same reason without trying again.
 */
#include "backends/libei/libei_library.h"

#include <dlfcn.h>

#include <mutex>

#include "base/library_symbol.h"

namespace orvanta {
namespace {

// The && chain stops at the first function not found, which leaves the table partly filled; Load
// then deletes it. A function pointer added to LibeiLibrary needs a line here too, or it stays
// null.
bool BindAll(void* handle, LibeiLibrary* lib, std::string* err) {
  return BindSymbol(handle, "ei_new_sender", &lib->newSender, err) &&
         BindSymbol(handle, "ei_unref", &lib->unref, err) &&
         BindSymbol(handle, "ei_configure_name", &lib->configureName, err) &&
         BindSymbol(handle, "ei_setup_backend_fd", &lib->setupBackendFd, err) &&
         BindSymbol(handle, "ei_get_fd", &lib->getFd, err) && BindSymbol(handle, "ei_dispatch", &lib->dispatch, err) &&
         BindSymbol(handle, "ei_get_event", &lib->getEvent, err) && BindSymbol(handle, "ei_now", &lib->now, err) &&
         BindSymbol(handle, "ei_event_unref", &lib->eventUnref, err) &&
         BindSymbol(handle, "ei_event_get_type", &lib->eventGetType, err) &&
         BindSymbol(handle, "ei_event_get_seat", &lib->eventGetSeat, err) &&
         BindSymbol(handle, "ei_event_get_device", &lib->eventGetDevice, err) &&
         BindSymbol(handle, "ei_seat_bind_capabilities", &lib->seatBindCapabilities, err) &&
         BindSymbol(handle, "ei_device_ref", &lib->deviceRef, err) &&
         BindSymbol(handle, "ei_device_unref", &lib->deviceUnref, err) &&
         BindSymbol(handle, "ei_device_has_capability", &lib->deviceHasCapability, err) &&
         BindSymbol(handle, "ei_device_start_emulating", &lib->deviceStartEmulating, err) &&
         BindSymbol(handle, "ei_device_get_region", &lib->deviceGetRegion, err) &&
         BindSymbol(handle, "ei_device_keyboard_get_keymap", &lib->deviceKeyboardGetKeymap, err) &&
         BindSymbol(handle, "ei_device_pointer_motion_absolute", &lib->devicePointerMotionAbsolute, err) &&
         BindSymbol(handle, "ei_device_button_button", &lib->deviceButtonButton, err) &&
         BindSymbol(handle, "ei_device_scroll_discrete", &lib->deviceScrollDiscrete, err) &&
         BindSymbol(handle, "ei_device_keyboard_key", &lib->deviceKeyboardKey, err) &&
         BindSymbol(handle, "ei_device_frame", &lib->deviceFrame, err) &&
         BindSymbol(handle, "ei_region_get_x", &lib->regionGetX, err) &&
         BindSymbol(handle, "ei_region_get_y", &lib->regionGetY, err) &&
         BindSymbol(handle, "ei_region_get_width", &lib->regionGetWidth, err) &&
         BindSymbol(handle, "ei_region_get_height", &lib->regionGetHeight, err) &&
         BindSymbol(handle, "ei_keymap_get_type", &lib->keymapGetType, err) &&
         BindSymbol(handle, "ei_keymap_get_fd", &lib->keymapGetFd, err) &&
         BindSymbol(handle, "ei_keymap_get_size", &lib->keymapGetSize, err);
}

}  // namespace

const LibeiLibrary* LibeiLibrary::Load(std::string* err) {
  static std::mutex mutex;
  static const LibeiLibrary* loaded = nullptr;
  static std::string failure;
  // Guards the three statics, so threads calling at once cause one load and the others wait for
  // its result.
  std::lock_guard<std::mutex> lock(mutex);
  if (loaded != nullptr) return loaded;
  // A non-empty failure marks an earlier attempt that did not succeed.
  if (failure.empty()) {
    // Stays loaded for the process, as the functions are kept.
    void* handle = ::dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = ::dlerror();
      // dlerror may return null; the soname stands in, so that failure is not left empty and the
      // attempt is remembered.
      failure = why != nullptr ? why : kSoname;
    } else {
      auto* lib = new LibeiLibrary;
      if (BindAll(handle, lib, &failure)) {
        // Never freed: callers such as EiSender keep a reference to the table.
        loaded = lib;
        return loaded;
      }
      // Nothing outside has seen this table yet, so both it and the library handle can go.
      delete lib;
      ::dlclose(handle);
    }
  }
  *err = failure;
  return nullptr;
}

}  // namespace orvanta
