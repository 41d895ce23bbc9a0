#include "session/status.h"

#include <system_error>

#include "base/log.h"
#include "input/input_handler.h"
#include "session/outbound.h"

namespace orvanta {

void SystemMonitor::Start(EventCallback) {
  LogLine("System monitor: no platform-specific events to monitor");
}

void sendHello(MessageWriter& writer, const std::string& server_key) {
  writer.Send(EncodeHello(server_key));
}

void sendSystemEvent(MessageWriter& writer, const std::string& event, const std::string& message) {
  writer.Send(EncodeSystemEvent(event, message), [](const std::string& err) {
    if (!err.empty()) Logf("Failed to send system event: %s", err.c_str());
  });
}

void sendLocalActivity(MessageWriter& writer) { writer.Send(EncodeLocalActivity()); }

StatsSender::StatsSender(std::shared_ptr<MessageWriter> writer, const InputHandler& input,
                         std::chrono::steady_clock::duration period)
    : writer_(std::move(writer)), input_(input), period_(period) {}

StatsSender::~StatsSender() { Stop(); }

bool StatsSender::Start(std::string* err) {
  ticker_ = std::make_unique<Ticker>(period_);
  try {
    thread_ = std::thread([this] { runStatsSender(); });
  } catch (const std::system_error& e) {
    *err = e.what();
    return false;
  }
  return true;
}

void StatsSender::Stop() {
  if (ticker_) ticker_->Stop();
  if (thread_.joinable()) thread_.join();
}

void StatsSender::runStatsSender() {
  while (ticker_->Wait()) {
    if (ticker_->Stopped()) break;  // stopped while the tick was delivered
    // A failed write is ignored.
    writer_->Send(EncodeInputStats(input_.errorCount.load(), input_.keyCount.load(),
                                   input_.mouseCount.load()));
  }
}

}  // namespace orvanta
