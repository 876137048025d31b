#include "tools/data_converter.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/file_replacement.h"
#include "datafiles/area_file.h"
#include "datafiles/node_file.h"
#include "tools/previous_version.h"

namespace vmr {

namespace {

// What differs between the two conversions. The messages name the area
// file "AREA.SAV" and "AREA.VMR" although the files are AREAS.SAV and
// AREAS.VMR; sysops' batch files and notes know these texts.
struct Conversion {
  std::string fileName;    // NODE.VMR, AREAS.VMR
  std::string saveName;    // NODE.SAV, AREAS.SAV
  std::string textName;    // NODE, AREA
  std::size_t oldSize;     // previous record size
  std::size_t firstRead;   // the old record is read in two parts
  std::size_t newSize;
  void (*convert)(std::span<const std::uint8_t> old, std::span<std::uint8_t> out);
};

void ConvertNode(std::span<const std::uint8_t> old, std::span<std::uint8_t> out) {
  const NodeRecordBytes bytes =
      ConvertPreviousNodeRecord(old.first<kPreviousNodeRecordSize>());
  std::copy(bytes.begin(), bytes.end(), out.begin());
}

void ConvertArea(std::span<const std::uint8_t> old, std::span<std::uint8_t> out) {
  const AreaRecordBytes bytes =
      ConvertPreviousAreaRecord(old.first<kPreviousAreaRecordSize>());
  std::copy(bytes.begin(), bytes.end(), out.begin());
}

Conversion NodeConversion() {
  return {kNodeFileName, "NODE.SAV", "NODE", kPreviousNodeRecordSize,
          previous_node_layout::kLinkFlags, kNodeRecordSize, ConvertNode};
}

Conversion AreaConversion() {
  return {kAreaFileName, "AREAS.SAV", "AREA", kPreviousAreaRecordSize,
          kPreviousAreaRecordSize, kAreaRecordSize, ConvertArea};
}

enum class OldFile { kFits, kWrongSize, kCantOpen };

// The size of a file, or nothing when it cannot be opened or measured.
std::optional<std::uint64_t> SizeOf(Host& host, const std::string& path) {
  std::unique_ptr<HostFile> file;
  if (host.openFile(path, OpenMode::Read, file) != dos::kOk) return std::nullopt;
  std::uint64_t size = 0;
  const DosError sized = file->size(size);
  IgnoreStatus(file->close());
  if (sized != dos::kOk) return std::nullopt;
  return size;
}

// The only test there is: the size is a multiple of the old record size.
OldFile TestOldFile(Host& host, const std::string& path, std::size_t recordSize) {
  const std::optional<std::uint64_t> size = SizeOf(host, path);
  if (!size) return OldFile::kCantOpen;
  return *size % recordSize == 0 ? OldFile::kFits : OldFile::kWrongSize;
}

// What a run has to do for one of the two files.
enum class Step {
  kStop,       // a message was shown; nothing is done, for either file
  kConvert,    // the old file is X.VMR: rename it to X.SAV, then convert
  kResume,     // X.SAV is there, the new X.VMR is not whole: convert again
  kConverted,  // X.SAV and a whole new X.VMR: the sysop's file, left alone
};

// Looks at the old and the new file without changing anything.
Step FindOldFile(Host& host, const std::string& dir, const Conversion& c, std::ostream& screen) {
  const std::string savePath = dir + c.saveName;
  const std::string filePath = dir + c.fileName;
  if (host.fileExists(savePath)) {
    switch (TestOldFile(host, savePath, c.oldSize)) {
      case OldFile::kFits:
        break;
      case OldFile::kWrongSize:
        screen << "These " << c.textName << ".SAV is not the right one" << '\n';
        return Step::kStop;
      case OldFile::kCantOpen:
        screen << "Can't open old " << c.textName << ".SAV" << '\n';
        return Step::kStop;
    }
    // The new file appears only when its conversion has ended (it is
    // written under a name of its own first), so a new file of this
    // version's record size is a finished one, perhaps edited since. A
    // missing one, or one cut by an older converter, is made again.
    if (host.fileExists(filePath)) {
      const std::optional<std::uint64_t> size = SizeOf(host, filePath);
      if (size && *size % c.newSize == 0) return Step::kConverted;
    }
    return Step::kResume;
  }
  if (host.fileExists(filePath)) {
    switch (TestOldFile(host, filePath, c.oldSize)) {
      case OldFile::kFits:
        return Step::kConvert;
      case OldFile::kWrongSize:
        screen << "These " << c.textName << ".VMR is not the right one" << '\n';
        return Step::kStop;
      case OldFile::kCantOpen:
        screen << "Can't open old " << c.textName << ".VMR" << '\n';
        return Step::kStop;
    }
  }
  screen << "Can't find the old " << c.textName << ".VMR" << '\n';
  return Step::kStop;
}

// Gives the old file its .SAV name. A failed rename is not reported here:
// the conversion then cannot open the .SAV file and says so.
void KeepOldFile(Host& host, const std::string& dir, const Conversion& c, std::ostream& screen) {
  screen << "Create " << c.saveName << " ..." << std::flush;
  IgnoreStatus(host.moveFile(dir + c.fileName, dir + c.saveName));
  screen << '\n';
}

// Reads exactly `part.size()` bytes; false on a failure or a short read.
bool ReadPart(HostFile& file, std::span<std::uint8_t> part) {
  if (part.empty()) return true;
  std::size_t got = 0;
  return file.read(part, got) == dos::kOk && got == part.size();
}

// Writes the new file from the .SAV file. False when the work ends here.
// The new file is written under a name of its own and takes its place
// only when it is whole, so an interrupted run never leaves a short
// X.VMR that a later run could take for a finished one.
bool ConvertFile(Host& host, const std::string& dir, const Conversion& c,
                 std::ostream& screen) {
  std::unique_ptr<HostFile> old;
  if (host.openFile(dir + c.saveName, OpenMode::Read, old) != dos::kOk) {
    screen << "Can't open the old " << c.textName << ".SAV" << '\n';
    return false;
  }
  FileReplacement converted(host);
  if (converted.begin(dir + c.fileName) != dos::kOk) {
    IgnoreStatus(old->close());
    screen << "Can't create the new " << c.textName << ".VMR" << '\n';
    return false;
  }
  screen << "Converting " << c.fileName << " > " << std::flush;

  std::vector<std::uint8_t> oldRecord(c.oldSize);
  std::vector<std::uint8_t> newRecord(c.newSize);
  const std::span<std::uint8_t> parts(oldRecord);
  std::uint64_t size = 0;
  bool ok = old->size(size) == dos::kOk;
  for (std::uint64_t pos = 0; ok && pos < size; pos += c.oldSize) {
    ok = ReadPart(*old, parts.first(c.firstRead)) &&
         ReadPart(*old, parts.subspan(c.firstRead));
    if (!ok) break;
    c.convert(oldRecord, newRecord);
    ok = converted.write(newRecord) == dos::kOk;
    if (ok) screen << '.' << std::flush;
  }
  // Committed and put in place only when every record was written.
  if (ok) ok = converted.finish() == dos::kOk;
  IgnoreStatus(old->close());
  if (!ok) screen << " Error";
  screen << '\n';
  return ok;
}

}  // namespace

int RunDataConverter(Host& host, const std::string& currentDir, std::ostream& screen) {
  screen << "Velmor 1.01;  Converter for AREA.VMR and NODE.VMR           ver. 1.01" << '\n'
         << '\n'
         << '\n';
  const Conversion nodes = NodeConversion();
  const Conversion areas = AreaConversion();
  // Both files are looked at before anything is renamed, so that a wrong
  // or missing area file does not leave the system without a node file.
  const Step nodeStep = FindOldFile(host, currentDir, nodes, screen);
  const Step areaStep = nodeStep == Step::kStop ? Step::kStop
                                                : FindOldFile(host, currentDir, areas, screen);
  if (nodeStep != Step::kStop && areaStep != Step::kStop) {
    if (nodeStep == Step::kConvert) KeepOldFile(host, currentDir, nodes, screen);
    if (areaStep == Step::kConvert) KeepOldFile(host, currentDir, areas, screen);
    // A file converted by an earlier run may have been edited since: it
    // is never made again from its .SAV file.
    bool ok = true;
    if (nodeStep == Step::kConverted) {
      screen << nodes.fileName << " is already converted" << '\n';
    } else {
      ok = ConvertFile(host, currentDir, nodes, screen);
    }
    if (ok && areaStep == Step::kConverted) {
      screen << areas.fileName << " is already converted" << '\n';
    } else if (ok) {
      ConvertFile(host, currentDir, areas, screen);
    }
  }
  screen << '\n';
  return 0;
}

}  // namespace vmr
