#include "datafiles/area_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "datafiles/area_file.h"
#include "datafiles/record_bytes.h"
#include "host/fake_host.h"
#include "support/scratch_dir.h"

namespace vmr {
namespace {

using testing::AsString;
using testing::RandomBytes;
using testing::SetText;
using testing::SetWord;
using Raw = std::vector<std::uint8_t>;

constexpr ErrorCode kOpenError = 61;
constexpr ErrorCode kReadError = 63;
constexpr ErrorCode kWriteError = 64;
constexpr ErrorCode kSeekError = 65;
constexpr ErrorCode kFormatError = 69;
constexpr ErrorCode kNoMemory = 7;

// One area as the fixture lays it into the file, field by field at the
// offsets of the area file layout.
struct AreaFields {
  std::string name;
  std::uint8_t mailType = 0;  // 0 Echomail, 1 Netmail, 2 Local, 3 Newmail
  bool toDirectory = false;
  std::string directory;
  // Not empty, so the default origin given to load comes into play only in tests that clear this
  // text.
  std::string origin = "An origin";
  unsigned zone = 2, net = 240, node = 5, point = 0;
  std::string domain;
  unsigned readSecurity = 0, writeSecurity = 0, conference = 0;
  unsigned totalImport = 0, totalExport = 0;
};

// Random bytes as a record of this version may hold them: the reserved
// bytes zero and each text's length byte within its field (a file whose
// records break either rule is one of the previous version). The unused
// tails of the texts stay random.
Raw PlausibleRandomBytes(std::uint32_t seed) {
  Raw b = RandomBytes(kAreaRecordSize, seed);
  // The bytes 270..399 are the reserved ones; load refuses the file if one of them is not zero,
  // even in a free slot.
  std::fill(b.begin() + 270, b.end(), 0);
  for (const auto& [offset, max] : {std::pair{0, 40}, {41, 60}, {104, 60}, {169, 60}, {238, 20}}) {
    // Brings each length byte into 0..max: for the name field with its 40 characters a random 200
    // becomes 200 % 41 = 36.
    b[offset] = static_cast<std::uint8_t>(b[offset] % (max + 1));
  }
  return b;
}

// The record starts as random bytes, so that the unused tails of the
// texts and the bytes the fields leave hold something a rewrite must keep.
Raw AreaBytes(const AreaFields& a, std::uint32_t seed) {
  Raw b = PlausibleRandomBytes(seed);
  // The fields are laid over the random bytes and not the other way round, so whatever a short
  // text does not cover stays random.
  SetText(b, 0, a.name);
  b[102] = a.mailType;
  b[103] = a.toDirectory ? 1 : 0;
  SetText(b, 104, a.directory);
  SetWord(b, 165, a.readSecurity);
  SetWord(b, 167, a.writeSecurity);
  SetText(b, 169, a.origin);
  SetWord(b, 230, a.zone);
  SetWord(b, 232, a.net);
  SetWord(b, 234, a.node);
  SetWord(b, 236, a.point);
  SetText(b, 238, a.domain);
  b[259] = static_cast<std::uint8_t>(a.conference);
  SetWord(b, 266, a.totalImport);
  SetWord(b, 268, a.totalExport);
  return b;
}

// A file of `records` slots; free slots are garbage with a zero name length.
class AreaFileBuilder {
 public:
  // Free slots use seeds from 5000 on and areas use their number as seed, so the two kinds of slot
  // do not share their random bytes. A slot counts as free by its zero name length alone.
  explicit AreaFileBuilder(std::uint32_t records = 500) {
    for (std::uint32_t k = 0; k < records; ++k) {
      Raw free = PlausibleRandomBytes(5000 + k);
      free[0] = 0;
      bytes_.insert(bytes_.end(), free.begin(), free.end());
    }
  }
  // Area numbers count from 1 and slots from 0: area 17 goes to byte 16 * 400 = 6400. The number
  // must lie within the records the constructor made, because the copy overwrites and never
  // lengthens the file.
  AreaFileBuilder& put(int number, const AreaFields& a) {
    const Raw r = AreaBytes(a, static_cast<std::uint32_t>(number));
    std::copy(r.begin(), r.end(), bytes_.begin() + (number - 1) * 400);
    return *this;
  }
  std::string str() const { return AsString(bytes_); }

