// QueuedMessage is one inbound message as the session's reader took it off
// the connection: decoded, or the decoder's error text in its place. A plain
// value; it moves from the reader to the handler on the session's thread.
#pragma once

#include <cstddef>
#include <string>

#include "input/input_message.h"

namespace orvanta {

struct QueuedMessage {
  bool decoded = false;
  InputMessage message;    // when decoded
  std::string parseError;  // when not decoded
  size_t payloadBytes = 0;
};

}  // namespace orvanta
