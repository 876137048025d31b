#include "core/config.h"

#include <algorithm>
#include <memory>
#include <span>
#include <vector>

namespace vmr {

// Numbered from 1, as the setup program and older files count them.
// clang-format off
const std::array<std::string_view, kKeywordCount> kKeywordTable = {
    /*  1 */ "PATHSTRI", "SEENBYST", "OUTBOUND", "OUTPACKE", "INPACKET",
    /*  6 */ "DELETEFI", "FILES",    "ORIGIN",   "MAILER",   "NODEADR",
    /* 11 */ "BADMESSA", "POINTNET", "SWAPDRIV", "SWAPEMS",  "MESSAGEB",
    /* 16 */ "MAILPATH", "POINTSYS", "NETMAIL",  "KILLNETM", "DUPEMESS",
    /* 21 */ "ILLEGALM", "AKA",      "BOARD",    "AREAFIXL", "LOGFILE",
    /* 26 */ "FILEFIXL", "NEWFILES", "FILEFIXC", "EXTERNNA", "STATLOG",
    /* 31 */ "PKZIP",    "LHARC",    "PAK",      "PKARC",    "ZOO",
    /* 36 */ "LHA",      "ARJ",      "USERARC",  "MAXMSGSI", "MAXEXPOR",
    /* 41 */ "FILEFIXA", "SYSOP",    "ORIGINRE", "SYSTEMPA", "AREACONF",
    /* 46 */ "BADFILES", "NEWMESSA", "ALERTMES", "ECHOQUER", "ECHONOTI",
    /* 51 */ "FILEQUER", "ECHOALER", "SYSOPALE", "FILEADDT", "FTSCNAME",
    /* 56 */ "MAILERPA", "NETOUTBO", "MINIMPFR", "MINEXPFR", "ADDAREA",
    /* 61 */ "AREAFIXN", "FILEFIXN", "ZONEGATE", "DBRIDGEP", "CONFIGPA",
    /* 66 */ "ZEROMSGC", "FORWARD",  "READDRES", "TEARREPL",
};
// clang-format on

const std::array<std::string_view, 7> kWeekDayNames = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};

int WeekDayNumber(std::string_view name) {
  // The case is ignored but the whole name must match: "mo" gives 1, while "MONDAY" gives -1.
  const std::string upper = UpperCaseAscii(std::string(name));
  for (std::size_t i = 0; i < kWeekDayNames.size(); ++i) {
    if (upper == kWeekDayNames[i]) return static_cast<int>(i);
  }
  return -1;
}

std::string CutText(std::string text, std::size_t max) {
  if (text.size() > max) text.resize(max);
  return text;
}

