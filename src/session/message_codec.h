// Decoding of inbound browser messages: one WebSocket payload (text or binary)
// into a fresh InputMessage, its type and action classified once. Pure
// functions over bytes, callable from any thread; each message is decoded
// once, as it is read (DecodeForQueue).
#pragma once

#include <string>
#include <string_view>

#include "input/input_message.h"
#include "session/queued_message.h"

namespace orvanta {

// Decodes `payload`, which must hold one JSON object (or null) with only JSON
// white space around it. Member names match fields without regard to letter
// case and the later of two members for one field wins; a null value leaves a
// text or number field as it is and makes "modifiers" absent. Inside
// "modifiers" names are exact and only true, false or null (stored as false)
// are allowed. "button" accepts only integers in the signed 64-bit range;
// "x", "y" and "deltaY" accept any finite JSON number. Members that match no
// field are skipped whatever they hold. Bytes that are not valid UTF-8 inside
// strings become U+FFFD, one per byte, and so does the escape of a lone
// surrogate (half of a UTF-16 pair without its other half).
// Returns false with a short description in *err when the payload is rejected;
// *msg is then unspecified. The description never quotes browser text.
// On success the message's kind and verb are set (ClassifyMessage).
bool DecodeInputMessage(std::string_view payload, InputMessage* msg, std::string* err);

// Decodes one payload for the queue; a decoder that throws counts as a parse
// error.
QueuedMessage DecodeForQueue(const std::string& payload);

}  // namespace orvanta
