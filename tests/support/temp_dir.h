// TempDir: a fresh private folder (0700) under $TMPDIR or /tmp, removed with everything
// in it when the object goes. One per test; not shared between threads.
#pragma once

#include <filesystem>
#include <string_view>

namespace zorbits::test {

class TempDir {
public:
    explicit TempDir(std::string_view prefix = "zorbits-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

}  // namespace zorbits::test
