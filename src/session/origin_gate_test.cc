#include "session/origin_gate.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/state_file.h"
#include "base/test_support.h"
#include "session/approved_origins.h"

namespace orvanta {
namespace {

// A gate over a recording asker: the questions asked, and their answers given
// by the test.
class GateTest : public ::testing::Test {
 protected:
  struct Question {
    std::string origin;
    std::string text;
    std::function<void(UserAnswer)> done;
  };

  std::shared_ptr<OriginGate> Gate(OriginPolicy policy, std::vector<std::string> list = {}) {
    return OriginGate::Create(policy, std::move(list), path_,
                              [this](const std::string& origin, const std::string& text,
                                     std::function<void(UserAnswer)> done) {
                                questions_.push_back({origin, text, std::move(done)});
                              });
  }

  // Checks `origin`: its verdict's status, or -1 while it is held (the
  // verdict then lands in verdicts_).
  int Check(OriginGate& gate, std::optional<std::string> origin) {
    UpgradeVerdict v;
    if (!gate.Check(origin, &v, [this](const UpgradeVerdict& d) { verdicts_.push_back(d); })) return -1;
    return v.status;
  }

  std::string FileContent() {
    std::string content;
    ReadStateFile(path_, 1 << 20, &content);
    return content;
  }

  TempDir dir_;
  LogCapture log_;
  std::string path_ = dir_.path() + "/state/orvanta/approved-origins";
  std::vector<Question> questions_;
  std::vector<UpgradeVerdict> verdicts_;
};

TEST_F(GateTest, ListAndAnyOrigin) {
  auto list = Gate(OriginPolicy::kList, {"https://a.example", "null"});
  for (const char* ok : {"https://a.example", "null"}) EXPECT_EQ(Check(*list, std::string(ok)), 0) << ok;
  EXPECT_EQ(Check(*list, std::nullopt), 0);
  // Exactly as the browser spells it: case, port and path all count.
  for (const char* no : {"https://A.example", "https://a.example:443", "https://a.example/", "", "*"}) {
    EXPECT_EQ(Check(*list, std::string(no)), 403) << no;
  }
  UpgradeVerdict v;
  ASSERT_TRUE(list->Check(std::string("x\r\nforged"), &v, nullptr));
  EXPECT_EQ(v.reason, "origin not allowed: x\\r\\nforged");

  auto any = Gate(OriginPolicy::kAnyOrigin);
  EXPECT_EQ(Check(*any, std::string("https://evil.example")), 0);
  EXPECT_TRUE(questions_.empty());
}

TEST_F(GateTest, OneQuestionPerOriginThenStored) {
  auto gate = Gate(OriginPolicy::kAskUser);
  EXPECT_EQ(Check(*gate, std::nullopt), 0);  // not a browser: never asked about
  EXPECT_EQ(Check(*gate, std::string("https://a.example")), -1);
  EXPECT_EQ(Check(*gate, std::string("https://a.example")), -1);
  EXPECT_EQ(Check(*gate, std::string("https://b.example")), -1);
  ASSERT_EQ(questions_.size(), 2u);
  EXPECT_EQ(questions_[0].text, "https://a.example wants to control this computer's pointer and keyboard");

  questions_[0].done(UserAnswer::kAllow);
  ASSERT_EQ(verdicts_.size(), 2u);
  for (const UpgradeVerdict& v : verdicts_) EXPECT_EQ(v.status, 0);
  EXPECT_EQ(FileContent(), "https://a.example\n");
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Check(*gate, std::string("https://a.example")), 0);
  EXPECT_EQ(questions_.size(), 2u);

  questions_[1].done(UserAnswer::kAllow);
  EXPECT_EQ(FileContent(), "https://a.example\nhttps://b.example\n");
  // A new run trusts the file: nothing asked.
  auto later = Gate(OriginPolicy::kAskUser);
  EXPECT_EQ(Check(*later, std::string("https://b.example")), 0);

