// LinuxHost against a real scratch directory: letter case, open modes and
// their DOS errors, the directory search, file times and moving files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/linux_host.h"
#include "support/scratch_dir.h"

namespace vmr {
namespace {

using vmr::testing::ReadWholeFile;
using vmr::testing::ScratchDir;
using vmr::testing::WriteWholeFile;

// Runs a LinuxHost on real files and checks that it behaves as DOS programs expect: names match in
// other letter cases, backslashes separate directories, and failures come back as DOS errors. A
// path is first matched to what is on disk, then opened as a HostFile, searched, stamped, moved or
// removed. The tests set up and inspect the disk through ScratchDir or plain system calls, so the
// host is not checked against itself alone. Several steps build on the files left by the step
// before, so their order within a test matters.
std::span<const std::uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Makes a single read of at most 4096 bytes from the current position, so it gives the whole
// content only for short files and after a seek to the start. The position moves on, and a second
// call at the end returns an empty string.
std::string ReadAll(HostFile& f) {
  std::vector<std::uint8_t> buf(4096);
  std::size_t got = 0;
  EXPECT_EQ(f.read(buf, got), dos::kOk);
  return std::string(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(got));
}

// Hundredths and weekday stay at their defaults. The packed form holds the seconds halved, so
// callers pass even seconds when they expect the same value back: 44 survives, 45 would become 44.
std::uint32_t Packed(int y, int mo, int d, int h, int mi, int s) {
  DateTime t;
  t.year = y;
  t.month = mo;
  t.day = d;
  t.hour = h;
  t.minute = mi;
  t.second = s;
  return PackDosTime(t);
}

// Keeps the order of the search result, so comparing the list with an expected one checks the
// sorting as well as the selection.
std::vector<std::string> Names(const std::vector<FileInfo>& found) {
  std::vector<std::string> names;
  for (const FileInfo& f : found) names.push_back(f.name);
  return names;
}

TEST(LinuxHostFiles, FindsAnExistingFileWhateverItsLetterCase) {
  ScratchDir dir;
  dir.writeFile("node.vmr", "lower");
  dir.writeFile("MSGHDR.BBS", "upper");
  dir.writeFile("Sub/Areas.Vmr", "mixed");
  LinuxHost host;
  struct Case {
    std::string asked;
    std::string onDisk;
    std::string content;
  };
  // onDisk is the spelling the host must report, whatever was asked for. The fourth row needs the
  // directory matched as well as the file, and the last one has backslashes in a path whose root
  // is written with slashes.
  const Case cases[] = {
      {dir.path("NODE.VMR"), dir.path("node.vmr"), "lower"},
      {dir.path("node.vmr"), dir.path("node.vmr"), "lower"},
      {dir.path("msghdr.bbs"), dir.path("MSGHDR.BBS"), "upper"},
      {dir.path("sub/AREAS.VMR"), dir.path("Sub/Areas.Vmr"), "mixed"},
      {dir.root() + "\\Sub\\areas.vmr", dir.path("Sub/Areas.Vmr"), "mixed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    EXPECT_EQ(host.resolveExisting(c.asked), c.onDisk);
    EXPECT_TRUE(host.fileExists(c.asked));
    std::unique_ptr<HostFile> f;
    ASSERT_EQ(host.openFile(c.asked, OpenMode::Read, f), dos::kOk);
    EXPECT_EQ(ReadAll(*f), c.content);
  }
  // A name that is only the beginning of an existing one is no match, and not found is told by an
  // empty string.
  EXPECT_EQ(host.resolveExisting(dir.path("NODE.VM")), "");
  EXPECT_TRUE(host.directoryExists(dir.path("SUB")));
  EXPECT_TRUE(host.directoryExists(dir.path("SUB") + "/"));
  // The directory is there, but it does not count as a file.
  EXPECT_FALSE(host.fileExists(dir.path("SUB")));
}

// A short name (a message file, a packet extension) is looked for in the
// letter cases programs write, without reading its directory; a name of
// more letters in any case at all.
TEST(LinuxHostFiles, ShortNamesAreFoundInTheCasesProgramsWrite) {
  ScratchDir dir;
  // Each file holds its own name as content, and no two names differ in letter case alone, so a
  // lookup has one possible answer.
  for (const char* name : {"1.msg", "2.MSG", "3.Msg", "4.mSg", "ABC.Pkt.Bak"}) {
    dir.writeFile(name, name);
  }
  LinuxHost host;
  // The second name is the one on disk, with "" for not found. 4.mSg is found only when asked for
  // exactly, while ABC.Pkt.Bak has enough letters to be matched in any case.
  const std::pair<const char*, const char*> cases[] = {
      {"1.MSG", "1.msg"}, {"2.msg", "2.MSG"}, {"3.MSG", "3.Msg"},
      {"4.mSg", "4.mSg"},  // as written
      {"4.MSG", ""},       // a random mix is not looked for
      {"abc.pkt.bak", "ABC.Pkt.Bak"},
  };
  for (const auto& [asked, found] : cases) {
    SCOPED_TRACE(asked);
    const std::string expected = *found == '\0' ? std::string() : dir.path(found);
    EXPECT_EQ(host.resolveExisting(dir.path(asked)), expected);
  }
}

TEST(LinuxHostFiles, CreateUsesTheNameAsWrittenButNeverMakesASecondCaseVariant) {
  ScratchDir dir;
  LinuxHost host;
  std::unique_ptr<HostFile> f;
  ASSERT_EQ(host.openFile(dir.path("NODE.VMR"), OpenMode::Create, f), dos::kOk);
  ASSERT_EQ(f->write(Bytes("first")), dos::kOk);
  ASSERT_EQ(f->close(), dos::kOk);
  EXPECT_EQ(dir.readFile("NODE.VMR"), "first");

  // Create on another letter case truncates the same file.
  ASSERT_EQ(host.openFile(dir.path("node.vmr"), OpenMode::Create, f), dos::kOk);
  // The new text is shorter than the old on purpose: without the truncation the file would read
  // 2ndst.
  ASSERT_EQ(f->write(Bytes("2nd")), dos::kOk);
  f.reset();
  EXPECT_FALSE(dir.exists("node.vmr"));
  EXPECT_EQ(dir.readFile("NODE.VMR"), "2nd");

  // CreateNew must see NODE.VMR behind the differently written name. A plain exclusive create on a
  // case-sensitive file system would succeed and leave two variants.
  EXPECT_EQ(host.openFile(dir.path("Node.Vmr"), OpenMode::CreateNew, f), dos::kFileExists);
  EXPECT_EQ(dir.readFile("NODE.VMR"), "2nd");

  // A directory written in another letter case is the existing one; the
  // new name keeps its own case.
  dir.makeDir("OUT");
  ASSERT_EQ(host.openFile(dir.path("out/00FA006A.CLO"), OpenMode::CreateNew, f), dos::kOk);
  f.reset();
  EXPECT_TRUE(dir.exists("OUT/00FA006A.CLO"));
  EXPECT_FALSE(dir.exists("out"));
  EXPECT_EQ(host.openFile(dir.path("out/MISSING"), OpenMode::Read, f), dos::kFileNotFound);
}

TEST(LinuxHostFiles, ReportsTheDosErrorOfAFailedOpen) {
  ScratchDir dir;
  dir.makeDir("AREA");
  dir.writeFile("EXISTS", "x");
  // A FIFO with no writer blocks a plain open for reading, so the host has to recognise it without
  // waiting on it.
  ASSERT_EQ(::mkfifo(dir.path("FIFO").c_str(), 0600), 0);
  LinuxHost host;
  struct Case {
    std::string path;
    OpenMode mode;
    DosError expected;
  };
  // The error tells which part of the path is at fault: a missing last name gives kFileNotFound,
  // while a parent that is missing or is itself a file, as in EXISTS/FILE, gives kPathNotFound. A
  // directory in place of the file gives kAccessDenied.
  const Case cases[] = {
      {dir.path("MISSING"), OpenMode::Read, dos::kFileNotFound},
      {dir.path("MISSING"), OpenMode::ReadWrite, dos::kFileNotFound},
      {dir.path("MISSING"), OpenMode::Append, dos::kFileNotFound},
      {dir.path("NODIR/FILE"), OpenMode::Read, dos::kPathNotFound},
      {dir.path("NODIR/FILE"), OpenMode::Create, dos::kPathNotFound},
      {dir.path("EXISTS/FILE"), OpenMode::Create, dos::kPathNotFound},
      {dir.path("EXISTS"), OpenMode::CreateNew, dos::kFileExists},
      {dir.path("AREA"), OpenMode::Read, dos::kAccessDenied},
      {dir.path("AREA"), OpenMode::Create, dos::kAccessDenied},
      // A FIFO is no file to open (and opening it must not hang), nor one
      // to write over.
      {dir.path("FIFO"), OpenMode::Read, dos::kFileNotFound},
      {dir.path("FIFO"), OpenMode::ReadWrite, dos::kFileNotFound},
      {dir.path("FIFO"), OpenMode::Create, dos::kAccessDenied},
  };
  for (const Case& c : cases) {
    // Declared afresh for each row, so the null check below speaks of this open and not of an
    // earlier one.
    std::unique_ptr<HostFile> f;
    EXPECT_EQ(host.openFile(c.path, c.mode, f), c.expected)
        << c.path << " mode " << static_cast<int>(c.mode);
    EXPECT_EQ(f, nullptr);
  }
}

TEST(LinuxHostFiles, ReadOnlyFileRefusesWriteAccess) {
  // The superuser passes the permission bits by, so the refusal expected below would not come.
  if (::geteuid() == 0) GTEST_SKIP() << "root may write any file";
  ScratchDir dir;
  dir.writeFile("RO", "x");
  ASSERT_EQ(::chmod(dir.path("RO").c_str(), 0444), 0);
  LinuxHost host;
  std::unique_ptr<HostFile> f;
  EXPECT_EQ(host.openFile(dir.path("RO"), OpenMode::ReadWrite, f), dos::kAccessDenied);
  EXPECT_EQ(host.openFile(dir.path("RO"), OpenMode::Read, f), dos::kOk);
}

TEST(LinuxHostFiles, ReadWriteSeekTruncateAndAppend) {
  ScratchDir dir;
  LinuxHost host;
  std::unique_ptr<HostFile> f;
  ASSERT_EQ(host.openFile(dir.path("MSGTXT.BBS"), OpenMode::Create, f), dos::kOk);
  ASSERT_EQ(f->write(Bytes("0123456789")), dos::kOk);
  std::uint64_t pos = 0, size = 0;
  ASSERT_EQ(f->position(pos), dos::kOk);
  EXPECT_EQ(pos, 10u);
  // The write at 4 replaces two bytes and leaves 0123xy6789; cutting at 8 then drops the 89. The
  // file is read again from 0, because reading starts at the current position.
  ASSERT_EQ(f->seek(4), dos::kOk);
  ASSERT_EQ(f->write(Bytes("xy")), dos::kOk);
  ASSERT_EQ(f->truncate(8), dos::kOk);
  ASSERT_EQ(f->size(size), dos::kOk);
  EXPECT_EQ(size, 8u);
  ASSERT_EQ(f->commit(), dos::kOk);
  ASSERT_EQ(f->seek(0), dos::kOk);
  EXPECT_EQ(ReadAll(*f), "0123xy67");
  // Reading at the end is not an error, it just gives nothing.
  std::uint8_t byte = 0;
  // Starts at a value the read cannot return, so the 0 below proves that got was set and not just
  // left alone.
  std::size_t got = 99;
  EXPECT_EQ(f->read({&byte, 1}, got), dos::kOk);
  EXPECT_EQ(got, 0u);
  ASSERT_EQ(f->close(), dos::kOk);
  // The HostFile object outlives its close. Later calls on it report kInvalidHandle, so closing
  // twice is an error the caller can see.
  EXPECT_EQ(f->close(), dos::kInvalidHandle);
  EXPECT_EQ(f->write(Bytes("z")), dos::kInvalidHandle);

  // Append starts with the position at the end, 8 here. The seek to 0 is accepted but does not
  // steer the write that follows.
  ASSERT_EQ(host.openFile(dir.path("msgtxt.bbs"), OpenMode::Append, f), dos::kOk);
  ASSERT_EQ(f->position(pos), dos::kOk);
  EXPECT_EQ(pos, 8u);
  ASSERT_EQ(f->seek(0), dos::kOk);
  ASSERT_EQ(f->write(Bytes("END")), dos::kOk);  // still lands at the end
  f.reset();
  EXPECT_EQ(dir.readFile("MSGTXT.BBS"), "0123xy67END");

  ASSERT_EQ(host.openFile(dir.path("MSGTXT.BBS"), OpenMode::Read, f), dos::kOk);
  // Read mode refuses changes with kAccessDenied, unlike a closed file, which gives
  // kInvalidHandle.
  EXPECT_EQ(f->write(Bytes("no")), dos::kAccessDenied);
  EXPECT_EQ(f->truncate(0), dos::kAccessDenied);
}

TEST(LinuxHostFiles, ReadAndWriteAtAPlaceAndTheSizeWhenOpened) {
  ScratchDir dir;
  dir.writeFile("MSGHDR.BBS", "0123456789");
  LinuxHost host;
  std::unique_ptr<HostFile> f;
  ASSERT_EQ(host.openFile(dir.path("MSGHDR.BBS"), OpenMode::ReadWrite, f), dos::kOk);
  ASSERT_EQ(f->writeAt(4, Bytes("xy")), dos::kOk);
  // The file had ten bytes, 0 to 9. Writing one at offset 12 fills 10 and 11 with zeros and makes
  // the size 13.
  ASSERT_EQ(f->writeAt(12, Bytes("!")), dos::kOk);  // behind the end: a gap of zeros
  std::uint8_t buf[8] = {};
  std::size_t got = 0;
  // Eight bytes from offset 2 cover 2 to 9 and so stop just before the gap.
  ASSERT_EQ(f->readAt(2, buf, got), dos::kOk);
  EXPECT_EQ(std::string(buf, buf + got), std::string("23xy6789"));
  ASSERT_EQ(f->readAt(9, buf, got), dos::kOk);  // the end is not an error
  // The length is given because the zeros would otherwise end the literal after the 9. Only four
  // bytes remain from offset 9, so the read comes back short.
  EXPECT_EQ(std::string(buf, buf + got), std::string("9\0\0!", 4));
  ASSERT_EQ(f->readAt(40, buf, got), dos::kOk);
  EXPECT_EQ(got, 0u);

  // The size at the open stays what it was; the size now follows the file.
  std::uint64_t opened = 0, now = 0;
  ASSERT_EQ(f->sizeWhenOpened(opened), dos::kOk);
  ASSERT_EQ(f->size(now), dos::kOk);
  EXPECT_EQ(opened, 10u);
  EXPECT_EQ(now, 13u);
  ASSERT_EQ(f->close(), dos::kOk);
  EXPECT_EQ(f->readAt(0, buf, got), dos::kInvalidHandle);
  EXPECT_EQ(f->writeAt(0, Bytes("z")), dos::kInvalidHandle);
  EXPECT_EQ(dir.readFile("MSGHDR.BBS"), std::string("0123xy6789\0\0!", 13));

  ASSERT_EQ(host.openFile(dir.path("MSGHDR.BBS"), OpenMode::Read, f), dos::kOk);
  EXPECT_EQ(f->writeAt(0, Bytes("no")), dos::kAccessDenied);
  // Opening again takes a new starting size, which now includes the three bytes added through the
  // earlier handle.
  ASSERT_EQ(f->sizeWhenOpened(opened), dos::kOk);
  EXPECT_EQ(opened, 13u);
}

// Gives each search test a fresh IN directory that mixes regular files with things whose names
// match the patterns but which must stay out: a directory, two links and a FIFO. The tests share
// no files, since the fixture is built anew for each of them.
class LinuxHostSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"a.pkt", "B.PKT", "c.Pkt.bak", "10.MSG", "2.MSG", "1.msg",
                             "x.MSG", "0000FFFA.MO1", "README"}) {
      // The content is the name itself, so a file's size equals the length of its name; the size
      // check on B.PKT relies on this.
      dir_.writeFile(std::string("IN/") + name, name);
    }
    dir_.makeDir("IN/d.PKT");  // a directory never counts
    // The link target is relative to IN and is a regular file inside it. Even so link.PKT must not
    // be listed: being a link is enough to leave it out.
    ASSERT_EQ(::symlink("a.pkt", dir_.path("IN/link.PKT").c_str()), 0);
    ASSERT_EQ(::symlink("/etc/passwd", dir_.path("IN/evil.PKT").c_str()), 0);
    ASSERT_EQ(::mkfifo(dir_.path("IN/fifo.PKT").c_str(), 0600), 0);
  }
  ScratchDir dir_;
  LinuxHost host_;
};

