#include "tools/folder_export.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "core/utils.h"
#include "datafiles/area_file.h"
#include "tools/folder_record.h"

namespace vmr {

namespace {

constexpr char kBell = '\a';
constexpr std::size_t kArgumentMax = 40;

bool StartsWithDrive(const std::string& text) {
  return text.size() >= 2 && std::isalpha(static_cast<unsigned char>(text[0])) &&
         text[1] == ':';
}

std::string InCurrentDir(const std::string& currentDir, const std::string& name) {
  if (!name.empty() && name.front() == '/') return name;
  return currentDir + name;
}

// The DOS run-time's report of an I/O failure: error 100 for a read, 101
// for a write, with no program address to show.
int RuntimeError(std::ostream& screen, int number) {
  screen << '\n' << "Runtime-Error " << number << " at 0000h:0000h" << '\n';
  return number;
}

}  // namespace

std::string FolderFileName(const std::string& argument) {
  std::string dir = argument.substr(0, kArgumentMax);
  if (StartsWithDrive(dir)) dir.erase(0, 2);
  return NormaliseDir(dir) + kFolderFileName;
}

int RunFolderExport(Host& host, const std::string& currentDir,
                    const std::vector<std::string>& args, std::ostream& screen) {
  namespace code = folder_export_exit;
  screen << '\n'
         << "VMRTOFD 1.01  11 Jan 92" << '\n'
         << '\n'
         << "Create FrontDoor 2.02 FOLDER.FD from Velmor 1.01" << '\n';

  const std::string argument = args.empty() ? std::string() : args.front();
  // A longer directory cut to 40 characters would name another place,
  // perhaps another system's: refused like a FOLDER.FD that cannot be
  // created, as the configuration reader refuses over-long paths.
  if (argument.size() > kArgumentMax) {
    screen << kBell << "Error opening " << NormaliseDir(argument) << kFolderFileName << '\n'
           << "The directory is longer than " << kArgumentMax << " characters" << '\n';
    return code::kFailed;
  }
  const std::string outputName = FolderFileName(argument);
  const std::string areaPath = currentDir + kAreaFileName;

  if (!host.fileExists(areaPath)) {
    screen << '\n' << kBell << "AREAS.VMR not found." << '\n';
    return code::kFailed;
  }

  // The area file must be of this version; any number of records will do.
  const ErrorCode version = TestAreaFileVersion(host, areaPath, AreaFileCheck::kRecordSize);
  if (version != status::kOk && version != status::Code(status::kAreaFile, status::kFormat)) {
    screen << kBell << "Error opening AREAS.VMR" << '\n';
    return code::kFailed;
  }
  // A previous-version file of 20, 40, ... 500 records passes the size
  // test; its records give it away.
  const ErrorCode contents = version == status::kOk ? TestAreaFileContents(host, areaPath)
                                                    : version;
  if (contents == status::Code(status::kAreaFile, status::kFormat)) {
    screen << kBell << "Wrong version of AREAS.VMR" << '\n'
           << "Please use the corresponding VMRTOFD for this version" << '\n'
           << "of your areafile." << '\n'
           << kAreaFileVersionHint << '\n';
    return code::kFailed;
  }
  if (contents != status::kOk) {
    screen << kBell << "Error opening AREAS.VMR" << '\n';
    return code::kFailed;
  }

  AreaFile areas(host);
  if (areas.open(areaPath, OpenMode::Read) != status::kOk) {
    screen << kBell << "Error opening AREAS.VMR" << '\n';
    return code::kFailed;
  }
  std::unique_ptr<HostFile> folders;
  if (host.openFile(InCurrentDir(currentDir, outputName), OpenMode::Create, folders) !=
      dos::kOk) {
    screen << kBell << "Error opening " << outputName << '\n';
    return code::kFailed;
  }

  screen << '\n' << "Creating " << outputName << "..." << std::flush;

  std::uint32_t records = 0;
  if (areas.count(records) != status::kOk) return RuntimeError(screen, code::kReadError);
  const std::uint32_t boards = std::min<std::uint32_t>(records, kLastBoardArea);
  for (std::uint32_t k = 0; k < boards; ++k) {
    AreaRecord area;
    if (areas.read(k, area) != status::kOk) return RuntimeError(screen, code::kReadError);
    if (!AreaHasFolder(area)) continue;
    const FolderRecordBytes bytes =
        FolderForArea(area, static_cast<std::uint16_t>(k + 1)).encode();
    if (folders->write(bytes) != dos::kOk) return RuntimeError(screen, code::kWriteError);
  }
  // Closing writes the last of the folder file to disk: a failure there
  // loses folders just as a failed write does.
  const DosError closed = folders->close();
  folders.reset();
  IgnoreStatus(areas.close());
  if (closed != dos::kOk) return RuntimeError(screen, code::kWriteError);

  screen << " done." << '\n';
  return code::kDone;
}

}  // namespace vmr
