// MessageWriter is one session's way to send a message to its browser. Send
// queues one whole text message and returns at once: the connection writes its
// queued messages one after another on the session thread, one write in
// flight, also while that thread waits for a tool run, so senders on different
// threads (the session, its statistics task, the status callbacks) never
// interleave and never wait for each other or for a tool run. Safe to call from any thread, also after the connection
// has closed (the message is then dropped and `done` told so).
#pragma once

#include <functional>
#include <string>

namespace orvanta {

class MessageWriter {
 public:
  // Told the outcome of one Send: an empty text when the message was written,
  // else why it was not.
  using SendDone = std::function<void(const std::string& error)>;

  virtual ~MessageWriter() = default;

  // Queues `payload` as one text message after every message queued before
  // it. `done`, when given, is called once with the outcome, on the session
  // thread (or on the caller's thread when the connection is already gone);
  // it must not block or wait.
  virtual void Send(std::string payload, SendDone done = nullptr) = 0;
};

}  // namespace orvanta
