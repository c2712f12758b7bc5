// The stores the real music players wrote for the tests (the players fixture of tests/env:
// players-up.sh), and the tagged tones they hold: <dir>/stores/<player>.db, <dir>/music.
// A test copies a store before it uses it.
#pragma once

#include "support/test_env.h"

#include <cstdlib>
#include <filesystem>

namespace zorbits::test {

inline std::filesystem::path playerStores() {
    static const std::filesystem::path dir = [] {
        useTestEnv("players");
        return std::filesystem::path(std::getenv("ZORBITS_PLAYER_STORES"));
    }();
    return dir;
}

}  // namespace zorbits::test
