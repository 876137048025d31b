// The areafix service against a small system: each request is checked in
// the bytes of NODE.VMR, in the run's area links, in the answer netmail
// and in the log.
#include <gtest/gtest.h>

#include <cstring>

#include "services/areafix.h"
#include "service_fixture.h"

namespace vmr::testing {
namespace {

// Sends whole requests through AnswerAreafixRequest and compares what they leave behind with what
// was asked. A case builds a request with Request and its body with Text, makes a ServiceRun and a
// ServiceLog, and then asks for the answer. Settings in config are changed before those two
// objects are made. The fixture's nodes and areas hold the links of the running system while
// NODE.VMR holds those on disk, so both sides are looked at. The table takes requests that end in
// a single letter. The separate tests take byte positions, several requests in one run, failing
// writes, split answers, robots, logs, help texts and points.
struct RequestCase {
  const char* name;
  NetAddress from;
  // The password comes first, and switches may follow it after a space, as in "secret -L". An
  // empty subject stands for a request without a password.
  const char* subject;
  const char* text;
  // Compared as a sequence, so the areas must stand in the order the fixture reports them: kSysop
  // and kChat before kOther, kConfOne behind it.
  std::vector<int> linkedAfter;                 // record 0 (2:292/100) on disk and in memory
  std::vector<std::string> answerHas;           // every one in the answer's text
  std::vector<std::string> answerHasNot;
  std::vector<std::string> logHas;
  std::vector<std::string> logHasNot = {};  // none of these in the log
};

// GoogleTest builds a new fixture object for each row, so links made by one row are not there for
// the next one.
class AreafixTableTest : public ServiceTest, public ::testing::WithParamInterface<RequestCase> {};

// Runs one row from request to answer. The node file is read before the request, because the later
// comparisons need its untouched image.
TEST_P(AreafixTableTest, Request) {
  const RequestCase& c = GetParam();
  const std::string nodeBefore = dir.readFile("NODE.VMR");
  PackedMessage request = Request(c.from, c.subject);
  MessageText text = Text(c.text, request);
  ServiceRun run = Run();
  ServiceLog serviceLog(run, config.areafixLogFile);
  // A refusal also gives 0: a wrong password or an unknown system is answered with a letter and is
  // no failure of the service.
  ASSERT_EQ(0, AnswerAreafixRequest(run, serviceLog, request, text));

  EXPECT_EQ(LinkedOnDisk(0), c.linkedAfter);
  EXPECT_EQ(LinkedInMemory(0), c.linkedAfter);
  // Rows whose links end as they began must leave the file alone. %PWD is excepted because it
  // rewrites the password while the links stay {kOther}. A new row with another command that
  // changes the record, such as %PASSIVE, would need the same exception or a test of its own.
  if (c.linkedAfter == std::vector<int>{kOther} && !Contains(c.text, "%PWD")) {
    // Nothing asked for a change: the file is byte for byte as it was.
    EXPECT_EQ(dir.readFile("NODE.VMR"), nodeBefore);
  }
  // The other systems' records never change.
  EXPECT_EQ(dir.readFile("NODE.VMR").substr(kNodeRecordSize), nodeBefore.substr(kNodeRecordSize));

  const std::vector<Letter> letters = Letters();
  // This stops the test before letters[0] is used on an empty list. It also means that a row's
  // answer must fit into one message.
  ASSERT_EQ(letters.size(), 1u);
  const Letter& answer = letters[0];
  EXPECT_EQ(answer.header.toName, "Joe Sysop");
  EXPECT_EQ(answer.header.fromName, "AREAFIX");
  EXPECT_EQ(answer.header.subject, "Areafix answer");
  // The answer goes to the address the request came from, even when that system is not in the node
  // file: the UnknownSystem row expects its refusal at 2:292/999.
  EXPECT_EQ(answer.header.destNet, c.from.net);
  EXPECT_EQ(answer.header.destNode, c.from.node);
  EXPECT_EQ(answer.header.origNode, kOurs.node);
  EXPECT_NE(answer.header.attribute & fts_attr::kLocal, 0);
  EXPECT_NE(result & 8, 0);
  for (const std::string& s : c.answerHas) EXPECT_TRUE(Contains(answer.text, s)) << s << "\n" << answer.text;
  for (const std::string& s : c.answerHasNot) EXPECT_FALSE(Contains(answer.text, s)) << s << "\n" << answer.text;
  const std::string logText = Log();
  for (const std::string& s : c.logHas) EXPECT_TRUE(Contains(logText, s)) << s << "\n" << logText;
  for (const std::string& s : c.logHasNot) EXPECT_FALSE(Contains(logText, s)) << s << "\n" << logText;
  // The password travels in the request's subject only.
  for (const char* secret : {"SECRET", "NEWPASS"}) {
    // The text is raised to upper case first, so a password echoed as "secret" or "Secret" is
    // found as well.
    EXPECT_FALSE(Contains(Upper(answer.text), secret)) << answer.text;
    EXPECT_FALSE(Contains(Upper(answer.header.subject), secret));
    EXPECT_FALSE(Contains(Upper(logText), secret)) << logText;
  }
}

const std::vector<RequestCase> kRequests = {
    {"Link", kJoe, "secret", "+FIDO.SYSOP\r", {kSysop, kOther},
     {"+FIDO.SYSOP", "linked"}, {"not allowed"},
     {"Areafix request from 2:292/100 (Joe Sysop)", "Areafix 2:292/100: +FIDO.SYSOP linked"}},
    {"BareTagLinksInAnyCase", kJoe, "Secret", "fido.chat\r", {kChat, kOther},
     {"fido.chat", "linked"}, {}, {"fido.chat linked"}},
    {"Unlink", kJoe, "SECRET", "-OTHER.ECHO\r", {}, {"-OTHER.ECHO", "unlinked"}, {},
     {"unlinked", "Areafix 2:292/100: -OTHER.ECHO unlinked\n"}},
    {"WildcardLinksOnlyWhatItMay", kJoe, "secret", "+FIDO.*\r", {kSysop, kChat, kOther},
     {"2 areas linked", "FIDO.SYSOP", "FIDO.CHAT"}, {"FIDO.ADMIN", "FIDO.TECH"},
     {"2 areas linked", "Areafix 2:292/100: +FIDO.* 2 areas linked\n"}, {"FIDO.ADMIN", "FIDO.TECH"}},
    {"WildcardUnlinksAll", kJoe, "secret", "-*\r", {}, {"1 areas unlinked", "OTHER.ECHO"}, {},
     {"Areafix 2:292/100: -* 1 areas unlinked\n"}},
    {"UnknownArea", kJoe, "secret", "+NO.SUCH\r", {kOther}, {"+NO.SUCH", "no such area"}, {},
     {"no such area", "Areafix 2:292/100: +NO.SUCH no such area\n"}},
    {"LocalAreaIsNoEcho", kJoe, "secret", "+LOCAL.NEWS\r", {kOther}, {"no such area"}, {},
     {"Areafix 2:292/100: +LOCAL.NEWS no such area\n"}},
    {"NoRightByAccess", kJoe, "secret", "+FIDO.ADMIN\r", {kOther}, {"not allowed"}, {},
     {"not allowed", "Areafix 2:292/100: +FIDO.ADMIN not allowed\n"}},
    {"NoRightByConference", kJoe, "secret", "+FIDO.TECH\r", {kOther}, {"not allowed"}, {},
     {"Areafix 2:292/100: +FIDO.TECH not allowed\n"}},
    {"ConferenceTakenPart", kJoe, "secret", "+CONF.ONE\r", {kOther, kConfOne}, {"linked"}, {"not allowed"},
     {"Areafix 2:292/100: +CONF.ONE linked\n"}},
    {"AlreadyLinked", kJoe, "secret", "+OTHER.ECHO\r", {kOther}, {"already linked"}, {},
     {"Areafix 2:292/100: +OTHER.ECHO already linked\n"}},
    {"NotLinked", kJoe, "secret", "-FIDO.CHAT\r", {kOther}, {"not linked"}, {},
     {"Areafix 2:292/100: -FIDO.CHAT not linked\n"}},
    {"WrongPassword", kJoe, "wrong", "+FIDO.SYSOP\r", {kOther},
     {"refused", "password"}, {"FIDO.SYSOP"}, {"refused: wrong or missing password"},
     {"FIDO.SYSOP", "Areafix 2:292/100: "}},
    {"MissingPassword", kJoe, "", "+FIDO.SYSOP\r", {kOther}, {"refused"}, {}, {"refused"},
     {"FIDO.SYSOP", "Areafix 2:292/100: "}},
    {"UnknownSystem", {2, 292, 999, 0}, "secret", "+FIDO.SYSOP\r", {kOther},
     {"refused", "not a linked system"}, {"FIDO.SYSOP"}, {"2:292/999 refused: the system is not linked"},
     {"FIDO.SYSOP", "Areafix 2:292/999: "}},
    {"TearLineEndsTheRequest", kJoe, "secret", "+FIDO.SYSOP\r---\r+FIDO.CHAT\r", {kSysop, kOther},
     {"FIDO.SYSOP"}, {"FIDO.CHAT"}, {"Areafix 2:292/100: +FIDO.SYSOP linked\n"},
     {"FIDO.CHAT", "Areafix 2:292/100: ---"}},
    {"OriginLineEndsTheRequest", kJoe, "secret",
     "+FIDO.SYSOP\r * Origin: Joe's place (2:292/100)\r+FIDO.CHAT\r", {kSysop, kOther},
     {"FIDO.SYSOP"}, {"FIDO.CHAT", "Origin"}, {"Areafix 2:292/100: +FIDO.SYSOP linked\n"},
     {"FIDO.CHAT", "Origin"}},
    {"ControlLinesArePassedOver", kJoe, "secret", "\x01MSGID: 2:292/100 12345678\r+FIDO.CHAT\r",
     {kChat, kOther}, {"linked"}, {"12345678"}, {"Areafix 2:292/100: +FIDO.CHAT linked\n"},
     {"MSGID", "12345678"}},
    {"ListBySubjectSwitch", kJoe, "secret -L", "", {kOther},
     {"Areas you may link (* = linked):", "* OTHER.ECHO", "  FIDO.SYSOP", "  CONF.ONE"},
     {"FIDO.ADMIN", "FIDO.TECH", "LOCAL.NEWS"},
     {"Areafix request from 2:292/100 (Joe Sysop)\n", "Areafix answer to 2:292/100 written (1 message)\n"},
     {"Areafix 2:292/100: "}},
    {"QueryAfterLinking", kJoe, "secret", "+FIDO.CHAT\r%QUERY\r", {kChat, kOther},
     {"Areas linked to your system:", "  FIDO.CHAT", "  OTHER.ECHO"}, {"FIDO.SYSOP"},
     {"Areafix 2:292/100: +FIDO.CHAT linked\n", "Areafix 2:292/100: %QUERY list follows\n"}},
    {"Unlinked", kJoe, "secret", "%UNLINKED\r", {kOther},
     {"Areas you may link and have not linked:", "FIDO.SYSOP", "FIDO.CHAT", "CONF.ONE"},
     {"FIDO.ADMIN", "  OTHER.ECHO"}, {"Areafix 2:292/100: %UNLINKED list follows\n"}},
    {"Help", kJoe, "secret", "%HELP\r", {kOther}, {"%RESCAN TAG", "%COMPRESS ?"}, {},
     {"Areafix 2:292/100: %HELP help follows\n"}},
    {"UnknownCommand", kJoe, "secret", "%FROBNICATE\r", {kOther}, {"unknown command"}, {},
     {"Areafix 2:292/100: %FROBNICATE unknown command (%HELP lists them)\n"}},
    {"RescanWithoutOutboundSaysSo", kJoe, "secret -R", "+FIDO.CHAT\r", {kChat, kOther},
     {"-R (subject)", "not possible in this run"}, {},
     {"Areafix 2:292/100: +FIDO.CHAT linked\n", "Areafix 2:292/100: -R (subject) rescan: 0 messages sent\n"}},
    {"CompressList", kJoe, "secret", "%COMPRESS ?\r", {kOther}, {"* PKZIP", "  ARJ", "  LHA"}, {},
     {"Areafix 2:292/100: %COMPRESS ? list follows\n"}},
    {"CompressUnknownNeverRuns", kJoe, "secret", "%COMPRESS ../../bin/sh\r", {kOther},
     {"no such archiver"}, {},
     {"Areafix 2:292/100: %COMPRESS ../../bin/sh no such archiver (%COMPRESS ? lists them)\n"}},
    // The forms other tossers' users write.
    {"PlusAllLinksWhatItMay", kJoe, "secret", "+ALL\r", {kSysop, kChat, kOther, kConfOne},
     {"+ALL", "3 areas linked", "FIDO.SYSOP", "FIDO.CHAT", "CONF.ONE"},
     {"FIDO.ADMIN", "FIDO.TECH", "LOCAL.NEWS", "no such area"},
     {"Areafix 2:292/100: +ALL 3 areas linked\n"}},
    {"MinusAllLeavesEveryArea", kJoe, "secret", "-ALL\r", {}, {"-ALL", "1 areas unlinked"}, {},
     {"Areafix 2:292/100: -ALL 1 areas unlinked\n"}},
    {"PercentMinusAll", kJoe, "secret", "%-ALL\r", {}, {"%-ALL", "1 areas unlinked"},
     {"unknown command"}, {"Areafix 2:292/100: %-ALL 1 areas unlinked\n"}},
    {"PercentPlusAllInLowerCase", kJoe, "secret", "%+all\r", {kSysop, kChat, kOther, kConfOne},
     {"%+all", "3 areas linked"}, {"unknown command"},
     {"Areafix 2:292/100: %+all 3 areas linked\n"}},
    {"LinkAndRescanWithoutOutboundSaysSo", kJoe, "secret", "+fido.chat,r\r", {kChat, kOther},
     {"+fido.chat,r", "linked; rescan: 0 messages sent", "FIDO.CHAT", "not possible in this run"},
     {"no such area"}, {"Areafix 2:292/100: +fido.chat,r linked; rescan: 0 messages sent\n"}},
    {"LinkAndRescanOfANotAllowedArea", kJoe, "secret", "+FIDO.ADMIN,R\r", {kOther},
     {"not allowed"}, {"rescan"}, {"Areafix 2:292/100: +FIDO.ADMIN,R not allowed\n"}},
    {"RescanMaskOfNoLinkedArea", kJoe, "secret", "%RESCAN FIDO.*\r", {kOther},
     {"%RESCAN FIDO.*", "no linked area to rescan"}, {},
     {"Areafix 2:292/100: %RESCAN FIDO.* no linked area to rescan\n"}},
    {"RescanMaskOfNoArea", kJoe, "secret", "%RESCAN NO.*\r", {kOther}, {"no such area"}, {},
     {"Areafix 2:292/100: %RESCAN NO.* no such area\n"}},
    {"AvailIsAnHonestAnswer", kJoe, "secret", "%AVAIL\r", {kOther},
     {"%AVAIL", "list follows", "keeps no list of its uplinks' areas", "* OTHER.ECHO",
      "  FIDO.SYSOP"},
     {"FIDO.ADMIN", "unknown command"}, {"Areafix 2:292/100: %AVAIL list follows\n"}},
    {"PlusAllNeedsThePassword", kJoe, "nope", "+ALL\r", {kOther}, {"refused"}, {"linked"},
     {"refused: wrong or missing password"}, {"Areafix 2:292/100: "}},
    {"PasswordChangeIsNeverEchoed", kJoe, "secret", "%PWD newpass\r", {kOther},
     {"%PWD", "password changed"}, {}, {"%PWD password changed", "Areafix 2:292/100: %PWD password changed\n"}},
};

// The row's name becomes part of the test's name. GoogleTest wants such names unique and made of
// letters and digits, so a new row can have no space, dash or dot in it.
INSTANTIATE_TEST_SUITE_P(Requests, AreafixTableTest, ::testing::ValuesIn(kRequests),
                         [](const auto& param) { return std::string(param.param.name); });

// Sends four requests one after another to the same record and compares it byte by byte around
// each. The order matters: %ACTIVE has something to undo only after %PASSIVE, and %PWD comes last
// because the subject "secret" would be refused once the password is changed.
TEST_F(ServiceTest, SwitchesOfTheRecordChangeOnlyTheirBytes) {
  struct Case {
    const char* text;
    std::size_t offset;
    // For %PWD this is the length in front of the password: "newpass" has 7 characters, so byte 69
    // becomes 7 and the text starts at byte 70.
    std::uint8_t value;
    const char* answerLine;  // its outcome in the answer
  };
  // "Node is Passive" at 122, the archiver at 90, the password at 69.
  for (const Case& c : {Case{"%PASSIVE\r", 122, 1, "your system is passive: links kept, nothing is sent\r"},
                        Case{"%ACTIVE\r", 122, 0, "your system is active\r"},
                        Case{"%COMPRESS arj\r", 90, 7, "mail is packed with ARJ\r"},
                        Case{"%PWD newpass\r", 69, 7, "password changed\r"}}) {
    // Taken anew for each request, since the changes of the earlier ones stay in the record and
    // would otherwise show up as differences.
    const std::string before = NodeBytes(0);
    PackedMessage request = Request(kJoe, "secret");
    MessageText text = Text(c.text, request);
    ServiceRun run = Run();
    ServiceLog serviceLog(run, config.areafixLogFile);
    ASSERT_EQ(0, AnswerAreafixRequest(run, serviceLog, request, text));
    const std::string after = NodeBytes(0);
    EXPECT_EQ(static_cast<std::uint8_t>(after[c.offset]), c.value) << c.text;
    for (std::size_t i = 0; i < kNodeRecordSize; ++i) {
      // The password field covers bytes 69 to 89, a length byte and room for 20 characters. The
      // whole field is passed over for %PWD; its text is checked after the loop.
      if (c.offset == 69 && i >= 69 && i < 90) continue;
      if (i != c.offset) {
        EXPECT_EQ(after[i], before[i]) << c.text << " byte " << i;
      }
    }
    // The newest letter is this request's answer.
    const std::vector<Letter> letters = Letters();
    ASSERT_FALSE(letters.empty());
    const std::string& answer = letters.back().text;
    // Drops the closing carriage return, which is not part of the command as the answer shows it.
    const std::string command(c.text, std::strlen(c.text) - 1);
    // The answer repeats a command as it was sent, except that %PWD appears without its argument,
    // the new password.
    const std::string echoed = command.rfind("%PWD", 0) == 0 ? "%PWD" : command;
    // An outcome line has two spaces, the command filled up to 32 columns, one more space and the
    // outcome. "%ACTIVE" has 7 characters and so gets 25 spaces of filling. The subtraction is
    // unsigned, so a command added to this list must not be longer than 32 characters.
    EXPECT_TRUE(Contains(answer, "\r  " + echoed + std::string(32 - echoed.size(), ' ') + " " +
                                     c.answerLine))
        << answer;
    // The note of a passive system goes with %PASSIVE and goes away with %ACTIVE.
    EXPECT_EQ(Contains(answer, "Your system is passive"), c.value == 1 && c.offset == 122)
        << answer;
  }
  // The new password was sent in lower case and is stored in upper case, in the file and in the
  // record held in memory.
  EXPECT_EQ(NodeBytes(0).substr(70, 7), "NEWPASS");
  EXPECT_TRUE(nodes[0].record.passive == false);
  EXPECT_EQ(nodes[0].echoArcCode, ArchiverCode::kArj);
  EXPECT_EQ(nodes[0].record.areafixPassword, "NEWPASS");
}

// Being passive is separate from the links: exportAllowed is switched off for the run, while the
// area stays linked and can be served again after %ACTIVE.
TEST_F(ServiceTest, PassiveSystemKeepsItsLinksAndIsSentNothing) {
  PackedMessage request = Request(kJoe, "secret");
  MessageText text = Text("%PASSIVE\r", request);
  ServiceRun run = Run();
  ServiceLog serviceLog(run, config.areafixLogFile);
  ASSERT_EQ(0, AnswerAreafixRequest(run, serviceLog, request, text));
  EXPECT_TRUE(nodes[0].passive);
  EXPECT_FALSE(nodes[0].exportAllowed);
  EXPECT_EQ(LinkedInMemory(0), std::vector<int>{kOther});
  EXPECT_TRUE(Contains(Letters().at(0).text, "Your system is passive"));
}

// Two requests share one ServiceRun. The second asks again for FIDO.SYSOP, which only the first
// has linked, so "already linked" shows that the change was taken over without reading the node
// file anew.
TEST_F(ServiceTest, LaterRequestsOfTheRunSeeTheNewLinks) {
  ServiceRun run = Run();
  ServiceLog serviceLog(run, config.areafixLogFile);
  PackedMessage first = Request(kJoe, "secret");
  MessageText text1 = Text("+FIDO.SYSOP\r", first);
  ASSERT_EQ(0, AnswerAreafixRequest(run, serviceLog, first, text1));
  PackedMessage second = Request(kJoe, "secret");
  MessageText text2 = Text("+FIDO.SYSOP\r-OTHER.ECHO\r", second);
  ASSERT_EQ(0, AnswerAreafixRequest(run, serviceLog, second, text2));
  EXPECT_EQ(LinkedOnDisk(0), std::vector<int>{kSysop});
  EXPECT_EQ(LinkedInMemory(0), std::vector<int>{kSysop});
  // Ann stays linked to FIDO.SYSOP beside Joe.
  const auto& links = areas.entry(kSysop)->links;
  // The links hold positions in the node list, here 0 for Joe and 1 for Ann. The repeated request
  // must not enter 0 a second time.
  EXPECT_EQ(links, (std::vector<std::size_t>{0, 1}));
  const std::vector<Letter> letters = Letters();
  ASSERT_EQ(letters.size(), 2u);
  EXPECT_TRUE(Contains(letters[1].text, "already linked"));
}

// A save that fails at its last step must leave file, links and records as they were, and the
// answer must not report any of the changes as done. The request mixes a link, an unlink and a
// record switch, so that none of them slips through alone.
TEST_F(ServiceTest, NodeFileThatCannotBeReplacedChangesNothing) {
  const std::string before = dir.readFile("NODE.VMR");
  host.replaceError = 5;  // the disk refuses the last step of the save
  PackedMessage request = Request(kJoe, "secret -R");
  MessageText text = Text("+FIDO.SYSOP\r-OTHER.ECHO\r%PASSIVE\r", request);
  ServiceRun run = Run();
  ServiceLog serviceLog(run, config.areafixLogFile);
  // The status is still 0, because the failed save is reported to the sender in a letter and that
  // letter could be written.
  ASSERT_EQ(0, AnswerAreafixRequest(run, serviceLog, request, text));
  EXPECT_EQ(dir.readFile("NODE.VMR"), before);
  EXPECT_EQ(LinkedInMemory(0), std::vector<int>{kOther});
  EXPECT_FALSE(nodes[0].passive);
  // The record kept in memory is looked at beside the area links, since a later save from a
  // changed record would bring the refused link back.
  EXPECT_FALSE(nodes[0].record.linkedTo(kSysop));
  const std::vector<Letter> letters = Letters();
  ASSERT_EQ(letters.size(), 1u);
  EXPECT_TRUE(Contains(letters[0].text, "could not be done")) << letters[0].text;
  EXPECT_TRUE(Contains(letters[0].text, "not done"));
  EXPECT_FALSE(Contains(letters[0].text, "unlinked"));
  // The subject asks for a rescan with -R, but no rescan may be reported for links that were never
  // saved.
  EXPECT_FALSE(Contains(letters[0].text, "rescan:"));
  EXPECT_TRUE(Contains(Log(), "NODE.VMR could not be written"));
}

// Fails earlier than the test before: the replacement file cannot even be filled. The wildcard
// would link two areas, and neither may remain in memory.
TEST_F(ServiceTest, NodeFileWriteFailingHalfWayChangesNothing) {
  const std::string before = dir.readFile("NODE.VMR");
  // The first write into a new file of the system directory (the node
  // file's replacement) fails.
  host.beforeOpen = [this](const std::string& path, OpenMode mode) {
    // Files opened for reading or appending are passed over, and so is the netmail folder.
    // Otherwise the failure could hit a log or the answer instead of the node file's replacement.
    if (mode != OpenMode::Read && mode != OpenMode::Append &&
        path.rfind(config.systemDir, 0) == 0 && path.find("netmail") == std::string::npos) {
      host.failWriteNumber(1);
      host.beforeOpen = nullptr;
    }
  };
  PackedMessage request = Request(kJoe, "secret");
  MessageText text = Text("+FIDO.*\r", request);
  ServiceRun run = Run();
  ServiceLog serviceLog(run, config.areafixLogFile);
  ASSERT_EQ(0, AnswerAreafixRequest(run, serviceLog, request, text));
  EXPECT_EQ(dir.readFile("NODE.VMR"), before);
  EXPECT_EQ(LinkedInMemory(0), std::vector<int>{kOther});
  EXPECT_TRUE(Contains(Letters().at(0).text, "could not be done"));
}

// Unlike a failed save of the node file, a failed answer is returned as an error. The saved links
// are not taken back: FIDO.SYSOP stays linked on disk although the sender gets no letter.
TEST_F(ServiceTest, AnswerThatCannotBeWrittenIsTheStatus) {
  // The node file is written, the answer is not.
  host.beforeOpen = [this](const std::string& path, OpenMode) {
    if (path.find("netmail/") != std::string::npos) host.failWriteNumber(1, true);
  };
  PackedMessage request = Request(kJoe, "secret");
  MessageText text = Text("+FIDO.SYSOP\r", request);
  ServiceRun run = Run();
  ServiceLog serviceLog(run, config.areafixLogFile);
  EXPECT_NE(0, AnswerAreafixRequest(run, serviceLog, request, text));
  EXPECT_EQ(LinkedOnDisk(0), (std::vector<int>{kSysop, kOther}));
}

// The outcomes of 201 lines cannot fit into 2048 bytes, so the answer is split. Each part keeps to
// the limit and no outcome may be lost where one part ends and the next begins.
TEST_F(ServiceTest, RequestOfTwoHundredLinesIsAnsweredInPartsWithinTheSizeLimit) {
  config.maxMessageSize = 2048;
  std::string body;
  for (int i = 0; i < 200; ++i) {
    // Even numbers ask for a link and odd ones for an unlink, as in "+NO.SUCH.AREA.0" and
    // "-NOT.HERE.1". The number at the end makes each line recognisable in the answer.
    body += (i % 2 == 0 ? "+NO.SUCH.AREA." : "-NOT.HERE.") + std::to_string(i) + "\r";
  }
  // The one request that can succeed stands last, so its link on disk shows that the lines before
  // it did not end the work early.
  body += "+FIDO.SYSOP\r";
  PackedMessage request = Request(kJoe, "secret");
  MessageText text = Text(body, request);
  ServiceRun run = Run();
  ServiceLog serviceLog(run, config.areafixLogFile);
  ASSERT_EQ(0, AnswerAreafixRequest(run, serviceLog, request, text));
  const std::vector<Letter> letters = Letters();
  ASSERT_GT(letters.size(), 1u);
  std::string all;
  for (std::size_t i = 0; i < letters.size(); ++i) {
    EXPECT_LE(letters[i].header.textLength, config.maxMessageSize);
    EXPECT_EQ(letters[i].header.subject, "Areafix answer (" + std::to_string(i + 1) + "/" +
                                             std::to_string(letters.size()) + ")");
    all += letters[i].text;
  }
  for (int i = 0; i < 200; ++i) {
    // The dot in front and the space behind make the number exact: ".5 " is found neither in ".15
    // " nor in ".50 ".
    EXPECT_TRUE(Contains(all, "." + std::to_string(i) + " ")) << i;
  }
  EXPECT_TRUE(Contains(all, "+FIDO.SYSOP"));
  EXPECT_EQ(LinkedOnDisk(0), (std::vector<int>{kSysop, kOther}));
}

// The password is right, so it is the sender's name that stops the request. Two services answering
// each other's letters would otherwise never come to an end. Passing such a letter over counts as
// success and is noted in the log.
TEST_F(ServiceTest, AnswersFromAnotherRobotAreNotAnswered) {
  PackedMessage request = Request(kJoe, "secret");
  request.fromName = "Areafix";
  MessageText text = Text("Your request was refused\r", request);
  ServiceRun run = Run();
  ServiceLog serviceLog(run, config.areafixLogFile);
  ASSERT_EQ(0, AnswerAreafixRequest(run, serviceLog, request, text));
  EXPECT_TRUE(Letters().empty());
  EXPECT_TRUE(Contains(Log(), "not answered: it comes from a service"));
}

// With a file name in areafixLogFile the service writes to its own log, which gets its own heading
// line. The processor's log is written before and after the request to show that it stays open and
// usable.
TEST_F(ServiceTest, AreafixLogOfItsOwnLeavesTheProcessorLogAlone) {
  config.areafixLogFile = dir.path("AREAFIX.LOG");
  log.Line('-', "processor line");
  PackedMessage request = Request(kJoe, "secret");
  MessageText text = Text("+FIDO.SYSOP\r", request);
  ServiceRun run = Run();
  ServiceLog serviceLog(run, config.areafixLogFile);
  ASSERT_EQ(0, AnswerAreafixRequest(run, serviceLog, request, text));
  log.Line('-', "processor line 2");
  // Read while serviceLog still exists, so the service's lines must already have reached the file
  // without waiting for its destructor.
  const std::string own = dir.readFile("AREAFIX.LOG");
  EXPECT_TRUE(Contains(own, "-- Velmor\n"));
  EXPECT_TRUE(Contains(own, "+FIDO.SYSOP linked"));
  EXPECT_FALSE(Contains(Log(), "Areafix"));
  EXPECT_TRUE(Contains(Log(), "processor line\n"));
  EXPECT_TRUE(Contains(Log(), "processor line 2\n"));
}

// A help file replaces the built-in help text instead of being added to it. Its line ends change
// from CR LF to the bare CR used in messages, and the Ctrl-Z at the end is left out.
TEST_F(ServiceTest, HelpIsTheSysopsOwnTextWhenThereIsOne) {
  dir.writeFile("areafix.hlp", "Welcome to our echoes.\r\nAsk the sysop for FIDO.ADMIN.\r\n\x1A");
  PackedMessage request = Request(kJoe, "secret");
  MessageText text = Text("%HELP\r", request);
  ServiceRun run = Run();
  ServiceLog serviceLog(run, config.areafixLogFile);
  ASSERT_EQ(0, AnswerAreafixRequest(run, serviceLog, request, text));
  const std::string answer = Letters().at(0).text;
  EXPECT_TRUE(Contains(answer, "\rWelcome to our echoes.\rAsk the sysop for FIDO.ADMIN.\r")) << answer;
  EXPECT_FALSE(Contains(answer, "%COMPRESS ?"));
  EXPECT_FALSE(Contains(answer, "\x1A"));
}

// Adds a point under Joe's node number, so that the two systems differ in the point alone. A
// lookup by net and node only would find Joe's record, with another password, and change his
// links.
TEST_F(ServiceTest, PointIsAnsweredAtItsPointAddress) {
  NodeRecord pete = System({2, 292, 100, 7}, "Pete Point", "POINT");
  const auto bytes = pete.encode();
  dir.writeFile("NODE.VMR", dir.readFile("NODE.VMR") +
                                std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  // The fixture's nodes were read before the point's record was appended, so the file is read
  // again; the service looks the sender up in nodes.
  ASSERT_EQ(0, ReadNodeFile(host, config, NodeListSettings{}, nodes, areas));
  PackedMessage request = Request({2, 292, 100, 7}, "point");
  request.fromName = "Pete Point";
  MessageText text = Text("+FIDO.SYSOP\r", request);
  ServiceRun run = Run();
  ServiceLog serviceLog(run, config.areafixLogFile);
  ASSERT_EQ(0, AnswerAreafixRequest(run, serviceLog, request, text));
  EXPECT_EQ(LinkedOnDisk(3), std::vector<int>{kSysop});
  EXPECT_EQ(LinkedOnDisk(0), std::vector<int>{kOther});  // its boss is another system
  const Letter answer = Letters().at(0);
  EXPECT_EQ(answer.header.toName, "Pete Point");
  EXPECT_EQ(answer.header.destNode, 100);
  // The header's destNode holds only the boss's number, 100, so the point number 7 has to travel
  // in this control line.
  EXPECT_TRUE(Contains(answer.text, "\x01TOPT 7\r")) << answer.text;
  EXPECT_FALSE(Contains(answer.text, "\x01INTL"));
  EXPECT_TRUE(Contains(Log(), "Areafix 2:292/100.7: +FIDO.SYSOP linked"));
}

}  // namespace
}  // namespace vmr::testing
