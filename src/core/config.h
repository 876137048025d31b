// The processor's settings: one ProcessorConfig per run, filled with its
// built-in defaults by SetDefaults and then overridden by the lines of
// VELMOR.CFG (core/config_reader.h). docs/CONFIG.md describes every field
// together with the keyword that sets it.
//
// Texts keep the maxima of the DOS records they come from (directories 67,
// file names 79, ...). Whoever stores a text into the record cuts it to
// its maximum with CutText; the configuration reader refuses a directory
// or file name that is too long instead, because a cut path names another
// place.
//
// The keyword table and the archiver table are data here because other
// parts of the system (the setup program, the bundler, the toss) need them
// too, not only the reader.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils.h"
#include "host/host.h"

namespace vmr {

// Limits of the configuration record, named in their own namespace
// because other records have directories and names of other sizes.
namespace cfg {

// ---- text maxima ----
inline constexpr std::size_t kDirMax = 67;
inline constexpr std::size_t kFileNameMax = 79;
inline constexpr std::size_t kSwapDirMax = 81;
inline constexpr std::size_t kOriginMax = 46;
inline constexpr std::size_t kTextMax = 255;  // any text without a maximum of its own
inline constexpr std::size_t kDomainMax = 20;
inline constexpr std::size_t kFixNameMax = 10;     // areafix and filefix names
inline constexpr std::size_t kPackEntryMax = 80;   // packNetmailFor entries
inline constexpr std::size_t kPersonNameMax = 36;  // externalNames, rule names, targets
inline constexpr std::size_t kArchiverCommandMax = 79;
inline constexpr std::size_t kArchiverNameMax = 8;
inline constexpr std::size_t kSignatureMax = 20;

// ---- list sizes ----
inline constexpr std::size_t kFixNameSlots = 10;
inline constexpr std::size_t kPackNetmailSlots = 22;
inline constexpr std::size_t kArchiverSlots = 15;
// Sizes of the lists that only this record limits; generous for one system.
inline constexpr std::size_t kMaxAkas = 20;
inline constexpr std::size_t kMaxExternalNames = 20;
inline constexpr std::size_t kMaxForwardRules = 50;
inline constexpr std::size_t kMaxForwardTargets = 10;
inline constexpr std::size_t kMaxReaddressRules = 50;
inline constexpr std::size_t kMaxNetmailBoardGroups = 20;
inline constexpr std::size_t kMaxGroupMembers = 20;
inline constexpr std::size_t kMaxZoneOutbounds = 20;
inline constexpr std::size_t kMaxBundleLimits = 50;
inline constexpr std::size_t kMaxRoutes = 50;
inline constexpr std::size_t kMaxRoutePatterns = 20;
inline constexpr std::size_t kMaxAttachDirs = 10;

// Slot numbers of the archivers the DOS system knew by name. Slot 8 is the
// user's archiver; slots 10 to 15 have no default.
inline constexpr int kSlotPkzip = 1;
inline constexpr int kSlotLharc = 2;
inline constexpr int kSlotPak = 3;
inline constexpr int kSlotPkarc = 4;
inline constexpr int kSlotZoo = 5;
inline constexpr int kSlotLha = 6;
inline constexpr int kSlotArj = 7;
inline constexpr int kSlotUserArc = 8;
inline constexpr int kSlotDwc = 9;

inline constexpr std::uint16_t kNoBoard = 0xFFFF;

}  // namespace cfg

// ---- mailerKind ----
inline constexpr std::uint8_t kMailerBinkley = 0;    // flow files in the outbound
inline constexpr std::uint8_t kMailerFrontDoor = 1;  // file-attach netmails, FDRESCAN.NOW
inline constexpr std::uint8_t kMailerDBridge = 2;    // DBRIDGE.RSN, DBRIDGE.RSE

// Where bad, duplicate, illegal, alert and new-area mail goes. The reader
// keeps the text as written; the destination normaliser
// (NormaliseDestination in core/config_reader.h) turns it into a board of
// the Hudson base or a *.MSG directory. A user stores into `board` when it
// is 200 or less, else into `dir` when that is not empty, else nowhere.
struct MessageDestination {
  std::string text;
  std::uint16_t board = cfg::kNoBoard;
  std::string dir;  // at most cfg::kDirMax, ends with '/' when not empty
  friend bool operator==(const MessageDestination&, const MessageDestination&) = default;
};

// One of this system's own addresses.
struct AkaEntry {
  NetAddress address;
  std::string domain;        // at most kDomainMax
  bool notInSeenBy = false;  // the exclusion mark: never put into SEEN-BY lines
  friend bool operator==(const AkaEntry&, const AkaEntry&) = default;
};

// Netmail forwarding: a netmail to `name` (upper case) whose destination
// matches `pattern` is copied to every target in order; `deleteSource`
// erases the original afterwards.
struct ForwardTarget {
  std::string name;  // at most kPersonNameMax
  NetAddress address;
  friend bool operator==(const ForwardTarget&, const ForwardTarget&) = default;
};
struct ForwardRule {
  std::string name;  // at most kPersonNameMax, upper case
  AddressPattern pattern;
  bool deleteSource = false;
  std::vector<ForwardTarget> targets;
  friend bool operator==(const ForwardRule&, const ForwardRule&) = default;
};

// Netmail readdressing: a netmail to `name` whose destination matches
// `pattern` gets `newAddress` as its destination.
struct ReaddressRule {
  std::string name;  // at most kPersonNameMax, upper case
  AddressPattern pattern;
  NetAddress newAddress;
  friend bool operator==(const ReaddressRule&, const ReaddressRule&) = default;
};

// Netmail to any of `members` is filed in the netmail board of `own`.
struct NetmailBoardGroup {
  NetAddress own;
  std::vector<NetAddress> members;
  friend bool operator==(const NetmailBoardGroup&, const NetmailBoardGroup&) = default;
};

// Bundle limits for the linked systems a pattern matches: a bundle is
// closed when it reaches maxKB kilobytes or is older than maxAgeDays days
// (0 = no limit). The node file has no field for them.
struct BundleLimit {
  AddressPattern pattern;  // all fields -1: every system
  std::uint16_t maxKB = 0;
  std::uint16_t maxAgeDays = 0;
  friend bool operator==(const BundleLimit&, const BundleLimit&) = default;
};

// Netmail routing for the netmail packer: netmail whose destination
// matches one of `patterns` is packed for `via`, which passes it on. The
// first rule that matches counts.
struct RouteRule {
  NetAddress via;
  std::vector<AddressPattern> patterns;  // at most kMaxRoutePatterns
  friend bool operator==(const RouteRule&, const RouteRule&) = default;
};

// The outbound directory of a further zone.
struct ZoneOutbound {
  std::uint16_t zone = 0;
  std::string dir;  // at most cfg::kDirMax, ends with '/'
  friend bool operator==(const ZoneOutbound&, const ZoneOutbound&) = default;
};

// One slot of the archiver table. In both commands "%1" stands for the
// bundle; "%2" stands for the packets (pack) or for unpackDir (unpack).
// The signature is compared at `signatureOffset` in the bundle's first 60
// bytes, or, for a negative offset, that far before the end of its last 60
// bytes (-2 = the last two bytes).
struct ArchiverEntry {
  std::string packCommand;    // at most kArchiverCommandMax
  std::string unpackCommand;  // at most kArchiverCommandMax
  std::int16_t signatureOffset = 0;
  std::string signature;  // up to kSignatureMax bytes; empty = never recognised
  std::string name;       // at most kArchiverNameMax
  friend bool operator==(const ArchiverEntry&, const ArchiverEntry&) = default;
};

struct ProcessorConfig {
  // ---- identity and mailer ----
  NetAddress mainAddress;
  std::vector<AkaEntry> akas;  // at most kMaxAkas
  std::uint16_t pointNet = 0;  // 0 = none
  std::uint8_t mailerKind = kMailerFrontDoor;
  // BinkleyTerm outbound: a point's files go into its boss's point
  // directory (NNNNnnnn.PNT/0000pppp.*), where binkd looks for them. Off:
  // the names of DOS-era mailers (pointNet + point, or P + net + point).
  bool binkleyPointDirs = true;
  std::string defaultOrigin;  // at most kOriginMax
  std::string sysopName;      // at most kTextMax