 private:
  Raw bytes_;
};

std::uint16_t WordAt(const std::string& file, std::size_t off) {
  // The low byte comes first. The casts to unsigned char are needed because plain char may be
  // signed: the bytes E8 03 must give 1000, and a negative low byte would spoil the upper half.
  return static_cast<std::uint16_t>(static_cast<unsigned char>(file[off]) |
                                    (static_cast<unsigned char>(file[off + 1]) << 8));
}

// Reads that fail from the n-th on, the way a damaged disk fails.
class FailingReadFile : public HostFile {
 public:
  // The counter is held by reference and belongs to the host, so the files opened through one host
  // draw on one budget and a test can refill it between calls. The host must therefore outlive the
  // file.
  FailingReadFile(std::unique_ptr<HostFile> inner, int& readsLeft)
      : inner_(std::move(inner)), readsLeft_(readsLeft) {}
  DosError read(std::span<std::uint8_t> buf, std::size_t& got) override {
    // The count is tested before it is lowered: with 1 left, one read goes through and the next
    // one fails. It goes on falling below zero, so later reads fail too.
    if (readsLeft_-- <= 0) {
      got = 0;
      return dos::kReadFault;
    }
    return inner_->read(buf, got);
  }
  // The other operations pass straight through to the inner file, so an error seen in a test comes
  // from the reads and not from seeking or writing.
  DosError write(std::span<const std::uint8_t> d) override { return inner_->write(d); }
  DosError seek(std::uint64_t p) override { return inner_->seek(p); }
  DosError position(std::uint64_t& p) override { return inner_->position(p); }
  DosError size(std::uint64_t& s) override { return inner_->size(s); }
  DosError truncate(std::uint64_t l) override { return inner_->truncate(l); }
  DosError commit() override { return inner_->commit(); }
  DosError lockRegion(std::uint64_t o, std::uint64_t l) override {
    return inner_->lockRegion(o, l);
  }
  DosError unlockRegion(std::uint64_t o, std::uint64_t l) override {
    return inner_->unlockRegion(o, l);
  }
  DosError close() override { return inner_->close(); }

 private:
  std::unique_ptr<HostFile> inner_;
  int& readsLeft_;
};

class FailingReadHost : public FakeHost {
 public:
  // Practically without limit, so a host whose budget is not set behaves like a plain FakeHost.
  int readsLeft = 1 << 30;
  DosError openFile(const std::string& path, OpenMode mode,
                    std::unique_ptr<HostFile>& out) override {
    const DosError e = FakeHost::openFile(path, mode, out);
    // Wrapped only after a successful open, since there is no file to wrap otherwise. The wrapper
    // takes over the ownership of the opened file.
    if (e == dos::kOk) out = std::make_unique<FailingReadFile>(std::move(out), readsLeft);
    return e;
  }
};

// Memory that runs out after a number of requests.
class ShrinkingMemoryHost : public FakeHost {
 public:
  int roomyAnswers = 0;
  std::uint32_t largestFreeBlock() override {
    // With roomyAnswers at 2 the first two questions get 500000 and the later ones
    // kAreaEntryMemory, which is one byte too little for an entry.
    return roomyAnswers-- > 0 ? 500000 : kAreaEntryMemory;
  }
};

class AreaTableTest : public ::testing::Test {
 protected:
  // The directory is handed over with its ending slash, as are the directories that do not exist
  // in the failure tests.
  std::string systemDir() const { return dir.root() + "/"; }
  void write(const AreaFileBuilder& b) { dir.writeFile("AREAS.VMR", b.str()); }
  ErrorCode load(const std::string& defaultOrigin = "Default origin") {
    return table.load(host, systemDir(), defaultOrigin);
  }
  std::vector<std::uint16_t> numbersInNameOrder() const {
    std::vector<std::uint16_t> out;
    for (const AreaEntry* e : table.inNameOrder()) out.push_back(e->number);
    return out;
  }

