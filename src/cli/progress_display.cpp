/*
 * Callers leave stages, notes and merged reports in fields guarded by mutex_, set dirty_ and wake
 * the display's own thread. loop() sleeps until there is something to draw, and drawLocked() turns
 * the pending state into text and writes it with the mutex released. A terminal gets one row
 * rewritten from line(); other outputs get whole lines from plainLine(), which compares the merged
 * report with the one handled before it. finish() comes last: it lets the thread draw what is
 * pending, then joins it.
 */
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
constexpr int kBarWidth = 20;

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
    // Counting by grapheme rather than by byte keeps a multi-byte letter, or a letter with its
    // combining mark, whole.
    const auto characters = graphemes(text);
    if (static_cast<int>(characters.size()) <= columns) return text;
    std::string out;
    // The ellipsis takes the last column: "Sample" cut to 5 becomes "Samp" and the ellipsis.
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
        // `before` holds a value here, since an empty one makes newPhase true and returns above.
        // Reports that move only the bytes or the title write nothing.
        if (before->filesDone != p.filesDone) {
            // Only what the phone took counts as sent.
            const std::int64_t sent = p.filesDone - p.filesFailed;
            // With 5 of 10 files done and 2 of them failed, this reads "3 of 10 sent, 2 failed".
            if (p.filesFailed > 0)
                return fmt::format("  {} of {} sent, {} failed", sent, p.filesTotal, p.filesFailed);
            return fmt::format("  {} of {} sent", sent, p.filesTotal);
        }
        return "";
    case Phase::playlists:
        return newPhase ? "Sending covers, playlists and song details\u2026" : "";
    case Phase::done:
        return "";
    }
    return "";
}

}  // namespace

// thread_ is the last field declared, so the mutex, flags and queues exist before loop() starts to
// use them. A width of 10 or less, such as 0, becomes 80.
ProgressDisplay::ProgressDisplay(std::ostream& out, bool terminal, int columns)
    : out_(out), terminal_(terminal), columns_(columns > 10 ? columns : 80), thread_([this] { loop(); }) {}

ProgressDisplay::~ProgressDisplay() { finish(); }

void ProgressDisplay::stage(std::string text) {
    {
        std::lock_guard lock(mutex_);
        stages_.push_back(std::move(text));
        notes_.clear();  // the step it told of is over
        dirty_ = true;
    }
    changed_.notify_one();
}

void ProgressDisplay::note(std::string text) {
    {
        std::lock_guard lock(mutex_);
        // A terminal has one row for notes, so a newer note replaces an unwritten one; plain
        // output queues them.
        if (terminal_) notes_.clear();
        notes_.push_back(std::move(text));
        dirty_ = true;
    }
    changed_.notify_one();
}

void ProgressDisplay::report(const SyncProgress& progress) {
    {
        std::lock_guard lock(mutex_);
        const auto now = Clock::now();
        // The first report is taken whole. Later ones are merged with what is shown, and when the
        // merge yields nothing, shown_ stays as it was.
        if (!shown_) {
            shown_ = progress;
            if (progress.currentTitle) titleShownAt_ = now;
        } else if (auto next = app::mergeProgress(*shown_, progress, titleShownAt_, now)) {
            shown_ = std::move(next);
        }
        // The sample is the merged byte count, not the raw report's, so the rate belongs to the
        // figure on screen.
        rate_.add(now, shown_->bytesDone);
        dirty_ = true;
    }
    changed_.notify_one();
}

// A second call returns at once, which is what the destructor meets after an explicit finish().
// The mutex must be free before the join, because loop() needs it to draw the rest and leave.
void ProgressDisplay::finish() {
    {
        std::lock_guard lock(mutex_);
        if (finishing_) return;
        finishing_ = true;
    }
    changed_.notify_one();
    if (thread_.joinable()) thread_.join();
}

