/*
 * Decides whether a netmail's addressee is one of the configured areafix or filefix names; both
 * questions use one search over a fixed array of name slots.
 */
#include "services/request_services.h"

#include <algorithm>

#include "core/utils.h"

namespace vmr {

namespace {

bool NameInList(const std::array<std::string, cfg::kFixNameSlots>& names,
                const std::string& toName) {
  const std::string wanted = UpperCaseNational(toName);
  return std::any_of(names.begin(), names.end(), [&](const std::string& name) {
    // Unused slots are empty and must be skipped, or an empty addressee would match one.
    return !name.empty() && UpperCaseNational(name) == wanted;
  });
}

}  // namespace

bool ConfiguredAreafixName(const ProcessorConfig& config, const std::string& toName) {
  return NameInList(config.areafixNames, toName);
}

bool ConfiguredFilefixName(const ProcessorConfig& config, const std::string& toName) {
  return NameInList(config.filefixNames, toName);
}

}  // namespace vmr
