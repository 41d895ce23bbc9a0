#include "session/origin_gate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/state_file.h"
#include "base/test_support.h"

namespace orvanta {
namespace {

// A gate over a recording asker (the questions asked, and their answers
// given by the test) and a clock the test moves.
class GateTest : public ::testing::Test {
 protected:
  struct Question {
    std::string origin;
    ConsentQuestion text;
    std::function<void(ConsentAnswer)> done;
  };

  std::shared_ptr<OriginGate> makeGate(OriginPolicy policy, std::vector<std::string> list = {},
                                       OriginGate::Settings settings = {}) {
    settings.now = [this] { return now_; };
    settings.timeOfDay = [this](std::chrono::seconds from_now) {
      return "+" + std::to_string((now_ - start_ + from_now) / std::chrono::seconds(1)) + "s";
    };
    return OriginGate::Create(
        policy, std::move(list), path_,
        [this](const std::string& origin, const ConsentQuestion& text, std::function<void(ConsentAnswer)> done) {
          questions_.push_back({origin, text, std::move(done)});
        },
        std::move(settings));
  }

  // Checks `origin`: its verdict's status, or -1 while it waits for a
  // question (the verdict then lands in verdicts_).
  int check(OriginGate& gate, std::optional<std::string> origin, UpgradeVerdict* out = nullptr) {
    UpgradeVerdict v;
    if (!gate.Check(origin, &v, [this](const UpgradeVerdict& d) { verdicts_.push_back(d); })) return -1;
    if (out) *out = v;
    return v.status;
  }

  std::string fileContent() {
    std::string content;
    ReadStateFile(path_, 1 << 20, &content);
    return content;
  }

  size_t count(const std::string& line) {
    const auto msgs = log_.Messages();
    return static_cast<size_t>(std::count(msgs.begin(), msgs.end(), line));
  }