TEST_F(LinuxHostSearch, TakesRegularFilesOnlyInAFixedOrder) {
  using List = std::vector<std::string>;
  struct Case {
    const char* pattern;
    List names;
  };
  // Letter case plays no part in the order, so a.pkt comes before B.PKT. The *.MSG rows sort by
  // number, with 2 before 10, while *.* sorts as text, with 10.MSG before 2.MSG. c.Pkt.bak shows
  // that *.PKT has to match up to the end of the name.
  const Case cases[] = {
      {"*.PKT", {"a.pkt", "B.PKT"}},
      {"*.pkt", {"a.pkt", "B.PKT"}},
      {"?.PKT", {"a.pkt", "B.PKT"}},
      {"*.MSG", {"1.msg", "2.MSG", "10.MSG", "x.MSG"}},
      {"*.msg", {"1.msg", "2.MSG", "10.MSG", "x.MSG"}},
      {"*.MO?", {"0000FFFA.MO1"}},
      {"*.*",
       {"0000FFFA.MO1", "1.msg", "10.MSG", "2.MSG", "a.pkt", "B.PKT", "c.Pkt.bak", "README",
        "x.MSG"}},
      {"NOTHING*", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Names(host_.findFiles(dir_.path("IN"), c.pattern)), c.names) << c.pattern;
    // The names alone: the same files (no link, FIFO or directory), in the same order.
    EXPECT_EQ(host_.findFileNames(dir_.path("IN"), c.pattern), c.names) << c.pattern;
  }
}

