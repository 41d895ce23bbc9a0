/*
 * Keeps the held keys in a list in press order: Press appends, Release erases by name or physical
 * key, and TakeAll empties it from the back.
 */
#include "input/held_keys.h"

#include <algorithm>

namespace orvanta {

void HeldKeys::Press(const std::vector<std::string>& modifiers, const std::string& key, std::string_view code) {
  for (const std::string& modifier : modifiers) {
    if (!IsHeld(modifier)) held_.push_back({modifier, ""});
  }
  // Pressed again, the key moves to the end: it is now the latest.
  std::erase_if(held_, [&](const Held& h) { return h.key == key; });
  held_.push_back({key, std::string(code)});
}

void HeldKeys::Release(std::string_view key, std::string_view code) {
  // Modifiers are stored with an empty code, so without the check for one, a release that gives no
  // code would drop every held modifier.
  std::erase_if(held_, [&](const Held& h) { return h.key == key || (!code.empty() && h.code == code); });
}

bool HeldKeys::IsHeld(std::string_view key) const {
  return std::any_of(held_.begin(), held_.end(), [&](const Held& h) { return h.key == key; });
}

std::vector<std::string> HeldKeys::TakeAll() {
  std::vector<std::string> out;
  for (auto it = held_.rbegin(); it != held_.rend(); ++it) out.push_back(std::move(it->key));
  held_.clear();
  return out;
}

}  // namespace orvanta
