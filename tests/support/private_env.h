// PrivateTestEnv: a daemon of the test's own, started with the project's script
// tests/env/<fixture>-up.sh into a temporary folder and stopped with <fixture>-down.sh
// when the object goes: for a test that must count everything on the network, or that
// locks, stops or kills its daemon. The variables the script wrote (for example
// DBUS_SYSTEM_BUS_ADDRESS for "avahi") are in vars(); use() sets them in this process
// (call it before the test starts threads). Throws std::runtime_error with the script's
// output when the daemon does not come up.
#pragma once

#include "support/temp_dir.h"

#include <map>
#include <string>
#include <vector>

namespace zorbits::test {

class PrivateTestEnv {
public:
    // `args` go to the up script after the run folder.
    explicit PrivateTestEnv(std::string fixture, std::vector<std::string> args = {});
    ~PrivateTestEnv();
    PrivateTestEnv(const PrivateTestEnv&) = delete;
    PrivateTestEnv& operator=(const PrivateTestEnv&) = delete;

    const std::map<std::string, std::string>& vars() const { return vars_; }
    void use() const;
    // The folder with the script's PID files (e.g. "dbus.pid").
    std::filesystem::path runDir() const { return dir_ / fixture_; }
    // The PID in one of those files.
    int pid(const std::string& name) const;

private:
    std::string fixture_;
    TempDir dir_;
    std::map<std::string, std::string> vars_;
};

}  // namespace zorbits::test