TEST_F(LinuxHostSearch, AcceptsEveryFormOfTheDirectory) {
  const std::vector<std::string> want = {"a.pkt", "B.PKT"};
  EXPECT_EQ(Names(host_.findFiles(dir_.path("IN"), "*.PKT")), want);
  EXPECT_EQ(Names(host_.findFiles(dir_.path("IN") + "/", "*.PKT")), want);
  EXPECT_EQ(Names(host_.findFiles(dir_.root() + "\\IN\\", "*.PKT")), want);
  EXPECT_EQ(Names(host_.findFiles(dir_.path("in"), "*.PKT")), want);
  // A directory that is not there gives an empty list, the same as one without matches; the caller
  // gets no error to tell them apart.
  EXPECT_TRUE(host_.findFiles(dir_.path("NOWHERE"), "*.PKT").empty());
  EXPECT_EQ(host_.findFileNames(dir_.path("in"), "*.PKT"), want);
  EXPECT_TRUE(host_.findFileNames(dir_.path("NOWHERE"), "*.PKT").empty());
}

TEST_F(LinuxHostSearch, CarriesSizeAndPackedTime) {
  const std::uint32_t when = Packed(2003, 7, 14, 22, 10, 44);
  ASSERT_EQ(host_.setFileTime(dir_.path("IN/B.PKT"), when), dos::kOk);
  const std::vector<FileInfo> found = host_.findFiles(dir_.path("IN"), "B.*");
  ASSERT_EQ(found.size(), 1u);
  // B.PKT holds its own five-letter name. The pattern B.* must also leave the other files out,
  // hence the single entry.
  EXPECT_EQ(found[0].size, 5u);
  EXPECT_EQ(found[0].dosTime, when);
}

