// Whole-file reads and writes of the setup program.
//
// Every file the setup program writes (AREAS.VMR, CONFNAME.VMR,
// USERKEYS.VMR, ECHOS.LST, IMPORT.LOG, VELMOR.CFG and its backup) is
// written whole beside the old one and put in its place in one step
// (FileReplacement): a full disk, a failing write or a killed program
// leaves the old file as it was or the new one complete, never a mix.
// The files are small (AREAS.VMR, the largest, is 200000 bytes).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/host.h"

namespace vmr::setup {

// The first failing DOS error, 0 when `path` holds `bytes`.
[[nodiscard]] DosError SaveWholeFile(Host& host, const std::string& path, const std::vector<std::uint8_t>& bytes);
[[nodiscard]] DosError SaveWholeFile(Host& host, const std::string& path, const std::string& bytes);

// The whole file; the DOS error of the open or of a read that failed.
[[nodiscard]] DosError LoadWholeFile(Host& host, const std::string& path, std::vector<std::uint8_t>& bytes);

}  // namespace vmr::setup
