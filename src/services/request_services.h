// The areafix and filefix services as the netmail folder pass sees them.
//
// The pass (processor/netmail_import.h) hands every netmail for one of
// our addresses whose addressee is an areafix or filefix name to these
// calls. A request call answers the request (its answer is the service's
// own netmail, written into the netmail folder) and answers 0; a status
// other than 0 tells the pass to store the request back into the folder
// (marked received, sent and local) as the service left it, so that the
// request is never lost when its answer could not be written.
#pragma once

#include <string>

#include "core/config.h"
#include "core/status.h"
#include "msgbase/message.h"

namespace vmr {

class RequestServices {
 public:
  virtual ~RequestServices() = default;
  virtual bool IsAreafixName(const std::string& toName) = 0;
  [[nodiscard]] virtual ErrorCode AreafixRequest(PackedMessage& message, MessageText& text) = 0;
  virtual bool IsFilefixName(const std::string& toName) = 0;
  [[nodiscard]] virtual ErrorCode FilefixRequest(PackedMessage& message, MessageText& text) = 0;
};

// Whether `toName` is one of the configured areafix (filefix) names, in
// any letter case (compared in national upper case). The pass uses them
// to recognise a request while no service is there to answer it.
bool ConfiguredAreafixName(const ProcessorConfig& config, const std::string& toName);
bool ConfiguredFilefixName(const ProcessorConfig& config, const std::string& toName);

}  // namespace vmr
