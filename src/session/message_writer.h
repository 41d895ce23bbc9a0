// MessageWriter is one session's way to send a message to its browser. Each
// call writes one whole text message while holding the session's writeMutex,
// so writers on different threads (the session, its statistics task, the
// status callbacks) never interleave. Safe to call from any thread, also after
// the connection has closed (it then fails).
#pragma once

#include <string>

namespace orvanta {

class MessageWriter {
 public:
  virtual ~MessageWriter() = default;

  // Writes `payload` as one text message. False with the error text in *err
  // when the connection has failed or is closed.
  virtual bool WriteMessage(const std::string& payload, std::string* err) = 0;
};

}  // namespace orvanta
