// NOTIFY, QUERY and FILEQUERY, and the filefix answer, against the small
// system of service_fixture.h: who gets a letter, what it lists, and the
// subject macros.
#include <gtest/gtest.h>

#include "services/areafix.h"
#include "services/filefix.h"
#include "service_fixture.h"

namespace vmr::testing {
namespace {

// No parse result is checked here, so a test must pass well-formed text. The case without a
// pattern doesn't come through here: it uses a default-constructed AddressPattern instead.
AddressPattern Pattern(const std::string& text) {
  AddressPattern p;
  std::size_t position = 1;
  ParsePattern(text, position, p);
  return p;
}

// Turns letters into lines such as "2:292/100 Joe Sysop", so that one comparison covers address,
// name, count and order. The order is that of the letters passed in, which Letters() sorts by
// message number.
std::vector<std::string> Recipients(const std::vector<Letter>& letters) {
  std::vector<std::string> out;
  for (const Letter& l : letters) {
    out.push_back(FormatAddress({l.header.destZone, l.header.destNet, l.header.destNode,
                                 l.header.destPoint}) +
                  " " + l.header.toName);
  }
  return out;
}

TEST_F(ServiceTest, NotifyReachesExactlyTheMatchingSystemsThatAskedForIt) {
  struct Case {
    const char* pattern;
    std::vector<std::string> recipients;
  };
  // 2:292/100 and 1:100/1 ask for notify, 2:292/200 does not.
  for (const Case& c : {Case{"2:*", {"2:292/100 Joe Sysop"}},
                        Case{"", {"2:292/100 Joe Sysop", "1:100/1 Far Away"}},
                        Case{"1:100/1", {"1:100/1 Far Away"}},
                        Case{"2:292/200", {}},
                        Case{"3:*", {}}}) {
    // All cases share one fixture and so one netmail folder. Without emptying it, the letters of
    // an earlier case would be counted again in the next.
    for (const FileInfo& f : host.findFiles(config.netmailDir, "*.MSG")) {
      ASSERT_EQ(0, host.removeFile(config.netmailDir + f.name));
    }
    AddressPattern target;
    // The empty text leaves the pattern default-constructed, and the expected list shows that this
    // selects both systems that want notify.
    if (*c.pattern != '\0') target = Pattern(c.pattern);
    ServiceRun run = Run();
    // The notifier returns 0 even when nobody qualifies, as in the cases 2:292/200 and 3:*, where
    // no letter is expected.
    ASSERT_EQ(0, AreafixNotifier(run, target));
    EXPECT_EQ(Recipients(Letters()), c.recipients) << c.pattern;
  }
}

// The pattern matches all three systems, but Ann doesn't ask for notify, so two letters remain.
// Joe's comes first because his record is first in the node file.
TEST_F(ServiceTest, NotifyListsTheLinkedAreasUnderTheFilledSubject) {
  ServiceRun run = Run();
  ASSERT_EQ(0, AreafixNotifier(run, Pattern("*")));
  const std::vector<Letter> letters = Letters();
  ASSERT_EQ(letters.size(), 2u);
  const Letter& joe = letters[0];
  EXPECT_EQ(joe.header.subject, "Active areas on 2:292/854");
  EXPECT_EQ(joe.header.fromName, "AREAFIX");
  EXPECT_TRUE(Contains(joe.text, "  OTHER.ECHO\r"));
  // FIDO.SYSOP is open to Joe but he isn't linked to it. A notify letter lists links, not what
  // could be linked.
  EXPECT_FALSE(Contains(joe.text, "FIDO.SYSOP"));
  // The zone 1 system is written to from our zone 1 address, with INTL.
  const Letter& far = letters[1];
  EXPECT_EQ(far.header.subject, "Active areas on 1:100/854");
  EXPECT_EQ(far.header.origZone, 1);
  EXPECT_EQ(far.header.origNet, 100);
  EXPECT_TRUE(Contains(far.text, "  FIDO.CHAT\r"));
  // The bytes of the stored letter: the header holds net and node only
  // (destination 100/1 at 174 and 166, origin 100/854 at 172 and 168), the
  // text after the 190 bytes of the header carries the zones in its INTL
  // line. The letter in our own zone has none.
  const std::string farFile =
      dir.readFile("netmail/" + std::to_string(far.number) + ".MSG");
  // The fixed offsets and substr(190) below need a file longer than the header, so a short file
  // has to stop the test here.
  ASSERT_GT(farFile.size(), 190u);
  // Reads a word stored low byte first: 854 is 0x0356, stored as 56 03, and comes back as 0x56 |
  // 0x03 << 8. The cast to uint8_t keeps a byte of 0x80 or more from being sign-extended into the
  // upper bits.
  auto word = [&farFile](std::size_t at) {
    return static_cast<unsigned>(static_cast<std::uint8_t>(farFile[at])) |
           static_cast<unsigned>(static_cast<std::uint8_t>(farFile[at + 1])) << 8;
  };
  EXPECT_EQ(word(174), 100u);
  EXPECT_EQ(word(166), 1u);
  EXPECT_EQ(word(172), 100u);
  EXPECT_EQ(word(168), 854u);
  // The destination stands before the origin in the INTL line.
  EXPECT_TRUE(Contains(farFile.substr(190), "\x01INTL 1:100/1 1:100/854\r")) << farFile.substr(190);
  const std::string joeFile =
      dir.readFile("netmail/" + std::to_string(joe.number) + ".MSG");
  EXPECT_FALSE(Contains(joeFile, "INTL")) << joeFile.substr(190);
  EXPECT_TRUE(Contains(Log(), "Areafix notify sent to 2:292/100 (1 areas)"));
  // The fixture's result starts at 0 and is handed to the run, so this bit was set by the
  // notifier.
  EXPECT_NE(result & 8, 0);
}

// Unlike notify, the query doesn't look at the notify wish: Ann gets a letter too. A star marks an
// area already linked, two blanks one that may still be linked.
TEST_F(ServiceTest, QueryListsWhatEachSystemMayLink) {
  ServiceRun run = Run();
  ASSERT_EQ(0, AreafixQueryService(run, Pattern("2:292/*")));
  const std::vector<Letter> letters = Letters();
  ASSERT_EQ(Recipients(letters),
            (std::vector<std::string>{"2:292/100 Joe Sysop", "2:292/200 Ann Other"}));
  EXPECT_EQ(letters[0].header.subject, "Areas available to 2:292/100  on  2:292/854");
  const std::string& joe = letters[0].text;
  EXPECT_TRUE(Contains(joe, "* OTHER.ECHO\r"));
  EXPECT_TRUE(Contains(joe, "  CONF.ONE\r"));
  EXPECT_TRUE(Contains(joe, "  FIDO.SYSOP\r"));
  // Each of the three areas is withheld for its own reason: FIDO.ADMIN needs security 100 and Joe
  // has access 10, FIDO.TECH is in conference 2 while he is in 1, and LOCAL.NEWS isn't echomail.
  EXPECT_FALSE(Contains(joe, "FIDO.ADMIN"));
  EXPECT_FALSE(Contains(joe, "FIDO.TECH"));
  EXPECT_FALSE(Contains(joe, "LOCAL.NEWS"));
  // Ann has access 0 and no conference.
  const std::string& ann = letters[1].text;
  EXPECT_TRUE(Contains(ann, "* FIDO.SYSOP\r"));
  EXPECT_FALSE(Contains(ann, "CONF.ONE"));
}

TEST(SubjectMacros, EachMacro) {
  // The facts are, in order, what &A, &N, &S or &Y, and &Z insert. Our address has point 1 here to
  // show that a point is printed when it isn't 0.
  SubjectFacts facts{{2, 292, 100, 0}, "Joe Sysop", {2, 292, 854, 1}, "FIDO.SYSOP"};
  DateTime now;
  now.year = 2026;
  now.month = 12;
  now.day = 6;
  now.hour = 9;
  now.minute = 5;
  struct Case {
    const char* in;
    const char* out;
  };
  // The last case holds the escapes: && gives a single &, an unknown macro such as &Q stays as
  // written, and so does a lone & at the end.
  for (const Case& c : {Case{"Areas available to &A  on  &S", "Areas available to 2:292/100  on  2:292/854.1"},
                        Case{"Active areas on &Y", "Active areas on 2:292/854.1"},
                        Case{"New Area  &Z  received from &N on &A",
                             "New Area  FIDO.SYSOP  received from Joe Sysop on 2:292/100"},
                        Case{"&d &t &a", "06 Dec 26 09:05 2:292/100"},
                        Case{"R&&D &Q &", "R&D &Q &"}}) {
    EXPECT_EQ(FillSubjectMacros(c.in, facts, now), c.out) << c.in;
  }
  // With the address filled in, 70 characters plus the nine of 2:292/100 would make 79. The
  // expected length is 72.
  EXPECT_EQ(FillSubjectMacros(std::string(70, 'x') + "&A", facts, now).size(), 72u);
}

TEST_F(ServiceTest, FilefixRequestIsAnsweredHonestly) {
  // This must be set before the ServiceLog below is built from it.
  config.filefixLogFile = dir.path("FILEFIX.LOG");
  PackedMessage request = Request(kJoe, "secret", "FILEFIX");
  ServiceRun run = Run();
  ServiceLog serviceLog(run, config.filefixLogFile);
  ASSERT_EQ(0, AnswerFilefixRequest(run, serviceLog, request));
  const std::vector<Letter> letters = Letters();
  ASSERT_EQ(letters.size(), 1u);
  EXPECT_EQ(letters[0].header.fromName, "FILEFIX");
  EXPECT_EQ(letters[0].header.toName, "Joe Sysop");
  EXPECT_EQ(letters[0].header.subject, "Filefix answer");
  EXPECT_TRUE(Contains(letters[0].text, "No file areas are available on 2:292/854"));
  EXPECT_TRUE(Contains(letters[0].text, "nothing has been changed"));
  EXPECT_TRUE(Contains(dir.readFile("FILEFIX.LOG"),
                       "Filefix request from 2:292/100: no file areas are served here"));
  // The request carries the password in lower case and the node record in upper case. Upper() lets
  // one search find either form.
  EXPECT_FALSE(Contains(Upper(dir.readFile("FILEFIX.LOG")), "SECRET"));
  // The node file is not touched.
  EXPECT_EQ(LinkedOnDisk(0), std::vector<int>{kOther});
}

TEST_F(ServiceTest, FileQueryWritesToEveryMatchingSystem) {
  ServiceRun run = Run();
  ASSERT_EQ(0, FilefixQueryService(run, Pattern("2:*")));
  const std::vector<Letter> letters = Letters();
  ASSERT_EQ(Recipients(letters),
            (std::vector<std::string>{"2:292/100 Joe Sysop", "2:292/200 Ann Other"}));
  EXPECT_EQ(letters[0].header.subject, "File areas availabel on 2:292/854");
  EXPECT_TRUE(Contains(letters[0].text, "No file areas are available"));
  EXPECT_TRUE(Contains(Log(), "Filefix query sent to 2:292/200"));
}

TEST_F(ServiceTest, NotifyGoesOnPastASystemWhoseLetterFails) {
  host.failWriteNumber(1);  // the first letter's write fails
  ServiceRun run = Run();
  // The failure is reported in the return value although the remaining letter was still written.
  EXPECT_NE(0, AreafixNotifier(run, Pattern("*")));
  EXPECT_EQ(Recipients(Letters()), std::vector<std::string>{"1:100/1 Far Away"});
  EXPECT_TRUE(Contains(Log(), "Areafix notify to 2:292/100 could not be written"));
}

}  // namespace
}  // namespace vmr::testing
