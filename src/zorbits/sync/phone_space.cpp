/*
 * Adds up the manifest's track sizes for the music figure, since info supplies only total and free
 * bytes, model and app version.
 */
#include "zorbits/sync/phone_space.h"

#include "zorbits/core/saturating.h"

namespace zorbits {

PhoneSpace fetchSpace(PhoneApi& client, std::stop_token stop) {
    const PhoneInfo info = client.info(stop);
    const Manifest manifest = client.manifest(stop);
    std::int64_t music = 0;
    for (const Manifest::Track& track : manifest.tracks) music = saturatingAdd(music, track.size);
    return {info.totalBytes, info.freeBytes, music, info.model, info.appVersion};
}

}  // namespace zorbits