namespace {

// The archivers of the DOS system and their marks. Their commands name DOS
// programs; a Linux system replaces them in VELMOR.CFG.
ArchiverEntry Archiver(const char* name, const char* pack, const char* unpack, std::int16_t offset,
                       std::string signature) {
  // The offset counts from the start of the file when it is 0 or more, and back from its end when
  // negative.
  ArchiverEntry e;
  e.name = name;
  e.packCommand = pack;
  e.unpackCommand = unpack;
  e.signatureOffset = offset;
  e.signature = std::move(signature);
  return e;
}

void SetDefaultArchivers(ProcessorConfig& config) {
  // Clearing first leaves every slot not filled below with an empty entry, which IdentifyArchiver
  // passes over.
  config.archivers.fill(ArchiverEntry{});
  config.archiver(cfg::kSlotPkzip) = Archiver("PKZIP", "PKZIP", "PKUNZIP -o %1 %2 *.PKT", 0, "PK");
  // A file with "-lh1-" at offset 2 also fits the shorter LHA mark "-lh" at the same place, so the
  // entry with the lower slot number wins.
  config.archiver(cfg::kSlotLharc) =
      Archiver("LHARC", "LHARC a -m", "LHARC e -c %1 %2 *.PKT", 2, "-lh1-");
  // The length is given because the mark contains a zero byte; built from a plain C string it
  // would end before it.
  config.archiver(cfg::kSlotPak) =
      Archiver("PAK", "PAK a", "PAK e %1 %2 *.PKT", -2, std::string("\xFE\x00", 2));
  config.archiver(cfg::kSlotPkarc) =
      Archiver("PKARC", "PKARC a", "PKXARC %1 %2 *.PKT", -2, std::string("\x1A\x00", 2));
  config.archiver(cfg::kSlotZoo) = Archiver("ZOO", "ZOO -a", "ZOO -e %1 %2 *.PKT", 0, "ZOO");
  config.archiver(cfg::kSlotLha) = Archiver("LHA", "LHA a -m", "LHA e -c %1 %2 *.PKT", 2, "-lh");
  config.archiver(cfg::kSlotArj) =
      Archiver("ARJ", "ARJ a -e", "ARJ e %1 %2 *.PKT", 0, std::string("\x60\xEA", 2));
  config.archiver(cfg::kSlotDwc) = Archiver("DWC", "DWC a", "DWC e w", -3, "DWC");
}

std::string DirFromEnvironment(Host& host, const char* variable) {
  const auto value = host.getEnv(variable);
  // Unset and empty variables are treated alike, and neither reaches NormaliseDir.
  if (!value || value->empty()) return "";
  return NormaliseDir(*value);
}

using Window = std::vector<std::uint8_t>;

// Reads up to `want` bytes, going on after short reads until end of file.
bool ReadUpTo(HostFile& file, std::size_t want, Window& out) {
  out.assign(want, 0);
  std::size_t have = 0;
  while (have < want) {
    std::size_t got = 0;
    if (file.read(std::span<std::uint8_t>(out).subspan(have), got) != dos::kOk) return false;
    // A successful read of no bytes means end of file, so a short or empty file is not an error.
    if (got == 0) break;
    have += got;
  }
  // Shrinking to what was read matters, since the matching takes positions from the window's size
  // and must not see the zero padding.
  out.resize(have);
  return true;
}

bool SignatureMatches(const ArchiverEntry& e, const Window& head, const Window& tail) {
  const std::size_t len = e.signature.size();
  const Window& window = e.signatureOffset >= 0 ? head : tail;
  // With a full tail of 60 bytes, offset -3 gives start 57, and a three-byte mark covers exactly
  // the last three bytes.
  const std::ptrdiff_t start = e.signatureOffset >= 0
                                   ? e.signatureOffset
                                   : static_cast<std::ptrdiff_t>(tail.size()) + e.signatureOffset;
  // A one-byte file with offset -2 gives start -1. The negative case must be ruled out before the
  // cast, which would turn it into a huge number.
  if (start < 0 || static_cast<std::size_t>(start) + len > window.size()) return false;
  for (std::size_t i = 0; i < len; ++i) {
    if (window[static_cast<std::size_t>(start) + i] != static_cast<std::uint8_t>(e.signature[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

void SetDefaults(Host& host, ProcessorConfig& config) {
  // Everything set earlier is lost here, so this has to run before any values from a configuration
  // file are applied.
  config = ProcessorConfig{};

  config.systemDir = DirFromEnvironment(host, "VELMOR");
  config.bbsDir = DirFromEnvironment(host, "RA");

  config.logFile = "VELMOR.LOG";
  config.areafixLogFile = "VELMOR.LOG";
  config.filefixLogFile = "VELMOR.LOG";
  config.statisticsLogFile = "STATIST.LOG";
  config.configFile = "VELMOR.CFG";

  // The subject texts go out to other systems exactly as the DOS system
  // wrote them, spelling included.
  config.echoQuerySubject = "Areas available to &A  on  &S";
  config.echoNotifySubject = "Active areas on &Y";
  config.fileQuerySubject = "File areas availabel on &Y";
  config.echoAlertSubject = "New Area  &Z  received from &N on &A";
  config.sysopAlertSubject = "New Area  &Z  received from &N on &A";
  config.areafixNames[0] = "AREAFIX";
  config.areafixNames[1] = "ECHOFIX";
  config.areafixNames[2] = "ECHOMGR";
  config.filefixNames[0] = "FILEFIX";

  SetDefaultArchivers(config);
}

void PlaceLogsInDataDir(ProcessorConfig& config) {
  if (config.systemDir.empty()) return;
  for (std::string* name : {&config.logFile, &config.areafixLogFile, &config.filefixLogFile,
                            &config.statisticsLogFile}) {
    if (name->empty() || (*name)[0] == '/' || (*name)[0] == '\\') continue;
    *name = config.systemDir + *name;
  }
}

int IdentifyArchiver(Host& host, const ProcessorConfig& config, const std::string& fileName) {
  constexpr std::size_t kWindow = 60;
  std::unique_ptr<HostFile> file;
  // Failing to open or read the file gives the same 0 as an unknown archive; real slots count from
  // 1.
  if (host.openFile(fileName, OpenMode::Read, file) != dos::kOk) return 0;

  Window head;
  Window tail;
  std::uint64_t size = 0;
  bool ok = ReadUpTo(*file, kWindow, head) && file->size(size) == dos::kOk;
  // For a file of 100 bytes the head holds bytes 0 to 59 and the tail bytes 40 to 99. A file of 60
  // bytes or fewer is already whole in the head, which then serves as both.
  if (ok && size > head.size()) {
    // The tail starts the head's length before the end: for any file
    // longer than 60 bytes these are its last 60 bytes.
    ok = file->seek(size - head.size()) == dos::kOk && ReadUpTo(*file, kWindow, tail);
  } else {
    tail = head;
  }
  // The file is closed before the result is looked at, so a failed read closes it too; both
  // windows are in memory by then.
  IgnoreStatus(file->close());
  if (!ok) return 0;

  for (int slot = 1; slot <= static_cast<int>(cfg::kArchiverSlots); ++slot) {
    const ArchiverEntry& e = config.archiver(slot);
    // An empty mark has no byte that could differ and would match wherever its offset fits.
    // Skipping entries without an unpack command lets a later slot with the same mark be found.
    if (e.signature.empty() || e.unpackCommand.empty()) continue;
    if (SignatureMatches(e, head, tail)) return slot;
  }
  return 0;
}

}  // namespace vmr