TEST_F(LinuxHostSearch, FileExistsTakesWildcardsButNotLinks) {
  EXPECT_TRUE(host_.fileExists(dir_.path("IN/*.MO?")));
  // Matches README, which has no extension and is written in capitals: .* also takes a bare name,
  // and case is ignored.
  EXPECT_TRUE(host_.fileExists(dir_.path("IN/readme.*")));
  EXPECT_FALSE(host_.fileExists(dir_.path("IN/evil.*")));
  EXPECT_FALSE(host_.fileExists(dir_.path("IN/fifo.*")));
  // The same rule holds without a wildcard: an exact name that belongs to a FIFO is not an
  // existing file.
  EXPECT_FALSE(host_.fileExists(dir_.path("IN/fifo.PKT")));
}

TEST(LinuxHostFileTime, KeepsThePackedTimeAtTwoSecondResolution) {
  ScratchDir dir;
  dir.writeFile("PKT", "x");
  LinuxHost host;
  // The first and last values are the limits of the packed form, 1980 and 2107. The time is set
  // through pkt and read through PKT, so both calls have to find the one file.
  for (const std::uint32_t when : {Packed(1980, 1, 1, 0, 0, 0), Packed(1999, 12, 31, 23, 59, 58),
                                   Packed(2024, 2, 29, 12, 0, 2), Packed(2107, 12, 31, 23, 59, 58)}) {
    ASSERT_EQ(host.setFileTime(dir.path("pkt"), when), dos::kOk);
    std::uint32_t got = 0;
    ASSERT_EQ(host.getFileTime(dir.path("PKT"), got), dos::kOk);
    EXPECT_EQ(got, when);
  }
  // An mtime on an odd second reads back as the even second before it.
  struct stat st {};
  ASSERT_EQ(host.setFileTime(dir.path("PKT"), Packed(2010, 5, 6, 7, 8, 10)), dos::kOk);
  ASSERT_EQ(::stat(dir.path("PKT").c_str(), &st), 0);
  // The packed form cannot express an odd second, so the time is set past the host: the access
  // time stays, and the modification time goes from second 10 to 11. Reading it must give 10
  // again.
  const struct timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec + 1, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.path("PKT").c_str(), times, 0), 0);
  std::uint32_t got = 0;
  ASSERT_EQ(host.getFileTime(dir.path("PKT"), got), dos::kOk);
  EXPECT_EQ(got, Packed(2010, 5, 6, 7, 8, 10));

  EXPECT_EQ(host.getFileTime(dir.path("GONE"), got), dos::kFileNotFound);
  EXPECT_EQ(host.setFileTime(dir.path("NODIR/GONE"), got), dos::kPathNotFound);
}

