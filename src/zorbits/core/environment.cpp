#include "zorbits/core/environment.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace zorbits::environment {

const GetEnv& process() {
    static const GetEnv env = [](const char* name) -> const char* { return std::getenv(name); };
    return env;
}

std::optional<std::string> nonEmpty(const GetEnv& getenv, const char* name) {
    const char* value = getenv ? getenv(name) : nullptr;
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

std::filesystem::path homeFolder(const GetEnv& getenv) {
    if (auto home = nonEmpty(getenv, "HOME")) return *home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir)
        return found->pw_dir;
    return "/";
}

std::filesystem::path dataHome(const GetEnv& getenv) {
    if (auto data = nonEmpty(getenv, "XDG_DATA_HOME"); data && data->front() == '/') return *data;
    return homeFolder(getenv) / ".local" / "share";
}

std::optional<std::filesystem::path> ownExecutableFolder() {
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return self.parent_path();
}

}  // namespace zorbits::environment
