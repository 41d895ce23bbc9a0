#include "backends/x11/spare_keycodes.h"

#include <algorithm>

#include "backends/common/text_keymap.h"
#include "base/utf8_text.h"

namespace orvanta {

std::vector<uint32_t> KeysymsToBind(std::string_view text, const std::unordered_set<char32_t>& on_keymap) {
  std::vector<uint32_t> out;
  std::unordered_set<char32_t> seen;
  for (size_t pos = 0; pos < text.size();) {
    const Utf8Char c = DecodeUtf8(text, pos);
    pos += c.length;
    const char32_t cp = c.codePoint;
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) continue;
    if (on_keymap.count(cp) != 0 || !seen.insert(cp).second) continue;
    out.push_back(KeysymForCharacter(cp));
  }
  return out;
}

bool SpareKeycodes::Lends(int keycode) const {
  return std::any_of(slots_.begin(), slots_.end(), [&](const Slot& s) { return s.keycode == keycode; });
}

void SpareKeycodes::TouchAll(Clock::time_point now) {
  for (Slot& slot : slots_) {
    if (slot.keysym != 0) slot.lastUse = now;
  }
}

void SpareKeycodes::SetSpare(std::vector<int> keycodes) {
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
      if ((a.keysym == 0) != (b.keysym == 0)) return a.keysym == 0;
      return a.lastUse < b.lastUse;
    });
    lease.previous = slot->keysym;
    slot->keysym = keysym;
  }
  slot->lastUse = now;
  lease.keycode = slot->keycode;
  return lease;
}

std::vector<SpareKeycodes::Binding> SpareKeycodes::Expire(Clock::time_point now) {
  std::vector<Binding> out;
  for (Slot& slot : slots_) {
    if (slot.keysym == 0 || now - slot.lastUse < kIdle) continue;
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

std::optional<SpareKeycodes::Clock::time_point> SpareKeycodes::NextExpiry() const {
  std::optional<Clock::time_point> next;
  for (const Slot& slot : slots_) {
    if (slot.keysym != 0 && (!next || slot.lastUse + kIdle < *next)) next = slot.lastUse + kIdle;
  }
  return next;
}

}  // namespace orvanta
