/*
 * Runs AreaDescriptionCheck over a list of cases and compares the complete list of complaints it
 * gives back. Each case starts from one sound table, adds its own areas, may change the processor
 * configuration, and names the expected texts in order. The areas are turned into AreaRecords and
 * go straight into an AreaTable through insert, so no area file has to be laid out first. A
 * missing complaint, an extra one or a different order all fail the comparison.
 */
#include "datafiles/area_check.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host/fake_host.h"

namespace vmr {
namespace {

// The case tables fill the members by position, so their order must not change. The defaults let a
// plain echomail board be written as number and name alone.
struct Area {
  std::uint16_t number;
  std::string name;
  MailType type = MailType::kEchomail;
  std::string directory = "";  // non-empty: a directory area ("-" = an empty path)
  NetAddress address = {2, 240, 1, 0};
};

AreaRecord RecordOf(const Area& a) {
  AreaRecord r;
  r.echoName = a.name;
  r.mailType = a.type;
  r.exportToDirectory = !a.directory.empty();
  // An empty directory already stands for a board here, so "-" is needed to get a record with
  // exportToDirectory set and no path, as for area 220 (NO.PATH).
  r.directoryPath = a.directory == "-" ? "" : a.directory;
  r.setOriginAddress(a.address);
  return r;
}

// A table a sysop could really run: boards, a pass-through echo, *.MSG
// echoes, two netmail boards for one address and a local board.
const std::vector<Area> kSound = {
    {1, "NETMAIL", MailType::kNetmail},
    {2, "NETMAIL", MailType::kNetmail},  // same address, same name: fine
    {3, "LOCAL.CHAT", MailType::kLocal, "", {0, 0, 0, 0}},
    {10, "FIDO.GER"},
    {11, "FSX.GEN", MailType::kEchomail, "", {21, 1, 100, 0}},
    {201, "MSG.ECHO", MailType::kEchomail, "msg\\echo"},
    {202, "MSG.OTHER", MailType::kEchomail, "msg/other/"},
    {250, "PASS.THROUGH"},
    {251, "NEW.AREAS", MailType::kNewmail},
};

// The reasons stand in the order the check must give them: in the last case area 300 is inserted
// before 12, yet 12 is expected first and the shared echo name after both.
struct Case {
  const char* what;
  std::vector<Area> extra;
  std::function<void(ProcessorConfig&)> configure;
  std::vector<std::string> reasons;  // empty: the table is sound
};

TEST(AreaDescriptionCheckTest, Cases) {
  const Case cases[] = {
      {"a sound table", {}, nullptr, {}},
      {"a netmail area must be a board",
       {{300, "NETMAIL.HIGH", MailType::kNetmail, "", {2, 240, 1, 1}}},
       nullptr,
       {"Area 300 (NETMAIL.HIGH): a netmail area must be one of the boards 1..200"}},
      {"board 200 is still a board",
       {{200, "NETMAIL.LAST", MailType::kNetmail}}, nullptr, {}},
      {"a directory area without a path",
       {{220, "NO.PATH", MailType::kEchomail, "-"}},
       nullptr,
       {"Area 220 (NO.PATH): directory area without a directory"}},
      {"a directory area in the netmail folder",
       {{220, "IN.NETMAIL", MailType::kLocal, "mail\\netmail"}},
       [](ProcessorConfig& c) { c.netmailDir = "mail/netmail/"; },
       {"Area 220 (IN.NETMAIL): its directory is the netmail folder"}},
      {"two areas in one directory",
       {{220, "SAME.DIR", MailType::kLocal, "msg/echo/"}},
       nullptr,
       {"Area 220 (SAME.DIR): same directory as area 201"}},
      {"an echomail board that stores bad messages", {},
       [](ProcessorConfig& c) { c.badDest.board = 10; },
       {"Area 10 (FIDO.GER): echomail area also stores the bad messages"}},
      {"a local board may store them", {},
       [](ProcessorConfig& c) { c.dupeDest.board = 3; }, {}},
      {"an echomail directory that stores duplicates", {},
       [](ProcessorConfig& c) { c.dupeDest.dir = "msg\\other"; },
       {"Area 202 (MSG.OTHER): echomail area also stores the duplicate messages"}},
      {"two echomail areas with one name",
       {{12, "fido.ger"}},
       nullptr,
       {"Echo name FIDO.GER is used by the areas 10, 12"}},
      {"an echo name shared with a local area",
       {{4, "FSX.GEN", MailType::kLocal}},
       nullptr,
       {"Echo name FSX.GEN is used by the areas 4, 11"}},
      {"an echomail area without its own address",
       {{13, "NO.AKA", MailType::kEchomail, "", {2, 0, 0, 0}}},
       nullptr,
       {"Area 13 (NO.AKA): echomail area without its own address"}},
      {"several problems, single areas first",
       {{300, "NETMAIL.HIGH", MailType::kNetmail}, {12, "FIDO.GER", MailType::kEchomail, "-"}},
       nullptr,
       {"Area 12 (FIDO.GER): directory area without a directory",
        "Area 300 (NETMAIL.HIGH): a netmail area must be one of the boards 1..200",
        "Echo name FIDO.GER is used by the areas 10, 12"}},
  };
  for (const Case& c : cases) {
    // Host and table are new for each case, because several cases use the numbers 220 and 300 for
    // different areas.
    FakeHost host;
    AreaTable areas;
    for (const std::vector<Area>* list : {&kSound, &c.extra}) {
      for (const Area& a : *list) {
        ASSERT_EQ(areas.insert(host, RecordOf(a), a.number), status::kOk) << c.what;
      }
    }
    ProcessorConfig config;
    config.netmailDir = "netmail/";
    if (c.configure) c.configure(config);
    // The stale entry proves that the check empties the list itself: for the sound table the
    // expected list is empty, so mere appending would fail.
    std::vector<std::string> reasons = {"left over from before"};
    // The result is true when there is something to complain about, not when the table is sound.
    EXPECT_EQ(AreaDescriptionCheck(areas, config, reasons), !c.reasons.empty()) << c.what;
    EXPECT_EQ(reasons, c.reasons) << c.what;
  }
}

}  // namespace
}  // namespace vmr
