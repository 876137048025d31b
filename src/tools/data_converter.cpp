#include "tools/data_converter.h"

#include <algorithm>
#include <memory>
#include <span>
#include <vector>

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

// The only test there is: the size is a multiple of the old record size.
OldFile TestOldFile(Host& host, const std::string& path, std::size_t recordSize) {
  std::unique_ptr<HostFile> file;
  if (host.openFile(path, OpenMode::Read, file) != dos::kOk) return OldFile::kCantOpen;
  std::uint64_t size = 0;
  const DosError sized = file->size(size);
  file->close();
  if (sized != dos::kOk) return OldFile::kCantOpen;
  return size % recordSize == 0 ? OldFile::kFits : OldFile::kWrongSize;
}

// Finds the old file and gives it its .SAV name. False, after the
// message, when there is none to convert.
bool FindOldFile(Host& host, const std::string& dir, const Conversion& c,
                 std::ostream& screen) {
  const std::string savePath = dir + c.saveName;
  const std::string filePath = dir + c.fileName;
  if (host.fileExists(savePath)) {
    switch (TestOldFile(host, savePath, c.oldSize)) {
      case OldFile::kFits:
        return true;
      case OldFile::kWrongSize:
        screen << "These " << c.textName << ".SAV is not the right one" << '\n';
        return false;
      case OldFile::kCantOpen:
        screen << "Can't open old " << c.textName << ".SAV" << '\n';
        return false;
    }
  }
  if (host.fileExists(filePath)) {
    switch (TestOldFile(host, filePath, c.oldSize)) {
      case OldFile::kFits:
        break;
      case OldFile::kWrongSize:
        screen << "These " << c.textName << ".VMR is not the right one" << '\n';
        return false;
      case OldFile::kCantOpen:
        screen << "Can't open old " << c.textName << ".VMR" << '\n';
        return false;
    }
    // A failed rename is not reported here: the conversion then cannot
    // open the .SAV file and says so.
    screen << "Create " << c.saveName << " ..." << std::flush;
    host.moveFile(filePath, savePath);
    screen << '\n';
    return true;
  }
  screen << "Can't find the old " << c.textName << ".VMR" << '\n';
  return false;
}

// Reads exactly `part.size()` bytes; false on a failure or a short read.
bool ReadPart(HostFile& file, std::span<std::uint8_t> part) {
  if (part.empty()) return true;
  std::size_t got = 0;
  return file.read(part, got) == dos::kOk && got == part.size();
}

// Writes the new file from the .SAV file. False when the work ends here.
bool ConvertFile(Host& host, const std::string& dir, const Conversion& c,
                 std::ostream& screen) {
  std::unique_ptr<HostFile> old;
  if (host.openFile(dir + c.saveName, OpenMode::Read, old) != dos::kOk) {
    screen << "Can't open the old " << c.textName << ".SAV" << '\n';
    return false;
  }
  std::unique_ptr<HostFile> converted;
  if (host.openFile(dir + c.fileName, OpenMode::Create, converted) != dos::kOk) {
    old->close();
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
    ok = converted->write(newRecord) == dos::kOk;
    if (ok) screen << '.' << std::flush;
  }
  // Closing puts the rest of the new file on disk; a failure there leaves
  // it as incomplete as a failed write does.
  if (converted->close() != dos::kOk) ok = false;
  old->close();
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
  // Both old files are found and renamed before either is converted, so
  // that an interruption always leaves both as .SAV files for the next
  // run.
  if (FindOldFile(host, currentDir, nodes, screen) &&
      FindOldFile(host, currentDir, areas, screen) &&
      ConvertFile(host, currentDir, nodes, screen)) {
    ConvertFile(host, currentDir, areas, screen);
  }
  screen << '\n';
  return 0;
}

}  // namespace vmr
