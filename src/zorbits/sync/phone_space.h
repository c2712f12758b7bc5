// fetchSpace: a paired phone's storage figures (model/phone_space.h), asked of the phone
// (info, then manifest); it blocks the caller.
#pragma once

#include "zorbits/model/phone_space.h"
#include "zorbits/phone/phone_api.h"

#include <stop_token>

namespace zorbits {

// The sum of the manifest's track sizes saturates rather than overflows. Throws the
// phone's errors, Cancelled after a stop.
PhoneSpace fetchSpace(PhoneApi& client, std::stop_token stop = {});

}  // namespace zorbits
