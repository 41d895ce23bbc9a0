/*
 * Lends a fixed set of keycodes to keysyms and keeps only the books: the lease's bind flag and the
 * lists of released bindings tell the caller what to change. A slot with keysym 0 is empty.
 */
#include "inject/spare_keycodes.h"

#include <algorithm>

namespace orvanta {

void SpareKeycodes::SetSpare(std::vector<int> keycodes) {
  // Bindings still held are forgotten here without being returned, unlike in TakeAll.
  slots_.clear();
  for (int keycode : keycodes) slots_.push_back(Slot{keycode, 0, {}});
}

std::optional<SpareKeycodes::Lease> SpareKeycodes::Lend(uint32_t keysym, Clock::time_point now) {
  if (slots_.empty()) return std::nullopt;
  auto slot = std::find_if(slots_.begin(), slots_.end(), [&](const Slot& s) { return s.keysym == keysym; });
  Lease lease{0, slot == slots_.end(), 0};
  if (lease.bind) {
    // An empty keycode first, else the one unused for longest.
    slot = std::min_element(slots_.begin(), slots_.end(), [](const Slot& a, const Slot& b) {
      // An empty slot wins whatever its last use; between bound slots last used at 3 s and 5 s,
      // the first is taken.
      if ((a.keysym == 0) != (b.keysym == 0)) return a.keysym == 0;
      return a.last_use < b.last_use;
    });
    lease.previous = slot->keysym;
    slot->keysym = keysym;
  }
  // Reuse renews the time too, which postpones expiry.
  slot->last_use = now;
  lease.keycode = slot->keycode;
  return lease;
}

std::vector<SpareKeycodes::Binding> SpareKeycodes::Expire(Clock::time_point now) {
  std::vector<Binding> out;
  for (Slot& slot : slots_) {
    if (slot.keysym == 0 || now - slot.last_use < kIdle) continue;
    out.push_back({slot.keycode, slot.keysym});
    slot.keysym = 0;
  }
  return out;
}

std::vector<SpareKeycodes::Binding> SpareKeycodes::TakeAll() {
  std::vector<Binding> out;
  for (Slot& slot : slots_) {
    if (slot.keysym == 0) continue;
    out.push_back({slot.keycode, slot.keysym});
    slot.keysym = 0;
  }
  return out;
}

// Empty when nothing is bound. Expire keeps only slots idle for less than kIdle, so calling it
// exactly at this time releases the slot.
std::optional<SpareKeycodes::Clock::time_point> SpareKeycodes::NextExpiry() const {
  std::optional<Clock::time_point> next;
  for (const Slot& slot : slots_) {
    if (slot.keysym != 0 && (!next || slot.last_use + kIdle < *next)) next = slot.last_use + kIdle;
  }
  return next;
}

}  // namespace orvanta
