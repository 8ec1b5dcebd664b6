// The failures every reader reports in the same words (the place of a
// member below the extraction folder is archive/files/member_place.h).
#pragma once

#include <string>

#include "kelvra/kelvra.h"

namespace kelvra {

// "side stream damaged" (kMalformed): the side stream cannot be read.
Status sideStreamDamaged();
Status notOurFormat(const std::string& archiveName);
// "NAME already exists", kExists.
Status fileExists(const std::string& name);
// "Archive NAME is damaged: WHAT": kMalformed, or kCorruption where a check
// caught it.
Status archiveDamaged(const std::string& archiveName, const std::string& what,
                      Status::Code code = Status::Code::kMalformed);
Status memberWriteFailed(const std::string& path, int error);

}  // namespace kelvra