TEST(LinuxHostMove, RenamesButNeverOverwrites) {
  ScratchDir dir;
  dir.writeFile("IN/A.PKT", "packet");
  dir.writeFile("IN/B.PKT", "other");
  dir.makeDir("BAD");
  LinuxHost host;
  // The source is found in another letter case, while the target takes the name as it was passed.
  ASSERT_EQ(host.moveFile(dir.path("IN/a.pkt"), dir.path("BAD/A.PKT")), dos::kOk);
  EXPECT_FALSE(dir.exists("IN/A.PKT"));
  EXPECT_EQ(dir.readFile("BAD/A.PKT"), "packet");

  EXPECT_EQ(host.moveFile(dir.path("IN/B.PKT"), dir.path("BAD/A.PKT")), dos::kAccessDenied);
  // a.pkt is free as far as Linux is concerned, but it counts as taken because A.PKT differs only
  // in letter case.
  EXPECT_EQ(host.moveFile(dir.path("IN/B.PKT"), dir.path("BAD/a.pkt")), dos::kAccessDenied);
  EXPECT_EQ(dir.readFile("IN/B.PKT"), "other");
  EXPECT_EQ(dir.readFile("BAD/A.PKT"), "packet");

  // The target directory is matched to the existing IN, so the file goes back there and no second
  // directory in appears.
  ASSERT_EQ(host.moveFile(dir.path("BAD/A.PKT"), dir.path("in/A.PKT")), dos::kOk);
  EXPECT_EQ(dir.readFile("IN/A.PKT"), "packet");
  EXPECT_FALSE(dir.exists("in"));

  EXPECT_EQ(host.moveFile(dir.path("IN/GONE.PKT"), dir.path("BAD/GONE.PKT")), dos::kFileNotFound);
  EXPECT_EQ(host.moveFile(dir.path("IN/B.PKT"), dir.path("NODIR/B.PKT")), dos::kPathNotFound);
  // The refused and failed moves above must have left the source where it was.
  EXPECT_EQ(dir.readFile("IN/B.PKT"), "other");

  // Its own name in another letter case is no other file.
  ASSERT_EQ(host.moveFile(dir.path("IN/B.PKT"), dir.path("IN/b.pkt")), dos::kOk);
  EXPECT_EQ(dir.readFile("IN/b.pkt"), "other");
  EXPECT_FALSE(dir.exists("IN/B.PKT"));
}

