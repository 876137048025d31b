// The kit's texts that need no terminal: code page 437 as Unicode and the
// message box's lines.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "setup/cp437.h"
#include "setup/tui.h"

namespace vmr::setup {
namespace {

TEST(CodePage437, TheUpperHalfAndTheControlGlyphs) {
  struct Case {
    std::uint8_t byte;
    char32_t shown;
  };
  const Case cases[] = {
      {'A', U'A'},        {'~', U'~'},        {16, U'\u25BA'},    {17, U'\u25C4'},    {24, U'\u2191'},
      {25, U'\u2193'},    {128, U'\u00C7'},   {129, U'\u00FC'},   {132, U'\u00E4'},   {142, U'\u00C4'},
      {148, U'\u00F6'},   {153, U'\u00D6'},   {154, U'\u00DC'},   {155, U'\u00A2'},   {156, U'\u00A3'},
      {158, U'\u20A7'},   {164, U'\u00F1'},   {171, U'\u00BD'},   {176, U'\u2591'},   {177, U'\u2592'},
      {178, U'\u2593'},   {179, U'\u2502'},   {191, U'\u2510'},   {192, U'\u2514'},   {196, U'\u2500'},
      {201, U'\u2554'},   {205, U'\u2550'},   {217, U'\u2518'},   {218, U'\u250C'},   {219, U'\u2588'},
      {224, U'\u03B1'},   {225, U'\u00DF'},   {227, U'\u03C0'},   {230, U'\u00B5'},   {248, U'\u00B0'},
      {250, U'\u00B7'},   {253, U'\u00B2'},   {254, U'\u25A0'},   {255, U'\u00A0'},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<std::uint32_t>(Cp437ToUnicode(c.byte)), static_cast<std::uint32_t>(c.shown))
        << static_cast<int>(c.byte);
  }
  // Every byte shows as a glyph of its own, and the text bytes above 127
  // are never taken for ASCII.
  std::set<char32_t> seen;
  for (int b = 0; b < 256; ++b) {
    const char32_t shown = Cp437ToUnicode(static_cast<std::uint8_t>(b));
    seen.insert(shown);
    if (b >= 32 && b < 127) {
      EXPECT_EQ(static_cast<std::uint32_t>(shown), static_cast<std::uint32_t>(b));
    }
    if (b >= 128) {
      EXPECT_GE(static_cast<std::uint32_t>(shown), 0xA0u) << b;
    }
  }
  EXPECT_EQ(seen.size(), 256u);
}

TEST(MessageBoxText, LinesOfAtMost36BrokenAtBlanks) {
  using Lines = std::vector<std::string>;
  EXPECT_EQ(tui::MessageBoxLines(""), Lines{});
  EXPECT_EQ(tui::MessageBoxLines("Cannot open IMPORT.LOG"), Lines{"Cannot open IMPORT.LOG"});
  const std::string full(36, 'x');
  EXPECT_EQ(tui::MessageBoxLines(full), Lines{full});
  // A blank just after 36 characters: the line is full, the blank goes.
  EXPECT_EQ(tui::MessageBoxLines(full + " y"), (Lines{full, "y"}));
  EXPECT_EQ(tui::MessageBoxLines("The Nodefile holds 200 Nodes, no more can be added."),
            (Lines{"The Nodefile holds 200 Nodes, no", "more can be added."}));
  // The break is at the last blank that fits; blanks inside the rest stay.
  EXPECT_EQ(tui::MessageBoxLines(std::string(30, 'a') + " bbbbbbb   cc"), (Lines{std::string(30, 'a'), "bbbbbbb   cc"}));
  // A word longer than a line is cut.
  EXPECT_EQ(tui::MessageBoxLines(std::string(40, 'z') + " end"), (Lines{std::string(36, 'z'), "zzzz end"}));
  // A path as the error boxes show it.
  EXPECT_EQ(tui::MessageBoxLines("Error reading /home/sysop/fido/VELMOR.CFG"),
            (Lines{"Error reading", "/home/sysop/fido/VELMOR.CFG"}));
}

}  // namespace
}  // namespace vmr::setup
