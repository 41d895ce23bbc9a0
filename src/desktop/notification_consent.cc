#include "desktop/notification_consent.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "base/log.h"
#include "base/monotonic_clock.h"
#include "base/posix_error.h"
#include "base/sd_bus_library.h"

namespace orvanta {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kAppName = "Orvanta Helper";
constexpr const char* kAllowKey = "allow";
constexpr const char* kDenyKey = "deny";
constexpr uint8_t kCriticalUrgency = 2;
// Showing a notification may start the service first (bus activation).
constexpr uint64_t kCallTimeoutUs = 10 * 1000 * 1000;
constexpr const char* kOwnerMatch =
    "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
    "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='org.freedesktop.Notifications'";

// `text` for a body that the service reads as markup.
std::string EscapeMarkup(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace

struct NotificationConsent::Question {
  ConsentQuestion text;
  Done done;
  uint32_t id = 0;        // the notification's id, given by the service
  std::string sender;     // the unique name of the service that showed it
  uint64_t deadline = 0;  // CLOCK_MONOTONIC microseconds
};

// The owned thread's state: its bus connection, the questions on screen and
// the answers to deliver. Touched by that thread alone.
struct NotificationConsent::Bus {
  sd_bus* bus = nullptr;
  std::vector<std::unique_ptr<Question>> open;
  std::vector<std::pair<Done, ConsentAnswer>> answered;
  bool saidUnavailable = false;  // that libsystemd cannot be loaded
  bool saidNoActions = false;    // that the service shows no buttons

  ~Bus() { Drop(); }

  void Drop() {
    if (bus != nullptr) bus = sd_bus_flush_close_unref(bus);
  }

  void Finish(size_t index, ConsentAnswer answer, bool withdraw) {
    Question& q = *open[index];
    // Neither daemon withdraws a notification after an action.
    if (withdraw && bus != nullptr) {
      sd_bus_call_method_async(bus, nullptr, q.sender.c_str(), kPath, kInterface, "CloseNotification", nullptr, nullptr,
                               "u", q.id);
    }
    answered.emplace_back(std::move(q.done), answer);
    open.erase(open.begin() + static_cast<long>(index));
  }

  // The open question shown as `id` by the sender of `m`; -1 for none (an
  // id of another client, or of an earlier daemon, since ids restart).
  long Find(sd_bus_message* m, uint32_t id) {
    const char* sender = sd_bus_message_get_sender(m);
    for (size_t i = 0; i < open.size(); ++i) {
      if (open[i]->id == id && sender != nullptr && open[i]->sender == sender) return static_cast<long>(i);
    }
    return -1;
  }

  static int OnAction(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Bus*>(userdata);
    uint32_t id = 0;
    const char* key = nullptr;
    if (sd_bus_message_read(m, "us", &id, &key) < 0) return 0;
    const long i = self->Find(m, id);
    if (i < 0) return 0;
    if (std::strcmp(key, kAllowKey) == 0) {
      self->Finish(static_cast<size_t>(i), ConsentAnswer::kAllow, true);
    } else if (std::strcmp(key, kDenyKey) == 0) {
      self->Finish(static_cast<size_t>(i), ConsentAnswer::kDeny, true);
    }
    return 0;  // any other action (a click on the body) answers nothing
  }

  static int OnClosed(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Bus*>(userdata);
    uint32_t id = 0, reason = 0;
    if (sd_bus_message_read(m, "uu", &id, &reason) < 0) return 0;
    const long i = self->Find(m, id);
    if (i >= 0) self->Finish(static_cast<size_t>(i), ConsentAnswer::kClosed, false);
    return 0;
  }

  // A service that leaves the bus (or hands its name over) sends nothing
  // about the notifications it showed.
  static int OnOwner(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Bus*>(userdata);
    const char* name = nullptr;
    const char* old_owner = nullptr;
    const char* new_owner = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner) < 0) return 0;
    for (size_t i = self->open.size(); i-- > 0;) {
      if (self->open[i]->sender == old_owner && std::strcmp(old_owner, new_owner) != 0) {
        self->Finish(i, ConsentAnswer::kNoService, false);
      }
    }
    return 0;
  }