TEST(LinuxHostReplace, ReplacesTheFileReadersKnowWhateverItsLetterCase) {
  ScratchDir dir;
  dir.writeFile("BASE/dupes.vmr", "old");
  dir.writeFile("BASE/DUPES.$00", "new");
  LinuxHost host;
  // Unlike moveFile, replaceFile is meant for a target that exists. DUPES.VMR is matched to
  // dupes.vmr, and that spelling is kept, so readers go on finding the new content under the old
  // name.
  ASSERT_EQ(host.replaceFile(dir.path("BASE/DUPES.$00"), dir.path("BASE/DUPES.VMR")), dos::kOk);
  // The one file under its own name, not a second one beside it.
  EXPECT_EQ(dir.readFile("BASE/dupes.vmr"), "new");
  EXPECT_FALSE(dir.exists("BASE/DUPES.VMR"));
  EXPECT_FALSE(dir.exists("BASE/DUPES.$00"));

  dir.writeFile("BASE/LINKS.$00", "links");
  // With no target in any letter case, the new name is used as written.
  ASSERT_EQ(host.replaceFile(dir.path("BASE/LINKS.$00"), dir.path("BASE/LINKS.VMR")), dos::kOk);
  EXPECT_EQ(dir.readFile("BASE/LINKS.VMR"), "links");
  // A missing source is reported, and the target must not be touched: LINKS.VMR still holds its
  // old content below.
  EXPECT_EQ(host.replaceFile(dir.path("BASE/GONE.$00"), dir.path("BASE/LINKS.VMR")),
            dos::kFileNotFound);
  EXPECT_EQ(dir.readFile("BASE/LINKS.VMR"), "links");
}

