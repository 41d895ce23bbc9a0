/*
 * Checks the origin rules as plain function calls: facts or an answer go in, a decision or a text
 * comes out, with no socket, dialog or file involved. Tables drive the larger cases: one crosses
 * the kinds of handshake with the policies through DecideOrigin, another sends the user's answers
 * through OutcomeOfAnswer. The remaining cases pin exact wording, byte limits and which origins
 * may be put to the user. The row's name or label goes into the failure message, so a broken row
 * can be told from its neighbours.
 */
#include "session/origin_policy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace orvanta {
namespace {

TEST(OriginPolicy, OfList) {
  using List = std::optional<std::vector<std::string>>;
  // No list and an empty list both lead to asking. The empty one is spelled out as a vector
  // because bare braces would make an empty optional and repeat this case.
  EXPECT_EQ(PolicyOfList(std::nullopt), OriginPolicy::kAskUser);
  EXPECT_EQ(PolicyOfList(std::vector<std::string>{}), OriginPolicy::kAskUser);  // "--allowed-origins=" lists nothing
  EXPECT_EQ(PolicyOfList(List{{"https://a.example", "null"}}), OriginPolicy::kList);
  EXPECT_EQ(PolicyOfList(List{{"*"}}), OriginPolicy::kAnyOrigin);
  // A star counts wherever it stands, even behind an ordinary origin.
  EXPECT_EQ(PolicyOfList(List{{"https://a.example", "*"}}), OriginPolicy::kAnyOrigin);
}

// Every policy against every kind of handshake: what happens at once.
TEST(OriginPolicy, Table) {
  enum Kind {
    kNoOrigin,
    kApproved,
    kNew,
    kDenied,
    kNotListed,
    kUnaskable,
    kOpen,
    kOpenFull,
    kResting,
    kSlotsFull,
    kRestingWhileOpen,
  };
  // Same order as the list, any and ask columns of Row and as `want` below: the index p pairs
  // them, and p == 2 stands for kAskUser in the refusal check.
  const OriginPolicy policies[] = {OriginPolicy::kList, OriginPolicy::kAnyOrigin, OriginPolicy::kAskUser};
  struct Row {
    Kind kind;
    const char* name;
    OriginStep list, any, ask;
    // Rows that kAskUser does not refuse leave the default, which then plays no part; a row that
    // it refuses for another reason has to name it.
    Refusal why = Refusal::kNotListed;  // of the refusal under kAskUser
  };
  const OriginStep serve = OriginStep::kServe, refuse = OriginStep::kRefuse, ask = OriginStep::kAsk,
                   join = OriginStep::kJoin;
  const Row rows[] = {
      {kNoOrigin, "no Origin", serve, serve, serve},
      // Under a list, "approved" means listed: the list alone counts.
      {kApproved, "approved or listed", serve, serve, serve},
      {kNew, "new origin", refuse, serve, ask},
      {kDenied, "denied earlier", refuse, serve, refuse, Refusal::kDenied},
      {kNotListed, "stored, but not on the list", refuse, serve, serve},
      {kUnaskable, "control characters", refuse, serve, refuse, Refusal::kUnaskable},
      {kOpen, "its question is open", refuse, serve, join},
      {kOpenFull, "its question holds all it may", refuse, serve, refuse, Refusal::kTooManyWaiting},
      {kResting, "dismissed too often", refuse, serve, refuse, Refusal::kResting},
      {kSlotsFull, "as many questions open as may be", refuse, serve, refuse, Refusal::kTooManyQuestions},
      // A question opened just before the rest began still takes its own.
      {kRestingWhileOpen, "resting, its question open", refuse, serve, join},
  };
  for (const Row& row : rows) {
    const OriginStep want[] = {row.list, row.any, row.ask};
    for (int p = 0; p < 3; ++p) {
      OriginFacts f;
      f.policy = policies[p];
      f.hasOrigin = row.kind != kNoOrigin;
      // kApproved sets both flags, kNotListed only the stored approval. The pair shows that a list
      // ignores what was stored: kNotListed is refused under kList yet served under kAskUser.
      f.listed = row.kind == kApproved;
      f.approved = row.kind == kApproved || row.kind == kNotListed;
      f.denied = row.kind == kDenied;
      f.askable = row.kind != kUnaskable;
      // kOpenFull and kRestingWhileOpen are open questions too, each with one further fact
      // changed. An open question with room is joined even while the origin rests; without room
      // the connection is refused.
      f.questionOpen = row.kind == kOpen || row.kind == kOpenFull || row.kind == kRestingWhileOpen;
      f.roomToWait = row.kind != kOpenFull;
      f.resting = row.kind == kResting || row.kind == kRestingWhileOpen;
      // Stays true for kOpenFull, so that refusal has to come from the question's own limit and
      // not from the number of questions.
      f.questionSlotFree = row.kind != kSlotsFull;
      const OriginDecision d = DecideOrigin(f);
      EXPECT_EQ(d.step, want[p]) << row.name << ", policy " << p;
      if (d.step == OriginStep::kRefuse) {
        // Under a list the reason is kNotListed whatever else holds: the kDenied row expects
        // kNotListed for p == 0 and kDenied for p == 2.
        EXPECT_EQ(d.refusal, p == 2 ? row.why : Refusal::kNotListed) << row.name << ", policy " << p;
      }
    }
  }
}

TEST(OriginPolicy, Answers) {
  struct Case {
    ConsentAnswer answer;
    const char* origin;
    // The rows below are positional and these are all bool, so a flag added or moved here must
    // change place in each row as well, or the wrong outcome is compared without a compile error.
    bool serve, store, approveForRun, refuseForRun, dismissal, warn;
    // Compared only when `serve` is false; the kAllow rows carry a value just to fill the field.
    Refusal why;
  };
  // An allowed https origin is stored, while an allowed "null" is approved for this run alone.
  // kClosed counts as a dismissal and kTimeout does not, so a question that runs out adds nothing
  // to that count.
  const Case cases[] = {
      {ConsentAnswer::kAllow, "https://a.example", true, true, false, false, false, false, Refusal::kDenied},
      {ConsentAnswer::kAllow, "null", true, false, true, false, false, false, Refusal::kDenied},  // never stored
      {ConsentAnswer::kDeny, "https://a.example", false, false, false, true, false, false, Refusal::kDenied},
      // A dismissal or a timeout refuses only the connections that waited.
      {ConsentAnswer::kClosed, "https://a.example", false, false, false, false, true, false, Refusal::kDismissed},
      {ConsentAnswer::kTimeout, "null", false, false, false, false, false, false, Refusal::kNoAnswer},
      // Nobody said no: not remembered, and a later service may ask.
      {ConsentAnswer::kNoService, "https://a.example", false, false, false, false, false, true, Refusal::kNoService},
  };
  for (const Case& c : cases) {
    const AnswerOutcome o = OutcomeOfAnswer(c.answer, c.origin);
    const std::string what = std::to_string(static_cast<int>(c.answer)) + " " + c.origin;
    EXPECT_EQ(o.serve, c.serve) << what;
    EXPECT_EQ(o.store, c.store) << what;
    EXPECT_EQ(o.approveForRun, c.approveForRun) << what;
    EXPECT_EQ(o.refuseForRun, c.refuseForRun) << what;
    EXPECT_EQ(o.countDismissal, c.dismissal) << what;
    EXPECT_EQ(o.warnNoService, c.warn) << what;
    if (!c.serve) {
      EXPECT_EQ(o.refusal, c.why) << what;
    }
  }
}

TEST(OriginPolicy, RefusalWords) {
  // Filled once for the whole table: kNoAnswer shows the 60 and kResting the time, while the other
  // rows expect text with neither.
  RefusalDetails details;
  details.answerSeconds = 60;
  details.restUntil = "14:05:09";
  const std::pair<Refusal, const char*> cases[] = {
      {Refusal::kDenied, "denied"},
      {Refusal::kDismissed, "dismissed"},
      {Refusal::kNoAnswer, "no answer in 60 s"},
      {Refusal::kNoService, "no notification service"},
      {Refusal::kTooManyQuestions, "too many questions"},
      {Refusal::kResting, "not asked again until 14:05:09"},
  };
  for (const auto& [refusal, why] : cases) {
    // Both texts carry the same words for the reason; the log line adds the origin, the close
    // reason leaves it out.
    EXPECT_EQ(RefusalLogText(refusal, "https://a.example", details),
              std::string("origin not approved by the user: https://a.example (") + why + ")");
    EXPECT_EQ(RefusalCloseReason(refusal, details), std::string("not approved on the desktop: ") + why);
  }
  // kNotListed has a log wording of its own. CR and LF in the origin come out as visible escapes,
  // so an origin cannot start a new log line.
  EXPECT_EQ(RefusalLogText(Refusal::kNotListed, "x\r\n", details), "origin not allowed: x\\r\\n");
  // A close frame's reason fits in 123 bytes, cut between characters.
  // (51 bytes of words, 71 more, then a two-byte character across the limit.)
  details.restUntil = std::string(71, 'a') + "\u00e9\u00e9";
  EXPECT_EQ(RefusalCloseReason(Refusal::kResting, details).size(), 122u);
}

TEST(OriginPolicy, QuestionText) {
  ConsentQuestion q = QuestionAbout("https://remote.example.com");
  EXPECT_EQ(q.summary, "Remote control request from remote.example.com");
  EXPECT_EQ(q.body, "https://remote.example.com wants to control this computer's pointer and keyboard");
  EXPECT_EQ(q.allowLabel, "Allow");
  EXPECT_EQ(q.denyLabel, "Deny");
  // "null" names no site, so the body describes the page instead.
  EXPECT_EQ(QuestionAbout("null").body,
            "A page opened from a file or a sandboxed frame wants to control this computer's pointer and keyboard");

  // A long host that begins like another site's: its end, the site that
  // really asks, always shows.
  const std::string host = "remote.example.com.secure-session-" + std::string(120, 'x') + "-token.attacker.example";
  q = QuestionAbout("https://" + host + ":8443");
  // The host keeps 16 bytes of its start and 40 of its end around the ellipsis. The port is
  // missing here and appears only in the body.
  EXPECT_EQ(q.summary, "Remote control request from remote.example.c\u2026xxxxxxxxxxxxxxxxx-token.attacker.example");
  EXPECT_EQ(q.body.substr(0, 40), "https://remote.example.com.secure-sessio");
  EXPECT_NE(q.body.find("\u2026xxx"), std::string::npos);
  EXPECT_NE(q.body.find("-token.attacker.example:8443 wants to control"), std::string::npos) << q.body;
  // Markup stays text here: whoever shows the body escapes it.
  EXPECT_EQ(QuestionAbout("https://<b>a</b>&x").body.substr(0, 18), "https://<b>a</b>&x");

  EXPECT_EQ(OriginHost("http://localhost:8080"), "localhost");
  // The colons inside the brackets belong to the address; only the one after them starts the port.
  EXPECT_EQ(OriginHost("http://[::1]:8080"), "[::1]");
  EXPECT_EQ(OriginHost("https://a.example"), "a.example");
  // Without a scheme there is nothing to strip, and the text comes back whole.
  EXPECT_EQ(OriginHost("odd"), "odd");
  // Seven bytes are just what 2 + 2 and the three-byte ellipsis would take, so a cut would gain
  // nothing.
  EXPECT_EQ(ShortenMiddle("abcdefg", 2, 2), "abcdefg");
  EXPECT_EQ(ShortenMiddle("abcdefghijkl", 2, 2), "ab\u2026kl");
  // A character cut in two is dropped whole, on either side.
  EXPECT_EQ(ShortenMiddle("a\u00e9bcdefghij\u00e9k", 2, 2), "a\u2026k");
  // With 3 bytes a side the cuts fall on character boundaries, and both two-byte characters
  // survive.
  EXPECT_EQ(ShortenMiddle("a\u00e9bcdefghij\u00e9k", 3, 3), "a\u00e9\u2026\u00e9k");
}

TEST(OriginPolicy, AskableOrigins) {
  EXPECT_TRUE(IsAskableOrigin("http://localhost:8080"));
  EXPECT_FALSE(IsAskableOrigin("null"));
  // The limit is inclusive: exactly kLongestAskableOrigin bytes pass, one more fails.
  EXPECT_TRUE(IsAskableOrigin(std::string(kLongestAskableOrigin, 'a')));
  EXPECT_FALSE(IsAskableOrigin(std::string(kLongestAskableOrigin + 1, 'a')));
  EXPECT_FALSE(IsAskableOrigin(""));
  // A tab in the middle is refused, and so is the DEL byte 0x7f, although it lies above the other
  // ASCII control characters.
  EXPECT_FALSE(IsAskableOrigin("https://a.example\tb"));
  EXPECT_FALSE(IsAskableOrigin("https://a\x7f"));
  // Lines of the approvals file that would read as a comment or as another origin.
  EXPECT_FALSE(IsAskableOrigin("#https://a.example"));
  EXPECT_FALSE(IsAskableOrigin(" https://a.example"));
  EXPECT_FALSE(IsAskableOrigin("https://a.example "));
}

}  // namespace
}  // namespace orvanta