  bool Open() {
    if (bus != nullptr) return true;
    std::string why;
    if (!SdBusAvailable(&why)) {
      if (!saidUnavailable) Logf("WARNING: browser origins: cannot show questions: %s", why.c_str());
      saidUnavailable = true;
      return false;
    }
    if (sd_bus_open_user(&bus) < 0) {
      bus = nullptr;
      return false;
    }
    sd_bus_set_method_call_timeout(bus, kCallTimeoutUs);
    // No sender in the matches: dunst sends its signals to the asking
    // connection alone; the handlers check the sender themselves.
    int r = sd_bus_match_signal(bus, nullptr, nullptr, kPath, kInterface, "ActionInvoked", OnAction, this);
    if (r >= 0) r = sd_bus_match_signal(bus, nullptr, nullptr, kPath, kInterface, "NotificationClosed", OnClosed, this);
    if (r >= 0) r = sd_bus_add_match(bus, nullptr, kOwnerMatch, OnOwner, this);
    if (r < 0) Drop();
    return r >= 0;
  }

  // Whether the service offers actions, and reads bodies as markup.
  bool Capabilities(bool* markup) {
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(bus, kService, kPath, kInterface, "GetCapabilities", nullptr, &reply, "");
    bool actions = false;
    *markup = false;
    if (r >= 0) r = sd_bus_message_enter_container(reply, 'a', "s");
    const char* cap = nullptr;
    while (r >= 0 && (r = sd_bus_message_read(reply, "s", &cap)) > 0) {
      if (std::strcmp(cap, "actions") == 0) actions = true;
      if (std::strcmp(cap, "body-markup") == 0) *markup = true;
    }
    sd_bus_message_unref(reply);
    if (r >= 0 && !actions && !saidNoActions) {
      saidNoActions = true;
      LogLine(
          "WARNING: the notification service shows no buttons (no \"actions\" capability): browser origins "
          "cannot be asked about; list the pages that may connect in allowed_origins");
    }
    return r >= 0 && actions;
  }

  // Withdraws every question on screen, for good: the calls are written
  // before this returns, and nobody hears an answer any more.
  void WithdrawAll() {
    if (bus != nullptr) {
      for (auto& q : open) {
        sd_bus_call_method_async(bus, nullptr, q->sender.c_str(), kPath, kInterface, "CloseNotification", nullptr,
                                 nullptr, "u", q->id);
      }
      sd_bus_flush(bus);
    }
    open.clear();
    answered.clear();
  }

  // Shows `q`; false when there is nobody to show it.
  bool Show(Question& q, int64_t time_limit_ms) {
    if (!Open()) return false;
    bool markup = false;
    if (!Capabilities(&markup)) return false;
    const std::string body = markup ? EscapeMarkup(q.text.body) : q.text.body;
    sd_bus_message* reply = nullptr;
    // The helper withdraws the notification itself at the time limit, so it
    // asks for one that does not expire.
    // Deny first: a menu of the actions (dunst's, mako's) pre-selects the
    // first one, and a reflexive Enter must not allow.
    int r = sd_bus_call_method(bus, kService, kPath, kInterface, "Notify", nullptr, &reply, "susssasa{sv}i", kAppName,
                               0u, "", q.text.summary.c_str(), body.c_str(), 4, kDenyKey, q.text.denyLabel.c_str(),
                               kAllowKey, q.text.allowLabel.c_str(), 1, "urgency", "y", kCriticalUrgency, 0);
    const char* sender = r >= 0 ? sd_bus_message_get_sender(reply) : nullptr;
    if (r >= 0) r = sd_bus_message_read(reply, "u", &q.id);
    if (r >= 0 && sender != nullptr) q.sender = sender;
    sd_bus_message_unref(reply);
    if (r < 0 || q.sender.empty()) {
      // A connection that broke is opened again for the next question.
      if (sd_bus_is_open(bus) <= 0) Drop();
      return false;
    }
    q.deadline = MonotonicMicros() + static_cast<uint64_t>(time_limit_ms) * 1000;
    return true;
  }
};