  // ---- directories and files ----
  std::string systemDir;  // each directory at most kDirMax, '/'-terminated
  std::string bbsDir;
  std::string messageBaseDir;
  std::string netmailDir;
  std::string inboundDir;
  std::string unpackDir;
  std::string outPacketDir;
  std::string outboundDir;
  std::string semaphoreDir;
  MessageDestination badDest;
  MessageDestination newAreaDest;
  MessageDestination dupeDest;
  MessageDestination alertDest;
  MessageDestination illegalDest;
  std::string logFile;  // each file name at most kFileNameMax
  std::string areafixLogFile;
  std::string filefixLogFile;
  std::string statisticsLogFile;
  std::string configFile;
  std::string swapDir;  // at most kSwapDirMax; empty = the processor's directory

  // ---- texts of the areafix and filefix services (each at most kTextMax) ----
  std::string echoQuerySubject;
  std::string echoNotifySubject;
  std::string fileQuerySubject;
  std::string echoAlertSubject;
  std::string sysopAlertSubject;
  std::array<std::string, cfg::kFixNameSlots> areafixNames;  // each at most kFixNameMax
  std::array<std::string, cfg::kFixNameSlots> filefixNames;

  // ---- switches ----
  bool showDetails = true;
  bool areafixEnabled = true;
  bool filefixEnabled = true;
  bool checkDupes = true;
  bool checkIllegal = true;
  bool checkPacketPassword = true;
  // The loose packets of the inbound from a linked system with a packet
  // password are checked as the packets of bundles are (LOOSEPASSWORD).
  bool checkLoosePacketPassword = true;
  bool noAddPath = false;
  bool noAddSeenBy = false;
  bool zoneLimitedSeenBy = true;
  bool pointInZonePath = false;
  bool importNetmailToBase = true;
  bool killEmptyMessages = false;
  bool useLinkDatabase = false;
  bool quickScan = true;
  bool noForwardOnImport = false;
  bool useAreaOrigin = true;
  bool tearLineReplace = true;
  bool deleteProcessedFiles = true;
  bool netNodeBundleNames = false;
  bool packHold = true;
  bool packCrash = true;
  bool packInTransit = true;
  bool packLocal = true;
  bool createSemaphores = true;
  bool flushAfterWrite = false;
  bool rescanNetmailFolder = false;
  bool mailerOnline = false;
  bool killProcessedRequests = false;
  bool swapUseEms = true;
  bool swapDisabled = false;