  // Deleting a line revokes that approval at the next handshake.
  std::string err;
  ASSERT_TRUE(ReplacePrivateFile(path_, "# mine\nhttps://b.example\n", &err)) << err;
  EXPECT_EQ(Check(*gate, std::string("https://a.example")), -1);
  EXPECT_EQ(questions_.size(), 3u);
  questions_[2].done(UserAnswer::kAllow);
  EXPECT_EQ(FileContent(), "# mine\nhttps://b.example\nhttps://a.example\n");
  const auto msgs = log_.Messages();
  EXPECT_EQ(std::count(msgs.begin(), msgs.end(), "Origin approved by the user: https://a.example"), 2);
}

TEST_F(GateTest, RefusedForTheRunWithoutAskingAgain) {
  const UserAnswer refusals[] = {UserAnswer::kDeny, UserAnswer::kClosed, UserAnswer::kTimeout};
  for (UserAnswer answer : refusals) {
    questions_.clear();
    verdicts_.clear();
    auto gate = Gate(OriginPolicy::kAskUser);
    EXPECT_EQ(Check(*gate, std::string("https://a.example")), -1);
    EXPECT_EQ(Check(*gate, std::string("https://a.example")), -1);
    questions_[0].done(answer);
    ASSERT_EQ(verdicts_.size(), 2u);
    for (const UpgradeVerdict& v : verdicts_) {
      EXPECT_EQ(v.status, 403);
      EXPECT_EQ(v.reason, "origin not approved by the user: https://a.example");
    }
    EXPECT_EQ(Check(*gate, std::string("https://a.example")), 403);
    EXPECT_EQ(questions_.size(), 1u);
  }
  EXPECT_EQ(FileContent(), "");
}

// "null" stands for every file and sandboxed frame: no question admits it,
// nor a line of the approvals file; only the allow-list does.
TEST_F(GateTest, NullIsNeverAsked) {
  std::string err;
  ASSERT_TRUE(AddApprovedOrigin(path_, "null", &err)) << err;
  auto gate = Gate(OriginPolicy::kAskUser);
  EXPECT_EQ(Check(*gate, std::string("null")), 403);
  EXPECT_TRUE(questions_.empty());
  EXPECT_EQ(Check(*Gate(OriginPolicy::kList, {"null"}), std::string("null")), 0);
}

TEST_F(GateTest, NoServiceRefusesWithOneWarningAndAsksAgainLater) {
  auto gate = Gate(OriginPolicy::kAskUser);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(Check(*gate, std::string("https://a.example")), -1);
    ASSERT_EQ(questions_.size(), static_cast<size_t>(i + 1));
    questions_.back().done(UserAnswer::kNoService);
    EXPECT_EQ(verdicts_.back().status, 403);
  }
  const auto msgs = log_.Messages();
  EXPECT_EQ(std::count(msgs.begin(), msgs.end(),
                       "WARNING: cannot ask the user about browser origins (no notification service); "
                       "set allowed_origins"),
            1);
  // Unaskable origins are refused without a question.
  EXPECT_EQ(Check(*gate, std::string("https://a.example\x01")), 403);
  EXPECT_EQ(questions_.size(), 2u);
}

TEST_F(GateTest, AnswerGivenWhileAskingAndApprovalThatCannotBeKept) {
  // An asker that answers at once (no bus), and no state directory: the
  // approval then holds for the run.
  auto gate = OriginGate::Create(OriginPolicy::kAskUser, {}, "",
                                 [](const std::string&, const std::string&, std::function<void(UserAnswer)> done) {
                                   done(UserAnswer::kAllow);
                                 });
  EXPECT_EQ(Check(*gate, std::string("https://a.example")), -1);
  ASSERT_EQ(verdicts_.size(), 1u);
  EXPECT_EQ(verdicts_[0].status, 0);
  EXPECT_EQ(Check(*gate, std::string("https://a.example")), 0);
  const auto msgs = log_.Messages();
  EXPECT_NE(std::find(msgs.begin(), msgs.end(),
                      "WARNING: cannot keep the approval of https://a.example after this run: no state directory "
                      "(neither XDG_STATE_HOME nor HOME is set)"),
            msgs.end());
}

TEST(ApprovedOrigins, PathAndLines) {
  auto env = [](const char* name) -> const char* { return std::string(name) == "HOME" ? "/h" : nullptr; };
  EXPECT_EQ(ApprovedOriginsPath(env), "/h/.local/state/orvanta/approved-origins");
  EXPECT_EQ(ParseApprovedOrigins(" https://a.example \r\n\n# note\nnull\nhttps://b.example"),
            (std::vector<std::string>{"https://a.example", "null", "https://b.example"}));
}

}  // namespace
}  // namespace orvanta
