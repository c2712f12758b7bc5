// PhoneSpace: a paired phone's storage figures as the front ends show them: its storage
// size, free bytes and the bytes of the music Zorbits put there (the sizes of the
// manifest's tracks; partial uploads not counted), with the model and app version it
// reports. A value; sync/phone_space.h fetches it from a phone.
#pragma once

#include <cstdint>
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

}  // namespace zorbits
