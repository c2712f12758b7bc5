/*
 * Shutting down requests the stop before it waits, so jobs watching the token end early.
 */
#include "desktop/model/background.h"

namespace zorbits::desktop {

Background::Background(std::size_t maxWorkers) : pool_(maxWorkers) {}

Background::~Background() { shutDown(); }

void Background::shutDown() {
    lifetime_.request_stop();
    pool_.waitForDone();
}

}  // namespace zorbits::desktop
