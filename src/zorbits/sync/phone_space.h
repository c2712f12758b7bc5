// PhoneSpace: a paired phone's storage figures as the views show them: its storage size,
// free bytes and the bytes of the music Zorbits put there (the sizes of the manifest's
// tracks; partial uploads not counted), with the model and app version it reports.
// fetchSpace asks the phone (info, then manifest); it blocks the caller.
#pragma once

#include "zorbits/phone/phone_api.h"

#include <cstdint>
#include <stop_token>
#include <string>

namespace zorbits {

struct PhoneSpace {
    std::int64_t total = 0;
    std::int64_t free = 0;
    std::int64_t music = 0;
    std::string model;
    std::string appVersion;
    bool operator==(const PhoneSpace&) const = default;
};

// The sum of the manifest's track sizes saturates rather than overflows. Throws the
// phone's errors, Cancelled after a stop.
PhoneSpace fetchSpace(PhoneApi& client, std::stop_token stop = {});

}  // namespace zorbits