  // ---- numbers ----
  std::uint16_t maxMessageSize = 16383;
  std::uint16_t maxExportSize = 16383;
  std::uint32_t dupeCapacity = 100000;
  // How long a run waits for another run of the same system to end
  // before it gives up without touching anything (datafiles/system_lock.h).
  std::uint16_t runWaitSeconds = 600;
  // The most a received bundle may unpack to, in MB (MAXUNPACKSIZE).
  std::uint16_t maxUnpackMb = 256;
  std::uint16_t minFreeInboundKb = 50000;
  std::uint16_t minFreeWorkKb = 10000;
  std::uint16_t workDrive = 0;  // 1 = A; 0 = the current drive
  std::uint16_t inboundDrive = 0;
  std::uint8_t dupeCheckMode = 1;  // 2 all echomail, 1 not from own points, other: off

  // ---- lists ----
  std::array<std::string, cfg::kPackNetmailSlots> packNetmailFor;  // each at most kPackEntryMax
  std::vector<NetmailBoardGroup> netmailBoardGroups;
  std::vector<ZoneOutbound> zoneOutbounds;
  std::vector<std::string> externalNames;  // upper case, each at most kPersonNameMax
  std::vector<ForwardRule> forwardRules;
  std::vector<ReaddressRule> readdressRules;
  std::vector<BundleLimit> bundleLimits;  // the first matching rule counts
  std::vector<RouteRule> routes;          // the netmail packer's routes, in file order
  // Directories from which the netmail packer may send the files that a
  // local file-attach netmail names (each at most kDirMax, ends with '/').
  std::vector<std::string> attachDirs;

  // ---- archivers, slots 1 to 15 ----
  std::array<ArchiverEntry, cfg::kArchiverSlots> archivers;
  // Slot 1..15; the caller makes sure of the range.
  ArchiverEntry& archiver(int slot) { return archivers[static_cast<std::size_t>(slot - 1)]; }
  const ArchiverEntry& archiver(int slot) const {
    return archivers[static_cast<std::size_t>(slot - 1)];
  }

  // Table keywords whose settings belong to services this processor does
  // not carry (routing and area management, the filefix service): stored
  // form -> the values of every line that named it, in file order. Kept so
  // that nothing the sysop wrote is silently lost; no part of the
  // processor acts on them.
  std::map<std::string, std::vector<std::string>> otherKeywords;

  friend bool operator==(const ProcessorConfig&, const ProcessorConfig&) = default;
};

// Cuts `text` to `max` characters.
std::string CutText(std::string text, std::size_t max);

// Gives every field its built-in default: the values above, the subject
// texts and service names, the archiver table, and systemDir/bbsDir from
// the environment variables VELMOR and RA (with '\' read as '/' and a '/'
// added; unset leaves them empty = the current directory). Lists are
// emptied. Cannot fail.
void SetDefaults(Host& host, ProcessorConfig& config);

// Puts the log files where the data is: a relative LOGFILE, AREAFIXLOG,
// FILEFIXLOG or STATLOG is taken inside systemDir (the folder VELMOR
// names), not in whatever folder cron or the mailer started the run in.
// A name that starts with '/' (or '\\') stays as given; an empty one (no
// log) stays empty; with systemDir empty nothing changes.
void PlaceLogsInDataDir(ProcessorConfig& config);

// The archiver slot (1..15) whose signature the file carries, 0 when none
// matches or the file cannot be opened. Slots with an empty signature or
// an empty unpack command are never answered; the lowest matching slot
// wins.
int IdentifyArchiver(Host& host, const ProcessorConfig& config, const std::string& fileName);

// The keywords of VELMOR.CFG in the order the DOS system numbered them
// (keyword 1 is kKeywordTable[0]), each in its stored form of at most 8
// characters. docs/CONFIG.md says what each sets.
inline constexpr std::size_t kKeywordCount = 69;
extern const std::array<std::string_view, kKeywordCount> kKeywordTable;

// Two-letter week-day names for values that list days, Sunday first.
extern const std::array<std::string_view, 7> kWeekDayNames;
// 0 (Sunday) .. 6 for a name of kWeekDayNames in any letter case, -1 otherwise.
int WeekDayNumber(std::string_view name);

}  // namespace vmr
