#include "tools/xdotool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace orvanta::xdotool {
namespace {

TEST(Xdotool, EveryCommandLine) {
  struct Case {
    Args got;
    Args want;
  };
  const int64_t kMin = std::numeric_limits<int64_t>::min();
  const int64_t kMax = std::numeric_limits<int64_t>::max();
  const Case cases[] = {
      {GetMouseLocation(), {"getmouselocation"}},
      {MouseMove(960, 270), {"mousemove", "--screen", "0", "960", "270"}},
      {MouseMove(0, -1), {"mousemove", "--screen", "0", "0", "-1"}},
      {MouseMove(kMin, kMax), {"mousemove", "--screen", "0", "-9223372036854775808", "9223372036854775807"}},
      {MouseDown("1"), {"mousedown", "1"}},
      {MouseUp("3"), {"mouseup", "3"}},
      {WheelStep(true), {"click", "5"}},
      {WheelStep(false), {"click", "4"}},
      {WheelStep(true, 1), {"click", "5"}},
      {WheelStep(false, 30), {"click", "--repeat", "30", "--delay", "1", "4"}},
      {DoubleClick("2"), {"click", "--repeat", "2", "--delay", "50", "2"}},
      {KeyDown("ctrl+shift+a"), {"keydown", "ctrl+shift+a"}},
      {KeyUp("alt+super+Return"), {"keyup", "alt+super+Return"}},
      {TypeCharacter("\xC3\xA9"), {"type", "--clearmodifiers", "\xC3\xA9"}},
      {TypeCharacter("-"), {"type", "--clearmodifiers", "--", "-"}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, c.got);
}

TEST(Xdotool, TypeTextKeepsTheTextAsOneArgument) {
  using Runs = std::vector<Args>;
  EXPECT_EQ((Runs{{"type", "--clearmodifiers", "--delay", "10", "h\xC3\xA9llo\nworld"}}),
            TypeText("h\xC3\xA9llo\nworld"));
  EXPECT_EQ((Runs{{"type", "--clearmodifiers", "--delay", "10", ""}}), TypeText(""));
  // A leading "-" would be read as an option: "-1" types nothing and
  // "--file=/etc/hostname" types that file.
  EXPECT_EQ((Runs{{"type", "--clearmodifiers", "--delay", "10", "--", "-1"}}), TypeText("-1"));
  EXPECT_EQ((Runs{{"type", "--clearmodifiers", "--delay", "10", "--", "--file=/etc/hostname"}}),
            TypeText("--file=/etc/hostname"));
  EXPECT_EQ((Runs{{"type", "--clearmodifiers", "--delay", "10", "a-b"}}), TypeText("a-b"));
}

TEST(Xdotool, TypeTextUpToTheArgumentLimitIsOneRun) {
  std::string text(kMaxWholeText, 'a');
  auto runs = TypeText(text);
  ASSERT_EQ(1u, runs.size());
  EXPECT_EQ(text, runs[0].back());
}

// Joins the text arguments of the runs and checks each run's options.
std::string CheckPieces(const std::vector<Args>& runs) {
  std::string joined;
  for (const Args& run : runs) {
    const std::string& piece = run.back();
    EXPECT_LE(piece.size(), kMaxTextPiece);
    Args want{"type", "--clearmodifiers", "--delay", "10"};
    if (!piece.empty() && piece[0] == '-') want.emplace_back("--");
    want.push_back(piece);
    EXPECT_EQ(want, run);
    joined += piece;
  }
  return joined;
}

TEST(Xdotool, LongTextIsCutAtCharacterBoundaries) {
  // One byte past the limit: two full pieces.
  std::string ascii(kMaxWholeText + 1, 'x');
  auto runs = TypeText(ascii);
  ASSERT_EQ(2u, runs.size());
  EXPECT_EQ(kMaxTextPiece, runs[0].back().size());
  EXPECT_EQ(ascii, CheckPieces(runs));

  // Three-byte characters: 65,536 is not a multiple of 3, so the cut moves
  // back to the last character that fits whole.
  std::string euro;
  while (euro.size() < 300000) euro += "\xE2\x82\xAC";
  runs = TypeText(euro);
  ASSERT_EQ(5u, runs.size());
  EXPECT_EQ(65535u, runs[0].back().size());
  EXPECT_EQ(euro, CheckPieces(runs));

  // Four-byte characters after one ASCII byte, so every piece boundary falls
  // inside a character unless the cut respects it.
  std::string emoji = "a";
  while (emoji.size() < 200000) emoji += "\xF0\x9F\x98\x80";
  runs = TypeText(emoji);
  EXPECT_EQ(emoji, CheckPieces(runs));
  for (const Args& run : runs) {
    EXPECT_NE(0x80, static_cast<unsigned char>(run.back()[0]) & 0xC0) << "piece starts mid-character";
  }
}

TEST(Xdotool, LongTextPiecesThatBeginWithADashGetTheirOwnSeparator) {
  // The second piece begins with "-"; the first does too.
  std::string text = "-" + std::string(kMaxTextPiece - 1, 'a') + "-" + std::string(kMaxWholeText, 'b');
  auto runs = TypeText(text);
  ASSERT_EQ(3u, runs.size());
  EXPECT_EQ("--", runs[0][4]);
  EXPECT_EQ("--", runs[1][4]);
  EXPECT_EQ(6u, runs[1].size());
  EXPECT_EQ(5u, runs[2].size());
  EXPECT_EQ(text, CheckPieces(runs));
}

TEST(Xdotool, LongTextWithInvalidBytesIsCutAnywhere) {
  // Bytes that begin no character are characters of one byte each.
  std::string text(kMaxWholeText + 10, '\x80');
  auto runs = TypeText(text);
  ASSERT_EQ(3u, runs.size());
  EXPECT_EQ(kMaxTextPiece, runs[0].back().size());
  EXPECT_EQ(text, CheckPieces(runs));
}

}  // namespace
}  // namespace orvanta::xdotool
