// The filefix service. This system processes no file echoes: it keeps no
// file areas and hatches or tosses no files. A request to one of the
// filefixNames is therefore answered honestly: the answer says that file
// areas are not served here, names the commands a filefix robot usually
// takes, and tells that none of them can change anything; the request is
// logged in filefixLogFile and marked received like any handled request.
// FILEQUERY sends the same statement to the linked systems it names.
#pragma once

#include <string>

#include "core/status.h"
#include "core/utils.h"
#include "msgbase/message.h"
#include "services/request_services.h"
#include "services/service_run.h"

namespace vmr {

// Answers one filefix request. 0 when answered; the store's status when
// the answer could not be written.
[[nodiscard]] ErrorCode AnswerFilefixRequest(ServiceRun& run, ServiceLog& log,
                                             const PackedMessage& request);

// FILEQUERY: to every linked system whose address matches `target`, a
// letter with fileQuerySubject saying that no file areas are available.
[[nodiscard]] ErrorCode FilefixQueryService(ServiceRun& run, const AddressPattern& target);

// The start of the filefix service with the board program's directory:
// there are no file areas to read, so it does nothing and answers 0.
[[nodiscard]] ErrorCode FilefixLoader(Host& host, const std::string& bbsDir);

}  // namespace vmr