std::string ProgressDisplay::line(const SyncProgress& p, double bytesPerSecond, int columns) {
    // Integer division rounds down: 37 percent gives 37 * 20 / 100 = 7 hashes and 13 dashes, and
    // the bar is full only at 100. Both string lengths rely on a percentage from 0 to 100.
    const int filled = app::syncPercent(p) * kBarWidth / 100;
    const std::string bar = fmt::format("[{}{}]", std::string(static_cast<std::size_t>(filled), '#'),
                                        std::string(static_cast<std::size_t>(kBarWidth - filled), '-'));
    const std::string files = fmt::format("{}/{}", p.filesDone - p.filesFailed, p.filesTotal);
    const std::string done = byteCount(p.bytesDone);
    const std::string total = " of " + byteCount(p.bytesTotal);
    const std::string rate = app::rateText(p, bytesPerSecond).value_or("");
    const auto seconds = app::secondsLeft(p, bytesPerSecond);
    const std::string left = seconds ? app::timeLeftText(*seconds) : "";

    // The line drops its parts, least needed first, until it fits: figures are never cut.
    const int width = columns - 1;
    struct Parts {
        bool bar = true, rate = true, left = true, total = true;
    } keep;
    const auto compose = [&](const Parts& k) {
        std::string text = label(p.phase);
        if (k.bar) text += " " + bar;
        text += " " + files + "  " + done + (k.total ? total : "");
        if (k.rate && !rate.empty()) text += "  " + rate;
        if (k.left && !left.empty()) text += "  " + left;
        return text;
    };
    const auto length = [](const std::string& text) { return static_cast<int>(graphemes(text).size()); };
    std::string text = compose(keep);
    // The pointers to members make the order of dropping a plain list; the text is composed and
    // measured again after each drop. The label, file count and bytes done have no flag and stay.
    for (bool Parts::*part : {&Parts::bar, &Parts::rate, &Parts::total, &Parts::left}) {
        if (length(text) <= width) break;
        keep.*part = false;
        text = compose(keep);
    }
    // The title takes what room is left; only the title is ever shortened.
    constexpr int kShortestTitle = 6;
    // Two columns go to the gap: with a width of 79 and 60 characters used, the title gets 17.
    // With fewer than 6 left it is omitted.
    if (p.currentTitle && width - length(text) - 2 >= kShortestTitle) text += "  " + cut(*p.currentTitle, width - length(text) - 2);
    // When the parts that can't be dropped are still too wide, the text itself is cut: a wrapped
    // line would leave remains, as the erase in drawLocked() clears a single row.
    return length(text) <= width ? text : cut(text, width);
}

// Enters and returns with the lock held, but releases it for the write, so a slow stream doesn't
// hold up report().
void ProgressDisplay::drawLocked(std::unique_lock<std::mutex>& lock) {
    std::string text;
    // Going back to the row's start and erasing it lets finished stages scroll above, with the
    // live line drawn again below them.
    if (terminal_ && lineOpen_) text += "\r\x1b[K";
    bool open = false;
    for (const auto& s : stages_) text += s + "\n";
    stages_.clear();
    if (!terminal_) {
        for (const auto& n : notes_) text += n + "\n";
        notes_.clear();
    } else if (!shown_ && !notes_.empty()) {
        // A note holds the row only until the first report sets shown_. It stays in notes_, so a
        // redraw can show it again.
        text += cut(notes_.back(), columns_ - 1);
        open = true;
    }
    if (shown_) {
        if (terminal_) {
            if (shown_->phase != Phase::done) {
                text += line(*shown_, rate_.bytesPerSecond(), columns_);
                open = true;
            }
        } else {
            const std::string plain = plainLine(*shown_, written_);
            if (!plain.empty()) text += plain + "\n";
            // Stored even when nothing was written. Reports merged between two draws count as one
            // step: filesDone going from 3 to 5 gives one line.
            written_ = shown_;
        }
    }
    lineOpen_ = open;
    // Cleared before the unlock, so a report that arrives during the write sets it again and gets
    // its own draw.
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
        // The wait releases the mutex, so reports keep merging during the pause, and finish() cuts
        // it short.
        if (terminal_) {
            // One redraw per interval however fast reports come.
            changed_.wait_for(lock, kRedraw, [&] { return finishing_; });
        }
    }
    // Something may have arrived while the last draw had the mutex released.
    if (dirty_) drawLocked(lock);
    // The live line is erased, not left behind, so whatever the command prints next starts on an
    // empty row.
    if (terminal_ && lineOpen_) {
        lineOpen_ = false;
        lock.unlock();
        out_ << "\r\x1b[K" << std::flush;
    }
}

}  // namespace zorbits::cli
