/*
 * Two counts decide when a key moves on the desktop. Inside a session, keys_ counts the holds that
 * the entries of downs_ have on each key; a key entering or leaving keys_ adds or removes the
 * session's single hold in the shared DesktopKeys. Press, Release, Drop and TakeAll report only
 * what passes both counts, and sending the key events is left to the caller.
 */
#include "backends/common/held_keys.h"

#include <algorithm>

namespace orvanta {

bool DesktopKeys::Remove(const std::string& key) {
  // Entries are erased at zero, so IsHeld need only test for presence. A key with no entry also
  // gives true.
  auto it = holders_.find(key);
  if (it == holders_.end()) return true;
  if (--it->second > 0) return false;
  holders_.erase(it);
  return true;
}

bool HeldKeys::addHolder(const std::string& key) { return desktop_ == nullptr || desktop_->Add(key); }

bool HeldKeys::removeHolder(const std::string& key) { return desktop_ == nullptr || desktop_->Remove(key); }

std::vector<std::string> HeldKeys::Press(std::string_view id, const std::vector<std::string>& keys) {
  if (IsDown(id)) return {};  // a repeat: its keys are held already
  std::vector<std::string> pressed;
  for (const std::string& key : keys) {
    auto it = std::find_if(keys_.begin(), keys_.end(), [&](const Held& h) { return h.key == key; });
    if (it != keys_.end()) {
      ++it->holders;
      continue;
    }
    keys_.push_back({key, 1});
    if (addHolder(key)) pressed.push_back(key);
  }
  downs_.push_back({std::string(id), keys});
  return pressed;
}

bool HeldKeys::IsDown(std::string_view id) const {
  return std::any_of(downs_.begin(), downs_.end(), [&](const Down& d) { return d.id == id; });
}

std::vector<std::string> HeldKeys::KeysOf(std::string_view id) const {
  for (const Down& d : downs_) {
    if (d.id == id) return d.keys;
  }
  return {};
}

std::vector<std::string> HeldKeys::Release(std::string_view id) {
  auto down = std::find_if(downs_.begin(), downs_.end(), [&](const Down& d) { return d.id == id; });
  if (down == downs_.end()) return {};
  std::vector<std::string> released;
  for (const std::string& key : down->keys) {
    auto it = std::find_if(keys_.begin(), keys_.end(), [&](const Held& h) { return h.key == key; });
    // With "42" held by ShiftLeft and KeyA, releasing ShiftLeft takes holders from 2 to 1 and
    // stops here; releasing KeyA reaches 0 and goes on.
    if (it == keys_.end() || --it->holders > 0) continue;
    keys_.erase(it);
    if (removeHolder(key)) released.push_back(key);
  }
  downs_.erase(down);
  return released;
}

bool HeldKeys::Drop(std::string_view key) {
  // Otherwise a later Release of these browser keys would take away a hold made by a new press of
  // the same key.
  for (Down& d : downs_) std::erase(d.keys, key);
  auto it = std::find_if(keys_.begin(), keys_.end(), [&](const Held& h) { return h.key == key; });
  if (it == keys_.end()) return false;
  const std::string name = std::move(it->key);
  keys_.erase(it);
  return removeHolder(name);
}

bool HeldKeys::IsHeld(std::string_view key) const {
  if (desktop_ != nullptr) return desktop_->IsHeld(key);
  return std::any_of(keys_.begin(), keys_.end(), [&](const Held& h) { return h.key == key; });
}

std::vector<std::string> HeldKeys::TakeAll() {
  std::vector<std::string> out;
  for (auto it = keys_.rbegin(); it != keys_.rend(); ++it) {
    // The shared count is lowered even for keys another session holds, and before the name is
    // moved out.
    if (removeHolder(it->key)) out.push_back(std::move(it->key));
  }
  keys_.clear();
  downs_.clear();
  return out;
}

}  // namespace orvanta
