// The extension of a file name without its dot, in ASCII lower case ("" when none).
#pragma once

#include <filesystem>
#include <string>

namespace zorbits {

inline std::string lowerCaseExtension(const std::filesystem::path& file) {
    std::string ext = file.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

}  // namespace zorbits
