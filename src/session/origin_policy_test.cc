#include "session/origin_policy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace orvanta {
namespace {

TEST(OriginPolicy, OfList) {
  using List = std::optional<std::vector<std::string>>;
  EXPECT_EQ(PolicyOfList(std::nullopt), OriginPolicy::kAskUser);
  EXPECT_EQ(PolicyOfList(std::vector<std::string>{}), OriginPolicy::kAskUser);  // "--allowed-origins=" lists nothing
  EXPECT_EQ(PolicyOfList(List{{"https://a.example", "null"}}), OriginPolicy::kList);
  EXPECT_EQ(PolicyOfList(List{{"*"}}), OriginPolicy::kAnyOrigin);
  EXPECT_EQ(PolicyOfList(List{{"https://a.example", "*"}}), OriginPolicy::kAnyOrigin);
}

// Every policy against every kind of handshake: what happens at once, and
// for a question, what each answer leads to.
TEST(OriginPolicy, Table) {
  enum Kind { kNoOrigin, kApproved, kNew, kNull, kRefusedEarlier, kNotListed, kUnaskable };
  const OriginPolicy policies[] = {OriginPolicy::kList, OriginPolicy::kAnyOrigin, OriginPolicy::kAskUser};
  struct Row {
    Kind kind;
    const char* name;
    OriginStep list, any, ask;
  };
  const OriginStep serve = OriginStep::kServe, not_listed = OriginStep::kRefuseNotListed,
                   not_approved = OriginStep::kRefuseNotApproved, ask = OriginStep::kAsk;
  const Row rows[] = {
      {kNoOrigin, "no Origin", serve, serve, serve},
      // Under a list, "approved" and "null" mean listed: the list alone counts.
      {kApproved, "approved or listed", serve, serve, serve},
      {kNew, "new origin", not_listed, serve, ask},
      {kNull, "null, not yet approved", not_listed, serve, ask},
      {kRefusedEarlier, "refused earlier", not_listed, serve, not_approved},
      {kNotListed, "stored, but not on the list", not_listed, serve, serve},
      {kUnaskable, "control characters", not_listed, serve, not_approved},
  };
  for (const Row& row : rows) {
    const OriginStep want[] = {row.list, row.any, row.ask};
    for (int p = 0; p < 3; ++p) {
      OriginFacts f;
      f.policy = policies[p];
      f.hasOrigin = row.kind != kNoOrigin;
      f.listed = row.kind == kApproved;
      f.approved = row.kind == kApproved || row.kind == kNotListed;
      f.refused = row.kind == kRefusedEarlier;
      f.askable = row.kind != kUnaskable;
      EXPECT_EQ(DecideOrigin(f), want[p]) << row.name << ", policy " << p;
    }
  }
}

TEST(OriginPolicy, Answers) {
  struct Case {
    UserAnswer answer;
    const char* origin;
    bool serve, store, approveForRun, refuseForRun, warn;
  };
  const Case cases[] = {
      {UserAnswer::kAllow, "https://a.example", true, true, false, false, false},
      {UserAnswer::kAllow, "null", true, false, true, false, false},  // never stored
      {UserAnswer::kDeny, "https://a.example", false, false, false, true, false},
      {UserAnswer::kClosed, "https://a.example", false, false, false, true, false},
      {UserAnswer::kTimeout, "null", false, false, false, true, false},
      // Nobody said no: not remembered, and a later service may ask.
      {UserAnswer::kNoService, "https://a.example", false, false, false, false, true},
  };
  for (const Case& c : cases) {
    const AnswerOutcome o = OutcomeOfAnswer(c.answer, c.origin);
    const std::string what = std::to_string(static_cast<int>(c.answer)) + " " + c.origin;
    EXPECT_EQ(o.serve, c.serve) << what;
    EXPECT_EQ(o.store, c.store) << what;
    EXPECT_EQ(o.approveForRun, c.approveForRun) << what;
    EXPECT_EQ(o.refuseForRun, c.refuseForRun) << what;
    EXPECT_EQ(o.warnNoService, c.warn) << what;
  }
}

TEST(OriginPolicy, QuestionAndAskableOrigins) {
  EXPECT_EQ(ConsentQuestion("https://remote.example.com"),
            "https://remote.example.com wants to control this computer's pointer and keyboard");
  EXPECT_EQ(ConsentQuestion("null"),
            "A page opened from a file or a sandboxed frame wants to control this computer's pointer and keyboard");
  EXPECT_TRUE(IsAskableOrigin("http://localhost:8080"));
  EXPECT_FALSE(IsAskableOrigin("null"));
  EXPECT_TRUE(IsAskableOrigin(std::string(kLongestAskableOrigin, 'a')));
  EXPECT_FALSE(IsAskableOrigin(std::string(kLongestAskableOrigin + 1, 'a')));
  EXPECT_FALSE(IsAskableOrigin(""));
  EXPECT_FALSE(IsAskableOrigin("https://a.example\tb"));
  EXPECT_FALSE(IsAskableOrigin("https://a\x7f"));
}

}  // namespace
}  // namespace orvanta