NotificationConsent::NotificationConsent(int64_t time_limit_ms) : time_limit_ms_(time_limit_ms) {}

NotificationConsent::~NotificationConsent() { thread_.Stop(); }

void NotificationConsent::Ask(ConsentQuestion question, Done done) {
  std::call_once(started_, [this] {
    wake_fd_.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    std::string err;
    const bool running = wake_fd_.Get() >= 0 && thread_.Start([this] { run(); }, &err);
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = running;
  });
  auto q = std::make_unique<Question>();
  q->text = std::move(question);
  q->done = std::move(done);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_ && !withdraw_) {
      incoming_.push_back(std::move(q));
      q = nullptr;
    }
  }
  if (q) {
    q->done(ConsentAnswer::kNoService);
    return;
  }
  const uint64_t one = 1;
  RetryOnEintr([&] { return ::write(wake_fd_.Get(), &one, sizeof one); });
}

void NotificationConsent::WithdrawAll(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  withdraw_ = true;
  if (!running_) return;
  lock.unlock();
  const uint64_t one = 1;
  RetryOnEintr([&] { return ::write(wake_fd_.Get(), &one, sizeof one); });
  lock.lock();
  withdrawn_changed_.wait_for(lock, limit, [this] { return withdrawn_; });
}

void NotificationConsent::run() {
  Bus state;
  for (;;) {
    std::vector<std::unique_ptr<Question>> fresh;
    bool withdraw = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      fresh.swap(incoming_);
      withdraw = withdraw_;
    }
    if (withdraw) {
      state.WithdrawAll();
      {
        std::lock_guard<std::mutex> lock(mutex_);
        withdrawn_ = true;
      }
      withdrawn_changed_.notify_all();
      return;
    }
    for (auto& q : fresh) {
      if (state.Show(*q, time_limit_ms_)) {
        state.open.push_back(std::move(q));
      } else {
        state.answered.emplace_back(std::move(q->done), ConsentAnswer::kNoService);
      }
    }
    if (state.bus != nullptr) {
      int r = 0;
      while ((r = sd_bus_process(state.bus, nullptr)) > 0) {
      }
      if (r < 0) {
        while (!state.open.empty()) state.Finish(state.open.size() - 1, ConsentAnswer::kNoService, false);
        state.Drop();
      }
    }
    const uint64_t now = MonotonicMicros();
    uint64_t until = UINT64_MAX;
    for (size_t i = state.open.size(); i-- > 0;) {
      if (state.open[i]->deadline <= now) {
        state.Finish(i, ConsentAnswer::kTimeout, true);
      } else {
        until = std::min(until, state.open[i]->deadline);
      }
    }
    // Answers are delivered outside sd-bus's dispatch, in the order given.
    std::vector<std::pair<Done, ConsentAnswer>> answered;
    answered.swap(state.answered);
    for (auto& [done, answer] : answered) done(answer);

    pollfd fds[3] = {{thread_.StopFd(), POLLIN, 0}, {wake_fd_.Get(), POLLIN, 0}, {-1, 0, 0}};
    if (state.bus != nullptr) {
      // Writes queued by the handlers (CloseNotification) go out first.
      sd_bus_flush(state.bus);
      uint64_t bus_until = UINT64_MAX;
      fds[2] = {sd_bus_get_fd(state.bus), static_cast<short>(sd_bus_get_events(state.bus)), 0};
      if (sd_bus_get_timeout(state.bus, &bus_until) >= 0) until = std::min(until, bus_until);
    }
    if (RetryOnEintr([&] { return ::poll(fds, 3, PollTimeout(until)); }) < 0) return;
    if (fds[0].revents != 0) return;
    if (fds[1].revents != 0) {
      uint64_t count = 0;
      RetryOnEintr([&] { return ::read(wake_fd_.Get(), &count, sizeof count); });
    }
  }
}

}  // namespace orvanta