  TempDir dir_;
  LogCapture log_;
  std::string path_ = dir_.Path() + "/state/orvanta/approved-origins";
  std::vector<Question> questions_;
  std::vector<UpgradeVerdict> verdicts_;
  OriginGate::Clock::time_point start_ = OriginGate::Clock::now();
  OriginGate::Clock::time_point now_ = start_;
};

TEST_F(GateTest, ListAndAnyOrigin) {
  auto list = makeGate(OriginPolicy::kList, {"https://a.example", "null"});
  for (const char* ok : {"https://a.example", "null"}) EXPECT_EQ(check(*list, std::string(ok)), 0) << ok;
  EXPECT_EQ(check(*list, std::nullopt), 0);
  // Exactly as the browser spells it: case, port and path all count.
  for (const char* no : {"https://A.example", "https://a.example:443", "https://a.example/", "", "*"}) {
    EXPECT_EQ(check(*list, std::string(no)), 403) << no;
  }
  UpgradeVerdict v;
  ASSERT_TRUE(list->Check(std::string("x\r\nforged"), &v, nullptr));
  EXPECT_EQ(v.reason, "origin not allowed: x\\r\\nforged");

  auto any = makeGate(OriginPolicy::kAnyOrigin);
  EXPECT_EQ(check(*any, std::string("https://evil.example")), 0);
  EXPECT_TRUE(questions_.empty());
}

TEST_F(GateTest, OneQuestionPerOriginThenStored) {
  auto gate = makeGate(OriginPolicy::kAskUser);
  EXPECT_EQ(check(*gate, std::nullopt), 0);  // not a browser: never asked about
  EXPECT_EQ(check(*gate, std::string("https://a.example")), -1);
  EXPECT_EQ(check(*gate, std::string("https://a.example")), -1);
  EXPECT_EQ(check(*gate, std::string("https://b.example")), -1);
  ASSERT_EQ(questions_.size(), 2u);
  EXPECT_EQ(questions_[0].text.summary, "Remote control request from a.example");
  EXPECT_EQ(questions_[0].text.body, "https://a.example wants to control this computer's pointer and keyboard");
  EXPECT_EQ(count("Asking the user about browser origin: https://a.example"), 1u);

  questions_[0].done(ConsentAnswer::kAllow);
  ASSERT_EQ(verdicts_.size(), 2u);
  for (const UpgradeVerdict& v : verdicts_) EXPECT_EQ(v.status, 0);
  EXPECT_EQ(fileContent(), "https://a.example\n");
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(check(*gate, std::string("https://a.example")), 0);
  EXPECT_EQ(questions_.size(), 2u);

  questions_[1].done(ConsentAnswer::kAllow);
  EXPECT_EQ(fileContent(), "https://a.example\nhttps://b.example\n");
  // A new run trusts the file: nothing asked.
  auto later = makeGate(OriginPolicy::kAskUser);
  EXPECT_EQ(check(*later, std::string("https://b.example")), 0);

  // Deleting a line revokes that approval at the next handshake.
  std::string err;
  ASSERT_TRUE(ReplacePrivateFile(path_, "# mine\nhttps://b.example\n", &err)) << err;
  EXPECT_EQ(check(*gate, std::string("https://a.example")), -1);
  EXPECT_EQ(questions_.size(), 3u);
  questions_[2].done(ConsentAnswer::kAllow);
  EXPECT_EQ(fileContent(), "# mine\nhttps://b.example\nhttps://a.example\n");
  EXPECT_EQ(count("Origin approved by the user: https://a.example"), 2u);
}

// Deny refuses for the run; a dismissal or no answer refuses only the
// connections that waited, and the next one asks again.
TEST_F(GateTest, WhatEachRefusalLeaves) {
  struct Case {
    ConsentAnswer answer;
    const char* why;
    bool askAgain;
  };
  const Case cases[] = {
      {ConsentAnswer::kDeny, "denied", false},
      {ConsentAnswer::kClosed, "dismissed", true},
      {ConsentAnswer::kTimeout, "no answer in 60 s", true},
  };
  for (const Case& c : cases) {
    questions_.clear();
    verdicts_.clear();
    auto gate = makeGate(OriginPolicy::kAskUser);
    EXPECT_EQ(check(*gate, std::string("https://a.example")), -1);
    EXPECT_EQ(check(*gate, std::string("https://a.example")), -1);
    questions_[0].done(c.answer);
    ASSERT_EQ(verdicts_.size(), 2u);
    const std::string reason = std::string("origin not approved by the user: https://a.example (") + c.why + ")";
    for (const UpgradeVerdict& v : verdicts_) {
      EXPECT_EQ(v.status, 403);
      EXPECT_EQ(v.reason, reason);
      EXPECT_EQ(v.closeReason, std::string("not approved on the desktop: ") + c.why);
    }
    UpgradeVerdict next;
    EXPECT_EQ(check(*gate, std::string("https://a.example"), &next), c.askAgain ? -1 : 403) << c.why;
    EXPECT_EQ(questions_.size(), c.askAgain ? 2u : 1u) << c.why;
    if (!c.askAgain) {
      EXPECT_EQ(next.reason, reason);
    }
  }
  EXPECT_EQ(fileContent(), "");
}

TEST_F(GateTest, RestAfterThreeDismissals) {
  auto gate = makeGate(OriginPolicy::kAskUser);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(check(*gate, std::string("https://a.example")), -1) << i;
    questions_.back().done(ConsentAnswer::kClosed);
  }
  EXPECT_EQ(count("Not asking about browser origin https://a.example again until +600s: dismissed 3 times"), 1u);
  UpgradeVerdict v;
  now_ += std::chrono::seconds(599);
  EXPECT_EQ(check(*gate, std::string("https://a.example"), &v), 403);
  EXPECT_EQ(v.reason, "origin not approved by the user: https://a.example (not asked again until +600s)");
  EXPECT_EQ(questions_.size(), 3u);
  // Other origins are asked as before.
  EXPECT_EQ(check(*gate, std::string("https://b.example")), -1);