TEST(LinuxHostDirectories, SameDirectoryHoweverItIsWritten) {
  ScratchDir dir;
  dir.makeDir("Mail/In");
  dir.makeDir("Mail/Out");
  ASSERT_EQ(::symlink(dir.path("Mail/In").c_str(), dir.path("link").c_str()), 0);
  LinuxHost host;
  const std::string cwd = host.currentDirectory();
  // An empty name stands for the current directory. Where both directories exist the answer goes
  // by what they lead to, so dots, letter case, backslashes and a symbolic link make no
  // difference.
  const struct {
    std::string a;
    std::string b;
    bool same;
  } cases[] = {
      {dir.path("Mail/In"), dir.path("Mail/In/"), true},
      {dir.path("Mail/In"), dir.path("Mail/./In/."), true},
      {dir.path("Mail/In"), dir.path("MAIL/IN"), true},
      {dir.path("Mail/In"), dir.path("Mail\\In\\"), true},
      {dir.path("Mail/In"), dir.path("Mail/Out/../In"), true},
      {dir.path("Mail/In"), dir.path("link"), true},
      {dir.path("Mail/In"), dir.path("Mail/Out"), false},
      {"", "", true},
      {"", "./", true},
      {"", cwd, true},
      {"", dir.path("Mail/In"), false},
      // Not there (yet): the texts decide.
      {dir.path("Mail/New"), dir.path("mail/./NEW/"), true},
      {dir.path("Mail/New"), dir.path("Mail/Newer"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " | " + c.b);
    EXPECT_EQ(host.sameDirectory(c.a, c.b), c.same);
    // The answer must not depend on which of the two names comes first.
    EXPECT_EQ(host.sameDirectory(c.b, c.a), c.same);
  }
}

TEST(LinuxHostMove, CopiesAcrossFileSystemsKeepingContentAndTime) {
  ScratchDir dir;
  struct stat scratch {}, shm {};
  // st_dev names the file system a file lies on. Only when the two differ does the move have to
  // copy, since a rename cannot cross file systems; otherwise the test would prove nothing and is
  // skipped.
  if (::stat(dir.root().c_str(), &scratch) != 0 || ::stat("/dev/shm", &shm) != 0 ||
      scratch.st_dev == shm.st_dev) {
    GTEST_SKIP() << "no second file system (/dev/shm) beside the scratch directory";
  }
  std::string other = "/dev/shm/velmor-move-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs the string's own writable buffer, and other
  // then holds the real name.
  ASSERT_NE(::mkdtemp(other.data()), nullptr);
  const std::string from = other + "/0000FFFA.MO1";
  std::string content(200000, '\0');
  // The pattern repeats only after 256 bytes, so a block that is lost, doubled or shifted by some
  // other distance shows up in the comparison.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + 1);
  WriteWholeFile(from, content);
  LinuxHost host;
  const std::uint32_t when = Packed(2001, 2, 3, 4, 5, 6);
  // Set before the move, so that the time found afterwards can only come from the source and not
  // from the moment of copying.
  ASSERT_EQ(host.setFileTime(from, when), dos::kOk);

  EXPECT_EQ(host.moveFile(from, dir.path("0000FFFA.MO1")), dos::kOk);
  EXPECT_FALSE(std::filesystem::exists(from));
  EXPECT_EQ(dir.readFile("0000FFFA.MO1"), content);
  std::uint32_t got = 0;
  ASSERT_EQ(host.getFileTime(dir.path("0000FFFA.MO1"), got), dos::kOk);
  EXPECT_EQ(got, when);

  // Back again onto a name that is taken: refused, nothing lost.
  WriteWholeFile(other + "/TAKEN", "keep");
  // The rule against overwriting holds for the copying path too, and the source must survive the
  // refusal.
  EXPECT_EQ(host.moveFile(dir.path("0000FFFA.MO1"), other + "/TAKEN"), dos::kAccessDenied);
  EXPECT_EQ(ReadWholeFile(other + "/TAKEN"), "keep");
  EXPECT_TRUE(dir.exists("0000FFFA.MO1"));
  // This directory lies outside the scratch directory, so the test removes it itself.
  std::filesystem::remove_all(other);
}

TEST(LinuxHostFiles, RemoveAndMakeDirectory) {
  ScratchDir dir;
  dir.writeFile("FDRESCAN.NOW", "");
  LinuxHost host;
  EXPECT_EQ(host.removeFile(dir.path("fdrescan.now")), dos::kOk);
  EXPECT_FALSE(dir.exists("FDRESCAN.NOW"));
  EXPECT_EQ(host.removeFile(dir.path("FDRESCAN.NOW")), dos::kFileNotFound);
  EXPECT_EQ(host.removeFile(dir.path("NODIR/FDRESCAN.NOW")), dos::kPathNotFound);

  // A closing slash is accepted when making a directory.
  EXPECT_EQ(host.makeDirectory(dir.path("BAD") + "/"), dos::kOk);
  EXPECT_TRUE(host.directoryExists(dir.path("BAD")));
  // A directory that exists already gives kAccessDenied, and so does removing a directory as if it
  // were a file.
  EXPECT_EQ(host.makeDirectory(dir.path("BAD")), dos::kAccessDenied);
  EXPECT_EQ(host.removeFile(dir.path("BAD")), dos::kAccessDenied);
  EXPECT_EQ(host.makeDirectory(dir.path("NODIR/BAD")), dos::kPathNotFound);
}

}  // namespace
}  // namespace vmr