  testing::ScratchDir dir;
  FakeHost host;
  // Lives for the whole test, so a second load meets the entries of the first one.
  AreaTable table;
};

TEST_F(AreaTableTest, AnEntryTakesItsFieldsFromTheRecord) {
  AreaFields a;
  a.name = "fido.\x84rger";  // lower case with a code page 437 umlaut
  a.mailType = 2;
  a.readSecurity = 10;
  a.writeSecurity = 0x8001;
  a.conference = 20;
  a.zone = 2;
  a.net = 2400;
  a.node = 111;
  a.point = 300;
  a.domain = "fidonet";
  a.origin = "Velmor test point";
  write(AreaFileBuilder().put(17, a));
  ASSERT_EQ(load(), status::kOk);

  ASSERT_EQ(table.size(), 1u);
  const AreaEntry* e = table.entry(17);
  ASSERT_NE(e, nullptr);
  // The name is folded to upper case by code page 437, where 0x84 becomes 0x8E. Folding that knows
  // only the ASCII letters would leave the umlaut alone.
  EXPECT_EQ(e->name, "FIDO.\x8ERGER");
  EXPECT_EQ(e->kind, AreaKind::kLocal);
  EXPECT_EQ(e->recordIndex, 16);
  EXPECT_EQ(e->number, 17);
  EXPECT_EQ(e->readSecurity, 10);
  EXPECT_EQ(e->writeSecurity, 0x8001);
  EXPECT_EQ(e->conference, 20);
  EXPECT_EQ(e->originAddress, (NetAddress{2, 2400, 111, 300}));
  EXPECT_EQ(e->originDomain, "fidonet");
  EXPECT_EQ(e->originText, "Velmor test point  (2:2400/111.300@fidonet)");
  EXPECT_EQ(e->directory, "");
  // The run's own state starts afresh.
  EXPECT_TRUE(e->scan);
  EXPECT_EQ(e->directoryState, nullptr);
  EXPECT_EQ(e->importedThisRun, 0);
  EXPECT_EQ(e->exportedThisRun, 0);
  EXPECT_TRUE(e->links.empty());
}

TEST_F(AreaTableTest, MailTypesBecomeTheTablesKinds) {
  struct Case {
    std::uint8_t mailType;
    AreaKind kind;
    bool echomail, netmail, newmail;
  };
  // At most one of the three questions is answered with yes for a kind; for a local area all three
  // say no.
  const Case cases[] = {
      {0, AreaKind::kEchomail, true, false, false},
      {1, AreaKind::kNetmail, false, true, false},
      {2, AreaKind::kLocal, false, false, false},
      {3, AreaKind::kNewmail, false, false, true},
  };
  AreaFileBuilder b;
  for (std::uint16_t i = 0; i < 4; ++i) {
    AreaFields a;
    a.name = "AREA" + std::to_string(i);
    a.mailType = cases[i].mailType;
    b.put(static_cast<std::uint16_t>(i + 1), a);
  }
  write(b);
  ASSERT_EQ(load(), status::kOk);
  for (std::uint16_t i = 0; i < 4; ++i) {
    const Case& c = cases[i];
    const std::uint16_t n = static_cast<std::uint16_t>(i + 1);
    ASSERT_NE(table.entry(n), nullptr);
    EXPECT_EQ(table.entry(n)->kind, c.kind) << int(c.mailType);
    EXPECT_EQ(table.isEchomail(n), c.echomail) << int(c.mailType);
    EXPECT_EQ(table.isNetmail(n), c.netmail) << int(c.mailType);
    EXPECT_EQ(table.isNewmail(n), c.newmail) << int(c.mailType);
  }
}

TEST_F(AreaTableTest, DefaultOriginGoesIntoMemoryOnly) {
  AreaFields own;
  own.name = "OWN";
  own.origin = "Own origin";
  AreaFields plain;
  plain.name = "PLAIN";
  plain.origin = "";
  plain.zone = 1;
  plain.net = 2;
  plain.node = 3;
  write(AreaFileBuilder().put(1, own).put(2, plain));
  const std::string before = dir.readFile("AREAS.VMR");

  ASSERT_EQ(load("Velmor BBS"), status::kOk);
  EXPECT_EQ(table.entry(1)->originText, "Own origin  (2:240/5)");
  EXPECT_EQ(table.entry(2)->originText, "Velmor BBS  (1:2/3)");
  EXPECT_EQ(dir.readFile("AREAS.VMR"), before);

  // Saving the totals reads the file afresh: the default stays out of it.
  table.entry(2)->importedThisRun = 1;
  ASSERT_EQ(table.saveTotals(host, systemDir()), status::kOk);
  const std::string after = dir.readFile("AREAS.VMR");
  EXPECT_EQ(after[400 + 169], '\0');  // origin length byte of area 2
  // Compares the length byte and all 60 characters, so the leftover bytes behind the empty origin
  // must be unchanged too, not just its length.
  EXPECT_EQ(after.substr(400 + 169, 61), before.substr(400 + 169, 61));
}

TEST_F(AreaTableTest, TheDefaultOriginIsCutToTheOriginField) {
  AreaFields a;
  a.name = "PLAIN";
  a.origin = "";
  a.zone = 1;
  a.net = 2;
  a.node = 3;
  write(AreaFileBuilder().put(1, a));
  const std::string longOrigin(70, 'x');
  ASSERT_EQ(load(longOrigin), status::kOk);
  // The default is cut to 60 characters before the address is added. Cutting the finished text
  // instead would put the cut in a different place.
  EXPECT_EQ(table.entry(1)->originText, std::string(60, 'x') + "  (1:2/3)");
}

TEST(AreaOriginTextTest, PointAndDomainOnlyWhenThere) {
  struct Case {
    std::string line;
    NetAddress address;
    std::string domain;
    std::string text;
  };
  // The full text is limited to 80 characters. In the last case 60 characters of line and the
  // three of "  (" leave 17, which is just the length of 65535:65535/65535; the point, the domain
  // and the closing bracket are lost.
  const Case cases[] = {
      {"Home", {1, 2, 3, 0}, "", "Home  (1:2/3)"},
      {"Home", {1, 2, 3, 7}, "", "Home  (1:2/3.7)"},
      {"Home", {1, 2, 3, 0}, "fidonet", "Home  (1:2/3@fidonet)"},
      {"Home", {2, 240, 5, 65535}, "fidonet", "Home  (2:240/5.65535@fidonet)"},
      {"", {1, 2, 3, 0}, "", "  (1:2/3)"},
      // 60 characters of line and a long address: cut to 80.
      {std::string(60, 'L'), {65535, 65535, 65535, 65535}, "fidonet",
       std::string(60, 'L') + "  (65535:65535/65535"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AreaOriginText(c.line, c.address, c.domain), c.text) << c.text;
  }
}

TEST_F(AreaTableTest, DirectoryTextsEndWithTheSeparator) {
  struct Case {
    bool toDirectory;
    std::string path;
    std::string directory;
  };
  // Backslashes become slashes and exactly one slash ends the text, whether or not the record had
  // one. An empty path with the switch set is still a directory area, because its text is "/" and
  // not empty.
  const Case cases[] = {
      {true, "C:\\MSG\\GERMAN", "C:/MSG/GERMAN/"},
      {true, "msg\\german\\", "msg/german/"},
      {true, "/var/spool/msg/german", "/var/spool/msg/german/"},
      {true, "msg/local/", "msg/local/"},
      {true, "", "/"},  // the root, as "\" was to the DOS program
      {false, "msg/german", ""},  // a path without the switch is no directory area
  };
  AreaFileBuilder b;
  std::uint16_t n = 201;
  for (const Case& c : cases) {
    AreaFields a;
    a.name = "AREA" + std::to_string(n);
    a.toDirectory = c.toDirectory;
    a.directory = c.path;
    b.put(n++, a);
  }
  write(b);
  ASSERT_EQ(load(), status::kOk);
  // The second pass walks the cases in the same order, so the number has to start at 201 again and
  // go up with each case.
  n = 201;
  for (const Case& c : cases) {
    ASSERT_NE(table.entry(n), nullptr);
    EXPECT_EQ(table.entry(n)->directory, c.directory) << c.path;
    EXPECT_EQ(table.isDirectoryArea(n), !c.directory.empty()) << c.path;
    ++n;
  }
}

TEST_F(AreaTableTest, AJamAreaHasItsBasePathAndNoDirectory) {
  struct Case {
    bool toDirectory;  // a stray switch: the storage byte wins
    std::string path;
    std::string base;
  };
  const Case cases[] = {
      {false, "/srv/fido/jam/lab.general", "/srv/fido/jam/lab.general"},
      {false, "JAM\\FSX_GEN", "JAM/FSX_GEN"},
      {true, "jam/fsx_gen/", "jam/fsx_gen"},
  };
  AreaFileBuilder b;
  std::uint16_t n = 5;  // a board number: JAM takes any number
  for (const Case& c : cases) {
    AreaFields a;
    a.name = "JAM" + std::to_string(n);
    a.toDirectory = c.toDirectory;
    a.directory = c.path;
    b.put(n++, a);
  }
  std::string file = b.str();
  for (std::uint16_t k = 5; k < n; ++k) file[(k - 1) * 400 + 270] = 1;
  dir.writeFile("AREAS.VMR", file);
  ASSERT_EQ(load(), status::kOk);
  n = 5;
  for (const Case& c : cases) {
    const AreaEntry* e = table.entry(n);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->jamBase, c.base) << c.path;
    EXPECT_EQ(e->directory, "") << c.path;
    EXPECT_TRUE(table.isJamArea(n));
    EXPECT_FALSE(table.isDirectoryArea(n));
    ++n;
  }
  EXPECT_FALSE(table.isJamArea(n));
}

TEST_F(AreaTableTest, NameOrderPutsALaterEqualNameInFront) {
  const char* names[] = {"B", "a", "C", "A", "\x8E"};  // 5: an umlaut, after Z
  AreaFileBuilder b;
  for (std::uint16_t n = 1; n <= 5; ++n) {
    AreaFields a;
    a.name = names[n - 1];
    b.put(n, a);
  }
  write(b);
  ASSERT_EQ(load(), status::kOk);
  // Areas 2 and 4 are both "A"; 4 was inserted later and stands in front.
  EXPECT_EQ(numbersInNameOrder(), (std::vector<std::uint16_t>{4, 2, 1, 3, 5}));
  // The search finds the front one of several equal names, so the area inserted last wins: 4 here,
  // and 10 once that is inserted.
  EXPECT_EQ(table.findByName("a"), 4);

  AreaRecord again;
  again.echoName = "A";
  // insert changes the table in memory only; the record does not have to be in the file, and area
  // 10 is a free slot there.
  ASSERT_EQ(table.insert(host, again, 10), status::kOk);
  EXPECT_EQ(numbersInNameOrder(), (std::vector<std::uint16_t>{10, 4, 2, 1, 3, 5}));
  EXPECT_EQ(table.findByName("A"), 10);
}

TEST_F(AreaTableTest, FindByNameComparesTheFirst40CharactersInUpperCase) {
  const std::string name40 = "COMP.LANG.PASCAL.BORLAND.TURBO.VERSION.6";
  ASSERT_EQ(name40.size(), 40u);
  AreaFields a;
  a.name = name40;
  AreaFields b;
  b.name = "GER.\x94KO";
  write(AreaFileBuilder().put(3, a).put(9, b));
  ASSERT_EQ(load(), status::kOk);
  EXPECT_EQ(table.findByName(name40), 3);
  // Characters after the 40th are ignored in the name searched for, since the name field cannot
  // hold more.
  EXPECT_EQ(table.findByName(name40 + ".AND.MORE"), 3);
  EXPECT_EQ(table.findByName("comp.lang.pascal.borland.turbo.version.6"), 3);
  EXPECT_EQ(table.findByName("ger.\x94ko"), 9);
  // The umlaut folds to its own capital and is not treated as a plain O.
  EXPECT_EQ(table.findByName("GER.OKO"), kNoArea);
  // A name that is merely the beginning of an entry's name is no match, although the longer one
  // above is cut to fit.
  EXPECT_EQ(table.findByName(name40.substr(0, 39)), kNoArea);
  // An empty name finds nothing, even though the free slots in the file have names of length zero.
  EXPECT_EQ(table.findByName(""), kNoArea);
}

TEST_F(AreaTableTest, NumbersOutsideTheTableAreFreeAreas) {
  AreaFields a;
  a.name = "ECHO";
  write(AreaFileBuilder().put(500, a));
  ASSERT_EQ(load(), status::kOk);
  // Covers zero, a free slot within the file, the first number past the table and kNoArea. The
  // questions answer no and the name is empty, so the result of a failed search can be handed on
  // without a test, except that entry gives a null pointer.
  for (const std::uint16_t n : {std::uint16_t{0}, std::uint16_t{1}, std::uint16_t{501},
                                kNoArea}) {
    EXPECT_EQ(table.entry(n), nullptr) << n;
    EXPECT_EQ(table.nameOf(n), "") << n;
    EXPECT_FALSE(table.isEchomail(n)) << n;
    EXPECT_FALSE(table.isNetmail(n)) << n;
    EXPECT_FALSE(table.isNewmail(n)) << n;
    EXPECT_FALSE(table.isDirectoryArea(n)) << n;
  }
  EXPECT_EQ(table.nameOf(500), "ECHO");
  EXPECT_TRUE(table.isEchomail(500));
}

TEST_F(AreaTableTest, NetmailGoesToTheLowestNumberedNetmailAreaOfTheAddress) {
  AreaFields echo;  // same address, but not a Netmail area
  echo.name = "ECHO";
  echo.zone = 2;
  echo.net = 240;
  echo.node = 5;
  AreaFields net7 = echo;
  net7.name = "NETMAIL.SEVEN";
  net7.mailType = 1;
  AreaFields net3 = net7;
  net3.name = "NETMAIL.THREE";
  AreaFields point = net7;
  point.name = "NETMAIL.POINT";
  point.point = 1;
  write(AreaFileBuilder().put(1, echo).put(7, net7).put(3, net3).put(9, point));
  ASSERT_EQ(load(), status::kOk);
  // Three areas carry this address: 1 is passed over as echomail, and of the two netmail areas 3
  // wins over 7.
  EXPECT_EQ(table.netmailAreaFor({2, 240, 5, 0}), 3);
  // The point is part of the comparison, so the address with point 1 has its own area and does not
  // fall back to that of the node.
  EXPECT_EQ(table.netmailAreaFor({2, 240, 5, 1}), 9);
  EXPECT_EQ(table.netmailAreaFor({1, 240, 5, 0}), kNoArea);
  EXPECT_EQ(table.netmailAreaFor({2, 240, 6, 0}), kNoArea);
}

TEST_F(AreaTableTest, FirstFreeNumber) {
  AreaFileBuilder b;
  for (const int n : {1, 2, 3, 4, 5, 7}) {
    AreaFields a;
    a.name = "A" + std::to_string(n);
    b.put(n, a);
  }
  write(b);
  ASSERT_EQ(load(), status::kOk);
  // The search goes upwards from the given number, which counts itself when it is free. From 1 it
  // passes the used 1..5 and stops at 6; from 7 it gives 8. Starting at 0 is the same as starting
  // at 1.
  EXPECT_EQ(table.firstFreeNumber(1), 6);
  EXPECT_EQ(table.firstFreeNumber(0), 6);
  EXPECT_EQ(table.firstFreeNumber(6), 6);
  EXPECT_EQ(table.firstFreeNumber(7), 8);
  EXPECT_EQ(table.firstFreeNumber(500), 500);
  // 500 is the last slot, so a start beyond it finds nothing; the search does not go round to the
  // free number 6.
  EXPECT_EQ(table.firstFreeNumber(501), kNoArea);

  AreaFileBuilder full;
  for (std::uint16_t n = 1; n <= 500; ++n) {
    AreaFields a;
    a.name = "A" + std::to_string(n);
    full.put(n, a);
  }
  write(full);
  ASSERT_EQ(load(), status::kOk);
  EXPECT_EQ(table.firstFreeNumber(1), kNoArea);
}

TEST_F(AreaTableTest, FilesOf199And500Records) {
  for (const std::uint32_t records : {199u, 500u}) {
    AreaFileBuilder b(records);
    for (std::uint32_t n = 1; n <= records; ++n) {
      AreaFields a;
      // Area 1 is named AREA.999 and area 500 is AREA.500, so each entry loaded sorts before the
      // ones already there. File order and name order are exact opposites, which makes an unsorted
      // table fail at both ends.
      a.name = "AREA." + std::to_string(1000 - n);  // names run against the numbers
      b.put(static_cast<std::uint16_t>(n), a);
    }
    write(b);
    ASSERT_EQ(load(), status::kOk) << records;
    EXPECT_EQ(table.size(), records);
    EXPECT_NE(table.entry(static_cast<std::uint16_t>(records)), nullptr);
    // The number after the last record is unused in both runs: 200 is simply not in the short
    // file, and 501 is past the table.
    EXPECT_EQ(table.entry(static_cast<std::uint16_t>(records + 1)), nullptr);
    EXPECT_EQ(table.findByName("AREA.999"), 1);
    EXPECT_EQ(table.inNameOrder().front()->number, records);
    EXPECT_EQ(table.inNameOrder().back()->number, 1);
  }
}

TEST_F(AreaTableTest, LoadingFailures) {
  // Missing file: the version test lets it pass, the open refuses it.
  EXPECT_EQ(load(), kOpenError);
  // Sizes that are not a multiple of 400.
  for (const std::size_t size : {1u, 399u, 401u, 400u * 500 + 1, 641u}) {
    dir.writeFile("AREAS.VMR", std::string(size, '\0'));
    EXPECT_EQ(load(), kFormatError) << size;
    EXPECT_EQ(table.size(), 0u);
  }
  // An empty file is a table without areas.
  dir.writeFile("AREAS.VMR", "");
  EXPECT_EQ(load(), status::kOk);
  EXPECT_EQ(table.size(), 0u);
}

// A record that cannot be one of this version gives the file away as one
// of the previous version, whatever its size says.
TEST_F(AreaTableTest, ARecordThatCannotBeOfThisVersionRefusesTheFile) {
  struct Case {
    const char* what;
    std::size_t offset;
    std::uint8_t byte;
    bool refused;
    std::size_t areas;  // loaded when not refused
  };
  const Case cases[] = {
      {"name of 40", 0, 40, false, 2},          {"name of 41", 0, 41, true, 0},
      {"description of 61", 41, 61, true, 0},   {"directory of 61", 104, 61, true, 0},
      {"origin of 60", 169, 60, false, 1},      {"origin of 61", 169, 61, true, 0},
      {"domain of 21", 238, 21, true, 0},
      // The first reserved byte is the storage byte: 1 marks a JAM area.
      {"storage byte of a JAM area", 270, 1, false, 1},
      {"storage byte 2", 270, 2, true, 0},      {"second reserved byte", 271, 1, true, 0},
      {"last reserved byte", 399, 0x80, true, 0}, {"totals", 266, 0xFF, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AreaFields a;
    a.name = "ECHO";
    std::string file = AreaFileBuilder().put(3, a).str();
    file[299 * 400 + c.offset] = static_cast<char>(c.byte);  // a free slot
    dir.writeFile("AREAS.VMR", file);
    EXPECT_EQ(load(), c.refused ? kFormatError : status::kOk);
    EXPECT_EQ(table.size(), c.areas);
    EXPECT_EQ(TestAreaFileContents(host, dir.path("AREAS.VMR")),
              c.refused ? kFormatError : status::kOk);
  }
}

// Only the 500 slots are read, when loading and when adding the totals,
// however long the file is: the reads past them would fail here.
TEST_F(AreaTableTest, AFileLongerThan500RecordsIsReadNoFurther) {
  AreaFields a;
  a.name = "LAST";
  AreaFileBuilder b(600);
  b.put(500, a);
  write(b);
  FailingReadHost failing;
  failing.readsLeft = 5;  // the 500 slots in blocks of 100, and no more
  ASSERT_EQ(table.load(failing, systemDir(), ""), status::kOk);
  EXPECT_EQ(table.findByName("LAST"), 500);
  table.entry(500)->importedThisRun = 2;
  // The budget is filled up again before each call because the previous one used all five reads.
  // The file has 600 records, so a sixth block would exist and reading it would fail.
  failing.readsLeft = 5;
  ASSERT_EQ(table.saveTotals(failing, systemDir()), status::kOk);
  EXPECT_EQ(WordAt(dir.readFile("AREAS.VMR"), 499 * 400 + 266), 2);
  failing.readsLeft = 5;
  EXPECT_EQ(TestAreaFileContents(failing, dir.path("AREAS.VMR")), status::kOk);
}

TEST_F(AreaTableTest, TheFileNameIsFoundInAnyLetterCase) {
  AreaFields a;
  a.name = "ECHO";
  // On a file system that tells upper from lower case this is a different name from AREAS.VMR, so
  // opening the exact spelling would not find it.
  dir.writeFile("areas.vmr", AreaFileBuilder().put(4, a).str());
  ASSERT_EQ(load(), status::kOk);
  EXPECT_EQ(table.findByName("ECHO"), 4);
}

TEST_F(AreaTableTest, LoadingEmptiesAPreviousTable) {
  AreaFields a;
  a.name = "FIRST";
  write(AreaFileBuilder().put(1, a));
  ASSERT_EQ(load(), status::kOk);
  a.name = "SECOND";
  write(AreaFileBuilder().put(2, a));
  ASSERT_EQ(load(), status::kOk);
  // The second file has area 2 only. Entries left from the first load would show in the size, by
  // number and by name, so all three are looked at.
  EXPECT_EQ(table.size(), 1u);
  EXPECT_EQ(table.entry(1), nullptr);
  EXPECT_EQ(table.findByName("FIRST"), kNoArea);
  EXPECT_EQ(table.findByName("SECOND"), 2);
  table.clear();
  EXPECT_EQ(table.size(), 0u);
  EXPECT_EQ(table.entry(2), nullptr);
}

TEST_F(AreaTableTest, ReadFaultEndsTheLoadingAfterTheBlocksRead) {
  AreaFileBuilder b;
  for (std::uint16_t n = 1; n <= 500; ++n) {
    AreaFields a;
    a.name = "A" + std::to_string(n);
    b.put(n, a);
  }
  write(b);
  FailingReadHost failing;
  failing.readsLeft = 1;  // the first block of 100 records, then a fault
  // The table is not emptied on a read fault: areas 1..100 of the first block stay usable, so only
  // the returned code tells a caller that the rest is missing.
  EXPECT_EQ(table.load(failing, systemDir(), ""), kReadError);
  EXPECT_EQ(table.size(), 100u);
  EXPECT_NE(table.entry(100), nullptr);
  EXPECT_EQ(table.entry(101), nullptr);
}

TEST_F(AreaTableTest, NotEnoughMemory) {
  AreaFields a;
  a.name = "ONE";
  AreaFields b = a;
  b.name = "TWO";
  AreaFields c = a;
  c.name = "THREE";
  write(AreaFileBuilder().put(1, a).put(2, b).put(3, c));

  host.memoryLargestBlock = kAreaEntryMemory;  // 246 bytes: not one entry
  EXPECT_EQ(load(), kNoMemory);
  EXPECT_EQ(table.size(), 0u);
  // The largest free block must exceed kAreaEntryMemory: 246 bytes are refused and 247 are enough.
  // The host gives the same answer each time, so all three entries fit.
  host.memoryLargestBlock = kAreaEntryMemory + 1;
  EXPECT_EQ(load(), status::kOk);
  EXPECT_EQ(table.size(), 3u);

  // Running out in the middle keeps what was loaded.
  ShrinkingMemoryHost shrinking;
  shrinking.roomyAnswers = 2;
  // Memory is asked for once per entry, so two good answers load areas 1 and 2 and the third one
  // ends the loading.
  EXPECT_EQ(table.load(shrinking, systemDir(), ""), kNoMemory);
  EXPECT_EQ(table.size(), 2u);
  EXPECT_NE(table.entry(2), nullptr);
  EXPECT_EQ(table.entry(3), nullptr);
}

TEST_F(AreaTableTest, TotalsWrapAt65536) {
  AreaFields a;
  a.name = "FULL";
  a.totalImport = 65535;
  a.totalExport = 65000;
  write(AreaFileBuilder().put(1, a));
  ASSERT_EQ(load(), status::kOk);
  table.entry(1)->importedThisRun = 2;
  table.entry(1)->exportedThisRun = 600;
  ASSERT_EQ(table.saveTotals(host, systemDir()), status::kOk);
  const std::string file = dir.readFile("AREAS.VMR");
  // The totals are 16-bit words and wrap: 65535 + 2 gives 65537 - 65536 = 1, and 65000 + 600 gives
  // 65600 - 65536 = 64. The carry must not spill into the next field.
  EXPECT_EQ(WordAt(file, 266), 1);
  EXPECT_EQ(WordAt(file, 268), 64);
}

TEST_F(AreaTableTest, TotalsRewriteOnlyChangedBlocksAndNoOtherByte) {
  AreaFileBuilder b;
  for (const int n : {5, 150, 450, 460}) {
    AreaFields a;
    a.name = "AREA" + std::to_string(n);
    a.origin = "";  // gets the default origin in memory, never on disk
    a.totalImport = 1000;
    a.totalExport = 2000;
    b.put(n, a);
  }
  write(b);
  const std::string before = dir.readFile("AREAS.VMR");
  ASSERT_EQ(load(), status::kOk);
  table.entry(5)->importedThisRun = 3;    // block 0
  table.entry(450)->exportedThisRun = 4;  // block 4
  table.entry(460)->importedThisRun = 1;  // block 4 as well
  // Area 150 (block 1) has nothing to add; blocks 2 and 3 have no areas.

  const std::uint64_t writesBefore = host.writesSeen();
  ASSERT_EQ(table.saveTotals(host, systemDir()), status::kOk);
  // Four areas lie in three blocks, but only blocks 0 and 4 have something to add. Areas 450 and
  // 460 share block 4 and go out in one write, which makes two. The host counts all its writes, so
  // the difference is taken.
  EXPECT_EQ(host.writesSeen() - writesBefore, 2u);

  std::string expected = before;
  auto setWord = [&expected](std::size_t off, unsigned v) {
    expected[off] = static_cast<char>(v & 0xFF);
    expected[off + 1] = static_cast<char>(v >> 8);
  };
  // Area 5 is record 4, so its import total is at 4 * 400 + 266 = 1866; the export total of a
  // record follows two bytes later. Each counter goes to its own field: 1000 + 3 and 2000 + 4.
  setWord(4 * 400 + 266, 1003);
  setWord(449 * 400 + 268, 2004);
  setWord(459 * 400 + 266, 1001);
  EXPECT_EQ(dir.readFile("AREAS.VMR"), expected);

  // A run that counted nothing writes nothing.
  table.entry(5)->importedThisRun = 0;
  table.entry(450)->exportedThisRun = 0;
  table.entry(460)->importedThisRun = 0;
  // The counters were set to zero by hand, so the outcome does not depend on whether saveTotals
  // clears them itself.
  const std::uint64_t writesIdle = host.writesSeen();
  ASSERT_EQ(table.saveTotals(host, systemDir()), status::kOk);
  EXPECT_EQ(host.writesSeen(), writesIdle);
  EXPECT_EQ(dir.readFile("AREAS.VMR"), expected);
}

TEST_F(AreaTableTest, SavingTheTotalsFailures) {
  AreaFields a;
  a.name = "ECHO";
  write(AreaFileBuilder().put(120, a));
  ASSERT_EQ(load(), status::kOk);
  table.entry(120)->importedThisRun = 1;
  const std::string before = dir.readFile("AREAS.VMR");

  host.failWriteNumber(1);
  EXPECT_EQ(table.saveTotals(host, systemDir()), kWriteError);
  host.failWriteNumber(0);
  // A failed save must leave the file byte for byte as it was, not partly updated.
  EXPECT_EQ(dir.readFile("AREAS.VMR"), before);

  FailingReadHost failing;
  failing.readsLeft = 1;  // block 0 reads, block 1 (area 120) does not
  EXPECT_EQ(table.saveTotals(failing, systemDir()), kReadError);
  EXPECT_EQ(dir.readFile("AREAS.VMR"), before);

  EXPECT_EQ(table.saveTotals(host, dir.root() + "/missing/"), kOpenError);
}

TEST_F(AreaTableTest, AddAnAreaWritesTheRecordThenTheEntry) {
  AreaFields a;
  a.name = "OLD";
  write(AreaFileBuilder().put(1, a));
  ASSERT_EQ(load("Default origin"), status::kOk);

  AreaRecord r;
  r.echoName = "NEW.ECHO";
  r.mailType = MailType::kEchomail;
  r.setOriginAddress({2, 240, 5, 0});
  ASSERT_EQ(table.addArea(host, systemDir(), 20, r), status::kOk);

  const std::string file = dir.readFile("AREAS.VMR");
  ASSERT_EQ(file.size(), 200000u);
  EXPECT_EQ(file.substr(19 * 400, 9), std::string("\x08NEW.ECHO"));
  // The file keeps the empty origin, while the entry shows the default one. addArea is not given a
  // default, so the table has to remember the text from load.
  EXPECT_EQ(file[19 * 400 + 169], '\0');  // no origin line written
  // The net is the second word of the address, at 232, after the zone at 230.
  EXPECT_EQ(WordAt(file, 19 * 400 + 232), 240);
  EXPECT_EQ(table.findByName("new.echo"), 20);
  EXPECT_EQ(table.entry(20)->originText, "Default origin  (2:240/5)");
  EXPECT_TRUE(table.isEchomail(20));
}

TEST_F(AreaTableTest, AddAnAreaFailuresLeaveTheTableAlone) {
  AreaFields a;
  a.name = "OLD";
  write(AreaFileBuilder(10).put(1, a));  // a short file of 10 records
  ASSERT_EQ(load(), status::kOk);
  AreaRecord r;
  r.echoName = "NEW";

  // Area 12 is record 11, but the file ends at record 10, so writing there would leave a gap.
  EXPECT_EQ(table.addArea(host, systemDir(), 12, r), kSeekError);
  host.failWriteNumber(1);
  EXPECT_EQ(table.addArea(host, systemDir(), 5, r), kWriteError);
  host.failWriteNumber(0);
  EXPECT_EQ(table.addArea(host, dir.root() + "/missing/", 5, r), kOpenError);
  // The entry is made only after the record has been written, so none of the three failures may
  // leave a name in memory that is not on disk.
  EXPECT_EQ(table.findByName("NEW"), kNoArea);
  EXPECT_EQ(table.size(), 1u);

  // Record 10 is the end of the file: adding there lengthens it.
  ASSERT_EQ(table.addArea(host, systemDir(), 11, r), status::kOk);
  EXPECT_EQ(dir.readFile("AREAS.VMR").size(), 11u * 400);
  EXPECT_EQ(table.findByName("NEW"), 11);
}

}  // namespace
}  // namespace vmr