  // Ten minutes on it is asked again; one more dismissal rests it again.
  now_ += std::chrono::seconds(1);
  EXPECT_EQ(check(*gate, std::string("https://a.example")), -1);
  questions_.back().done(ConsentAnswer::kClosed);
  EXPECT_EQ(check(*gate, std::string("https://a.example"), &v), 403);
  EXPECT_EQ(v.reason, "origin not approved by the user: https://a.example (not asked again until +1200s)");
}

TEST_F(GateTest, AtMostThreeQuestionsAndABoundedWait) {
  OriginGate::Settings settings;
  settings.maxWaitingPerQuestion = 2;
  auto gate = makeGate(OriginPolicy::kAskUser, {}, settings);
  std::vector<size_t> counts;
  gate->SetQuestionsChanged([&counts](size_t open) { counts.push_back(open); });
  for (const char* o : {"https://a.example", "https://b.example", "https://c.example"}) {
    EXPECT_EQ(check(*gate, std::string(o)), -1) << o;
  }
  UpgradeVerdict v;
  EXPECT_EQ(check(*gate, std::string("https://d.example"), &v), 403);
  EXPECT_EQ(v.reason, "origin not approved by the user: https://d.example (too many questions)");
  EXPECT_EQ(questions_.size(), 3u);
  EXPECT_EQ(gate->OpenQuestions(), 3u);
  // An open question takes more connections of its origin, up to its bound.
  EXPECT_EQ(check(*gate, std::string("https://a.example")), -1);
  EXPECT_EQ(check(*gate, std::string("https://a.example"), &v), 403);
  EXPECT_EQ(v.reason, "origin not approved by the user: https://a.example (too many connections waiting)");

  questions_[1].done(ConsentAnswer::kTimeout);
  EXPECT_EQ(check(*gate, std::string("https://d.example")), -1);
  EXPECT_EQ(counts, (std::vector<size_t>{1, 2, 3, 2, 3}));
}

// "null" stands for every file and sandboxed frame: no question admits it,
// nor a line of the approvals file; only the allow-list does.
TEST_F(GateTest, NullIsNeverAsked) {
  std::string err;
  ASSERT_TRUE(ReplacePrivateFile(path_, "null\n", &err)) << err;
  auto gate = makeGate(OriginPolicy::kAskUser);
  EXPECT_EQ(check(*gate, std::string("null")), 403);
  EXPECT_TRUE(questions_.empty());
  EXPECT_EQ(check(*makeGate(OriginPolicy::kList, {"null"}), std::string("null")), 0);
}

TEST_F(GateTest, NoServiceRefusesWithOneWarningAndAsksAgainLater) {
  auto gate = makeGate(OriginPolicy::kAskUser);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(check(*gate, std::string("https://a.example")), -1);
    ASSERT_EQ(questions_.size(), static_cast<size_t>(i + 1));
    questions_.back().done(ConsentAnswer::kNoService);
    EXPECT_EQ(verdicts_.back().status, 403);
    EXPECT_EQ(verdicts_.back().reason, "origin not approved by the user: https://a.example (no notification service)");
  }
  EXPECT_EQ(count("WARNING: cannot ask the user about browser origins (no notification service); "
                  "set allowed_origins"),
            1u);
  // Unaskable origins are refused without a question.
  EXPECT_EQ(check(*gate, std::string("https://a.example\x01")), 403);
  EXPECT_EQ(questions_.size(), 2u);
}

TEST_F(GateTest, AnswerGivenWhileAskingAndApprovalThatCannotBeKept) {
  // An asker that answers at once (no bus), and no state directory: the
  // approval then holds for the run.
  auto gate = OriginGate::Create(OriginPolicy::kAskUser, {}, "",
                                 [](const std::string&, const ConsentQuestion&,
                                    std::function<void(ConsentAnswer)> done) { done(ConsentAnswer::kAllow); });
  EXPECT_EQ(check(*gate, std::string("https://a.example")), -1);
  ASSERT_EQ(verdicts_.size(), 1u);
  EXPECT_EQ(verdicts_[0].status, 0);
  EXPECT_EQ(check(*gate, std::string("https://a.example")), 0);
  EXPECT_EQ(count("WARNING: cannot keep the approval of https://a.example after this run: no state directory "
                  "(neither XDG_STATE_HOME nor HOME is set)"),
            1u);
}

// A file others may write is not trusted: its origins are asked about, and
// the log says once what to fix.
TEST_F(GateTest, UntrustedFileIsNotUsed) {
  std::string err;
  ASSERT_TRUE(ReplacePrivateFile(path_, "https://a.example\n", &err)) << err;
  ASSERT_EQ(::chmod(path_.c_str(), 0622), 0);
  auto gate = makeGate(OriginPolicy::kAskUser);
  EXPECT_EQ(check(*gate, std::string("https://a.example")), -1);
  EXPECT_EQ(check(*gate, std::string("https://a.example")), -1);
  EXPECT_EQ(
      count("WARNING: the approved origins are not used: " + path_ + " can be written by others: chmod go-w " + path_),
      1u);
  // Nor is it written.
  questions_[0].done(ConsentAnswer::kAllow);
  EXPECT_EQ(count("WARNING: cannot keep the approval of https://a.example after this run: " + path_ +
                  " can be written by others: chmod go-w " + path_),
            1u);
  EXPECT_EQ(check(*gate, std::string("https://a.example")), 0);  // for this run
}

}  // namespace
}  // namespace orvanta