namespace vmr {
namespace {

TEST(LinuxHostPlace, MovesUnderTheExactNameAndNeverOverwrites) {
  ScratchDir dir;
  dir.writeFile("AREA/0.$00", "mine");
  dir.writeFile("AREA/7.MSG", "theirs");
  LinuxHost host;
  // A taken name gives kFileExists here, where moveFile gives kAccessDenied, so a caller can tell
  // it from other failures and try another number. Both files keep their content.
  EXPECT_EQ(host.placeFile(dir.path("AREA/0.$00"), dir.path("AREA/7.MSG")), dos::kFileExists);
  EXPECT_EQ(dir.readFile("AREA/7.MSG"), "theirs");
  EXPECT_EQ(dir.readFile("AREA/0.$00"), "mine");
  ASSERT_EQ(host.placeFile(dir.path("AREA/0.$00"), dir.path("AREA/8.MSG")), dos::kOk);
  EXPECT_EQ(dir.readFile("AREA/8.MSG"), "mine");
  EXPECT_FALSE(dir.exists("AREA/0.$00"));
  // Only the failure itself is fixed, not its code; what matters is that no empty 9.MSG is left
  // behind.
  EXPECT_NE(host.placeFile(dir.path("AREA/GONE"), dir.path("AREA/9.MSG")), dos::kOk);
  EXPECT_FALSE(dir.exists("AREA/9.MSG"));
}

TEST(LinuxHostPlace, DirectoryStampMovesWithEveryNameAddedRemovedOrRenamed) {
  ScratchDir dir;
  const std::string area = dir.makeDir("AREA");
  LinuxHost host;
  // 0 is kept for a directory that is not there, as the last check shows, so an existing one must
  // give something else.
  std::uint64_t last = host.directoryStamp(area);
  ASSERT_NE(last, 0u);
  ::usleep(5000);
  // Changes within one step of the file system's clock may share a stamp
  // (kernels before fine-grained time stamps): each is waited out.
  const auto changed = [&] {
    // Compares with the stamp of the previous call and then stores the new one, so each call
    // judges only what happened since the last. It has to run once after each step, or two changes
    // would be seen as one.
    const std::uint64_t now = host.directoryStamp(area);
    const bool moved = now != last;
    last = now;
    ::usleep(5000);
    return moved;
  };
  for (int i = 0; i < 10; ++i) {
    dir.writeFile("AREA/" + std::to_string(i) + ".msg", "x");
    EXPECT_TRUE(changed()) << "create " << i;
    // The names are joined straight onto area, which works only because the path from makeDir ends
    // in a separator.
    ASSERT_EQ(host.moveFile(area + std::to_string(i) + ".msg", area + "x" + std::to_string(i)),
              dos::kOk);
    EXPECT_TRUE(changed()) << "rename " << i;
    ASSERT_EQ(host.removeFile(area + "x" + std::to_string(i)), dos::kOk);
    EXPECT_TRUE(changed()) << "remove " << i;
  }
  // Writing into a file that is there names nothing new.
  dir.writeFile("AREA/1.MSG", "x");
  // Taken again after 1.MSG was created, so that only the write into it lies between this stamp
  // and the next.
  last = host.directoryStamp(area);
  std::unique_ptr<HostFile> f;
  ASSERT_EQ(host.openFile(area + "1.MSG", OpenMode::ReadWrite, f), dos::kOk);
  ASSERT_EQ(f->write(Bytes("more")), dos::kOk);
  ASSERT_EQ(f->close(), dos::kOk);
  EXPECT_FALSE(changed());
  EXPECT_EQ(host.directoryStamp(dir.path("NOWHERE")), 0u);
}

TEST(LinuxHostFiles, CreateNewOfANameWithoutLettersFindsTheDirectoryInAnyCase) {
  ScratchDir dir;
  dir.makeDir("Area");
  LinuxHost host;
  std::unique_ptr<HostFile> f;
  // 0.$00 has no letters and so no case variants of its own, yet AREA must still be matched to the
  // existing Area instead of failing as a missing path.
  ASSERT_EQ(host.openFile(dir.path("AREA/0.$00"), OpenMode::CreateNew, f), dos::kOk);
  ASSERT_EQ(f->write(Bytes("new")), dos::kOk);
  ASSERT_EQ(f->close(), dos::kOk);
  EXPECT_EQ(dir.readFile("Area/0.$00"), "new");
  EXPECT_EQ(host.openFile(dir.path("Area/0.$00"), OpenMode::CreateNew, f), dos::kFileExists);
  // Both spellings of the directory lead to the same file, so either one finds the name taken.
  EXPECT_EQ(host.openFile(dir.path("AREA/0.$00"), OpenMode::CreateNew, f), dos::kFileExists);
  EXPECT_EQ(dir.readFile("Area/0.$00"), "new");
  EXPECT_EQ(host.openFile(dir.path("NODIR/0.$00"), OpenMode::CreateNew, f), dos::kPathNotFound);
}

}  // namespace
}  // namespace vmr
