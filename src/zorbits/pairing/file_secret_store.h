// FileSecretStore: tokens as private files, one per phone, named exactly the phone id,
// holding the raw token bytes, in a folder only the owner may enter (0700); each file is
// 0600 from its first byte. Used by the command line and when file secrets are chosen
// explicitly. Safe for concurrent calls from any thread.
#pragma once

#include "zorbits/pairing/secret_store.h"

#include <filesystem>

namespace zorbits {

class FileSecretStore final : public SecretStore {
public:
    explicit FileSecretStore(std::filesystem::path directory) : directory_(std::move(directory)) {}

    const std::filesystem::path& directory() const { return directory_; }

    // Throws ZorbitsError::storage, writing nothing, when the phone id cannot name a file
    // of its own in the folder (see isPlainFileName); the file system's std::system_error
    // for every other failure.
    void save(std::span<const std::uint8_t> token, std::string_view phoneId) override;
    // Nothing for any failure, a phone id that is no plain file name included.
    std::optional<Bytes> load(std::string_view phoneId) override;
    // Every failure is ignored.
    void remove(std::string_view phoneId) override;

    // A phone id chosen by the phone names a file only when it is one plain path
    // component: 1 to 255 bytes, no "/" and no NUL, and neither "." nor "..".
    static bool isPlainFileName(std::string_view phoneId);

private:
    std::filesystem::path directory_;
};

}  // namespace zorbits
