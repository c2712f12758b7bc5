// The state of one row's sync as the application shows it: running with its progress
// (with the session's stage before the runner, while songs of other formats are converted
// before the plan that step's, and the sending rate), finished with the summary and
// problem lines, failed with a message, stopped, or idle (a row without an entry is
// idle). A value; equality by case and payload, two running states being equal when
// their progress values agree in phase, files done, bytes done and title (the totals are
// not compared) and the rest of the payload is equal.
#pragma once

#include "zorbits/library/conversion.h"
#include "zorbits/model/progress.h"
#include "zorbits/sync/sync_session.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zorbits::app {

struct SyncState {
    struct Idle {
        bool operator==(const Idle&) const = default;
    };
    struct Running {
        SyncProgress progress{};
        // While songs are converted: the conversion shown; the runner's reports follow.
        std::optional<ConversionProgress> converting{};
        // The session's stage, as last told; absent before the first.
        std::optional<SyncSession::Stage> stage{};
        // The sending rate, as last measured (0: not known).
        double bytesPerSecond = 0;
        bool operator==(const Running&) const = default;
    };
    struct Finished {
        std::string summary;
        // The songs not synced, one line each ("Title: why"), and the plays not written.
        std::vector<std::string> problems;
        // What the scan before the sync left to say about the music folders (one not
        // available, whose songs were kept): no song of the phone's is missing for it.
        std::vector<std::string> notes;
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

    static SyncState running(SyncProgress progress, std::optional<ConversionProgress> converting = std::nullopt) {
        return {Running{std::move(progress), std::move(converting), std::nullopt, 0}};
    }
    static SyncState finished(std::string summary, std::vector<std::string> problems,
                              std::vector<std::string> notes = {}) {
        return {Finished{std::move(summary), std::move(problems), std::move(notes)}};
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
    // The conversion shown of a running sync that converts songs now, else null.
    const ConversionProgress* converting() const {
        const auto* running = std::get_if<Running>(&value);
        return running && running->converting ? &*running->converting : nullptr;
    }

    bool operator==(const SyncState&) const = default;
};

}  // namespace zorbits::app
