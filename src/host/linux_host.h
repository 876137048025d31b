// The real host: POSIX files, OFD record locks, /proc/meminfo, the
// monotonic clock, fork/exec. See docs/HOST.md for the mapping of each DOS
// service.
#pragma once

#include "host/host.h"

namespace vmr {

class LinuxHost : public Host {
 public:
  DosError openFile(const std::string& path, OpenMode mode,
                    std::unique_ptr<HostFile>& out) override;
  std::string resolveExisting(const std::string& path) override;
  bool fileExists(const std::string& path) override;
  bool directoryExists(const std::string& path) override;
  DosError removeFile(const std::string& path) override;
  DosError moveFile(const std::string& from, const std::string& to) override;
  DosError makeDirectory(const std::string& path) override;
  std::vector<FileInfo> findFiles(const std::string& dir,
                                  const std::string& pattern) override;
  DosError getFileTime(const std::string& path, std::uint32_t& dosTime) override;
  DosError setFileTime(const std::string& path, std::uint32_t dosTime) override;
  std::string currentDirectory() override;

  DateTime now() override;
  std::uint32_t ticks() override;
  void sleepMs(std::uint32_t ms) override;
  std::uint64_t freeDiskBytes(const std::string& dir) override;
  std::uint32_t freeMemory() override;
  std::uint32_t largestFreeBlock() override;
  int freeFileHandles() override;
  std::optional<std::string> getEnv(const std::string& name) override;
  CountryInfo country() override;
  bool fileSharingLoaded() override;

  ProgramResult runProgram(const std::string& commandLine) override;
  ProgramResult runShellCommand(const std::string& command) override;
};

}  // namespace vmr
