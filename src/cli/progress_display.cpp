#include "cli/progress_display.h"

#include "zorbits/core/bytecount.h"
#include "zorbits/core/text.h"

#include <fmt/format.h>

#include <algorithm>

namespace zorbits::cli {

namespace {

using namespace std::chrono_literals;
using Phase = SyncProgress::Phase;

constexpr auto kRedraw = 100ms;
constexpr auto kTitleHold = 1s;
constexpr auto kRateWindow = 3s;
constexpr int kBarWidth = 20;

int order(Phase phase) { return static_cast<int>(phase); }

std::string label(Phase phase) {
    switch (phase) {
    case Phase::deleting: return "Removing";
    case Phase::uploading: return "Sending";
    case Phase::playlists: return "Covers and playlists";
    case Phase::done: return "Done";
    }
    return {};
}

// At most `columns` user-perceived characters.
std::string cut(const std::string& text, int columns) {
    const auto characters = graphemes(text);
    if (static_cast<int>(characters.size()) <= columns) return text;
    std::string out;
    for (int i = 0; i < columns - 1; ++i) out += characters[static_cast<std::size_t>(i)];
    return out + "\u2026";
}

std::string plainLine(const SyncProgress& p, const std::optional<SyncProgress>& before) {
    const bool newPhase = !before || before->phase != p.phase;
    switch (p.phase) {
    case Phase::deleting:
        return newPhase ? "Removing unselected songs from the phone\u2026" : "";
    case Phase::uploading:
        if (newPhase)
            return p.filesTotal == 0 ? "No songs to send."
                                     : fmt::format("Sending {} song{} ({})\u2026", p.filesTotal,
                                                   p.filesTotal == 1 ? "" : "s", byteCount(p.bytesTotal));
        if (before->filesDone != p.filesDone) return fmt::format("  {} of {} sent", p.filesDone, p.filesTotal);
        return "";
    case Phase::playlists:
        return newPhase ? "Sending covers, playlists and song details\u2026" : "";
    case Phase::done:
        return "";
    }
    return "";
}

}  // namespace

ProgressDisplay::ProgressDisplay(std::ostream& out, bool terminal, int columns)
    : out_(out), terminal_(terminal), columns_(columns > 10 ? columns : 80), thread_([this] { loop(); }) {}

ProgressDisplay::~ProgressDisplay() { finish(); }

void ProgressDisplay::stage(std::string text) {
    {
        std::lock_guard lock(mutex_);
        stages_.push_back(std::move(text));
        dirty_ = true;
    }
    changed_.notify_one();
}

void ProgressDisplay::report(const SyncProgress& progress) {
    {
        std::lock_guard lock(mutex_);
        const auto now = Clock::now();
        shown_ = shown_ ? merge(*shown_, progress, titleShownAt_, now) : progress;
        if (!titleShownAt_ && progress.currentTitle) titleShownAt_ = now;
        samples_.emplace_back(now, shown_->bytesDone);
        while (samples_.size() > 2 && now - samples_.front().first > kRateWindow) samples_.pop_front();
        dirty_ = true;
    }
    changed_.notify_one();
}

void ProgressDisplay::finish() {
    {
        std::lock_guard lock(mutex_);
        if (finishing_) return;
        finishing_ = true;
    }
    changed_.notify_one();
    if (thread_.joinable()) thread_.join();
}

SyncProgress ProgressDisplay::merge(const SyncProgress& current, const SyncProgress& incoming,
                                    std::optional<Clock::time_point>& titleShownAt, Clock::time_point now) {
    if (order(incoming.phase) < order(current.phase)) return current;
    SyncProgress next = incoming;
    if (incoming.phase == current.phase) {
        next.filesDone = std::max(current.filesDone, incoming.filesDone);
        next.bytesDone = std::max(current.bytesDone, incoming.bytesDone);
    }
    if (incoming.phase == Phase::uploading && incoming.currentTitle != current.currentTitle) {
        if (titleShownAt && current.currentTitle && now - *titleShownAt < kTitleHold)
            next.currentTitle = current.currentTitle;
        else
            titleShownAt = now;
    }
    return next;
}

std::string ProgressDisplay::line(const SyncProgress& p, double bytesPerSecond, int columns) {
    const double share = p.bytesTotal > 0 ? std::clamp(static_cast<double>(p.bytesDone) / static_cast<double>(p.bytesTotal), 0.0, 1.0)
                         : p.filesTotal > 0 ? static_cast<double>(p.filesDone) / static_cast<double>(p.filesTotal)
                                            : (p.phase == Phase::done ? 1.0 : 0.0);
    const int filled = static_cast<int>(share * kBarWidth);
    std::string text = fmt::format("{} [{}{}] {}/{}", label(p.phase), std::string(static_cast<std::size_t>(filled), '#'),
                                   std::string(static_cast<std::size_t>(kBarWidth - filled), '-'), p.filesDone,
                                   p.filesTotal);
    text += fmt::format("  {} of {}", byteCount(p.bytesDone), byteCount(p.bytesTotal));
    if (p.phase == Phase::uploading && bytesPerSecond > 0)
        text += fmt::format("  {}/s", byteCount(static_cast<std::int64_t>(bytesPerSecond)));
    if (p.currentTitle) text += "  " + *p.currentTitle;
    return cut(text, columns - 1);
}

void ProgressDisplay::drawLocked(std::unique_lock<std::mutex>& lock) {
    std::string text;
    if (terminal_ && lineOpen_) text += "\r\x1b[K";
    bool open = false;
    for (const auto& s : stages_) text += s + "\n";
    stages_.clear();
    if (shown_) {
        if (terminal_) {
            double rate = 0;
            if (samples_.size() >= 2) {
                const double seconds = std::chrono::duration<double>(samples_.back().first - samples_.front().first).count();
                // A rate over a blink of time says nothing.
                if (seconds >= 0.5) rate = static_cast<double>(samples_.back().second - samples_.front().second) / seconds;
            }
            if (shown_->phase != Phase::done) {
                text += line(*shown_, rate, columns_);
                open = true;
            }
        } else {
            const std::string plain = plainLine(*shown_, written_);
            if (!plain.empty()) text += plain + "\n";
            written_ = shown_;
        }
    }
    lineOpen_ = open;
    dirty_ = false;
    lock.unlock();
    out_ << text << std::flush;
    lock.lock();
}

void ProgressDisplay::loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return dirty_ || finishing_; });
        if (dirty_) drawLocked(lock);
        if (finishing_) break;
        if (terminal_) {
            // One redraw per interval however fast reports come.
            changed_.wait_for(lock, kRedraw, [&] { return finishing_; });
        }
    }
    if (dirty_) drawLocked(lock);
    if (terminal_ && lineOpen_) {
        lineOpen_ = false;
        lock.unlock();
        out_ << "\r\x1b[K" << std::flush;
    }
}

}  // namespace zorbits::cli
