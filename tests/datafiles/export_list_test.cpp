/*
 * Checks how an export list, a text file with one area name per line, sets the scan flags of an
 * area table. The fixture fills the table with directory, board and pass-through areas; a test
 * then writes a list to the scratch directory, applies it and compares flags() with a map of
 * expected values. For the read fault, a host that hands out wrapped files makes reads fail after
 * a set number.
 */
#include "datafiles/export_list.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "host/fake_host.h"
#include "support/scratch_dir.h"

namespace vmr {
namespace {

constexpr ErrorCode kCantOpen = 201;
constexpr ErrorCode kReadFault = 203;

// Reads that fail from the n-th on.
class FailingReadFile : public HostFile {
 public:
  FailingReadFile(std::unique_ptr<HostFile> inner, int& readsLeft)
      : inner_(std::move(inner)), readsLeft_(readsLeft) {}
  DosError read(std::span<std::uint8_t> buf, std::size_t& got) override {
    // The test comes before the decrement: with readsLeft at 1 the first read passes and leaves 0,
    // and the second fails. The counter belongs to the host, so it runs on across the files that
    // host opens.
    if (readsLeft_-- <= 0) {
      got = 0;
      return dos::kReadFault;
    }
    return inner_->read(buf, got);
  }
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
  // Refers to the host's counter, so the host must outlive the file.
  int& readsLeft_;
};

class FailingReadHost : public FakeHost {
 public:
  int readsLeft = 1 << 30;
  DosError openFile(const std::string& path, OpenMode mode,
                    std::unique_ptr<HostFile>& out) override {
    const DosError e = FakeHost::openFile(path, mode, out);
    // The wrapper takes ownership of the real file before out is assigned; a failed open is passed
    // on unwrapped.
    if (e == dos::kOk) out = std::make_unique<FailingReadFile>(std::move(out), readsLeft);
    return e;
  }
};

const std::string kLongName = "COMP.LANG.PASCAL.BORLAND.TURBO.VERSION.6";  // 40

class ExportListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(kLongName.size(), 40u);
    // Directory areas 201..204, a board area 1 and a pass-through area 250.
    add(201, "DIR.ONE", "msg/one");
    add(202, "DIR.TWO", "msg/two");
    add(203, "DIR.THREE", "msg/three");
    add(204, kLongName, "msg/long");
    add(1, "BOARD.ONE", "");
    add(250, "PASS.THROUGH", "");
  }

  // An empty directory makes an area that is not exported to a directory. The ASSERT leaves just
  // this helper, but as a fatal failure during SetUp it still keeps the test body from running.
  void add(std::uint16_t number, const std::string& name, const std::string& directory) {
    AreaRecord r;
    r.echoName = name;
    r.exportToDirectory = !directory.empty();
    r.directoryPath = directory;
    ASSERT_EQ(areas.insert(host, r, number), status::kOk);
  }

  ErrorCode apply(const std::string& text) {
    dir.writeFile("EXPORT.LST", text);
    return ApplyExportList(host, dir.path("EXPORT.LST"), areas);
  }

  std::map<std::uint16_t, bool> flags() const {
    std::map<std::uint16_t, bool> out;
    for (const AreaEntry* e : areas.inNameOrder()) out[e->number] = e->scan;
    return out;
  }

  testing::ScratchDir dir;
  FakeHost host;
  AreaTable areas;
};

TEST_F(ExportListTest, OnlyTheNamedDirectoryAreasAreScanned) {
  struct Case {
    const char* what;
    std::string list;
    std::map<std::uint16_t, bool> flags;
  };
  // "\x1A" and "DIR.TWO" are separate literals because D is a hex digit and would be taken into
  // the escape. The long line has 54 characters, and its first 40 are the name of area 204.
  const Case cases[] = {
      {"lines in any case, DOS line ends, blanks around, empty lines",
       "dir.one\r\n\r\n\n  DIR.THREE \t\r\nNO.SUCH.AREA\r\n",
       {{201, true}, {202, false}, {203, true}, {204, false}, {1, true}, {250, true}}},
      {"a line over 40 characters names its first 40",
       kLongName + ".AND.SOME.MORE\n",
       {{201, false}, {202, false}, {203, false}, {204, true}, {1, true}, {250, true}}},
      {"the last line needs no line end", "DIR.TWO",
       {{201, false}, {202, true}, {203, false}, {204, false}, {1, true}, {250, true}}},
      {"Ctrl-Z ends the file", "DIR.ONE\r\n\x1A" "DIR.TWO\r\n",
       {{201, true}, {202, false}, {203, false}, {204, false}, {1, true}, {250, true}}},
      {"an empty list leaves only the boards and pass-through areas", "",
       {{201, false}, {202, false}, {203, false}, {204, false}, {1, true}, {250, true}}},
      {"naming a board changes nothing", "BOARD.ONE\n",
       {{201, false}, {202, false}, {203, false}, {204, false}, {1, true}, {250, true}}},
  };
  for (const Case& c : cases) {
    // Puts each flag back to true, so that a flag cleared by the case before cannot pass as the
    // result of this one.
    for (AreaEntry* e : areas.inNameOrder()) e->scan = true;
    EXPECT_EQ(apply(c.list), status::kOk) << c.what;
    EXPECT_EQ(flags(), c.flags) << c.what;
  }
}

TEST_F(ExportListTest, AListThatCannotBeOpenedChangesNoFlag) {
  EXPECT_EQ(ApplyExportList(host, dir.path("MISSING.LST"), areas), kCantOpen);
  for (const auto& [number, scan] : flags()) EXPECT_TRUE(scan) << number;
}

// An error does not mean the flags are untouched: unlike a failed open, a fault midway still
// applies the names read so far, so 202 stays scanned and the other directory areas are cleared.
TEST_F(ExportListTest, AReadFaultKeepsTheNamesReadBefore) {
  // 5000 bytes: the first read takes the name and part of the padding,
  // the second read fails.
  dir.writeFile("EXPORT.LST", "DIR.TWO\n" + std::string(5000, '\n'));
  FailingReadHost failing;
  failing.readsLeft = 1;
  EXPECT_EQ(ApplyExportList(failing, dir.path("EXPORT.LST"), areas), kReadFault);
  EXPECT_EQ(flags(), (std::map<std::uint16_t, bool>{
                         {201, false}, {202, true}, {203, false}, {204, false}, {1, true},
                         {250, true}}));
}

}  // namespace
}  // namespace vmr
