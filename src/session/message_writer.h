// MessageWriter is one session's way to send a message to its browser. Each
// call writes one whole text message while holding the session's writeMutex,
// so writers on different threads (the session, its statistics task, the
// status callbacks) never interleave. Safe to call from any thread, also after
// the connection has closed (it then fails).
#pragma once

#include <functional>
#include <string>

namespace orvanta {

class MessageWriter {
 public:
  virtual ~MessageWriter() = default;

  // Writes `payload` as one text message. False with the error text in *err
  // when the connection has failed or is closed.
  virtual bool WriteMessage(const std::string& payload, std::string* err) = 0;

  // Like WriteMessage, but the payload is built while the lock is held, so
  // values read by `build` are as they stand when the message is written.
  virtual bool WriteBuiltMessage(const std::function<std::string()>& build, std::string* err) {
    return WriteMessage(build(), err);
  }
};

}  // namespace orvanta
