// The state of one row's sync as the application shows it: running with its progress,
// finished with the summary and problem lines, failed with a message, stopped, or idle
// (a row without an entry is idle). A value; equality by case and payload, two running
// states being equal when their progress values agree in phase, files done, bytes done
// and title (the totals are not compared).
#pragma once

#include "zorbits/model/progress.h"

#include <string>
#include <variant>
#include <vector>

namespace zorbits::app {

struct SyncState {
    struct Idle {
        bool operator==(const Idle&) const = default;
    };
    struct Running {
        SyncProgress progress;
        bool operator==(const Running&) const = default;
    };
    struct Finished {
        std::string summary;
        std::vector<std::string> problems;
        bool operator==(const Finished&) const = default;
    };
    struct Failed {
        std::string message;
        bool operator==(const Failed&) const = default;
    };
    struct Stopped {
        bool operator==(const Stopped&) const = default;
    };

    std::variant<Idle, Running, Finished, Failed, Stopped> value;

    static SyncState running(SyncProgress progress) { return {Running{std::move(progress)}}; }
    static SyncState finished(std::string summary, std::vector<std::string> problems) {
        return {Finished{std::move(summary), std::move(problems)}};
    }
    static SyncState failed(std::string message) { return {Failed{std::move(message)}}; }
    static SyncState stopped() { return {Stopped{}}; }
    static SyncState idle() { return {Idle{}}; }

    bool isRunning() const { return std::holds_alternative<Running>(value); }
    // The progress of a running sync, else null.
    const SyncProgress* progress() const {
        const auto* running = std::get_if<Running>(&value);
        return running ? &running->progress : nullptr;
    }

    bool operator==(const SyncState&) const = default;
};

}  // namespace zorbits::app
