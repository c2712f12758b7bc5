#include "cli/progress_display.h"
#include "zorbits/core/text.h"

#include <gtest/gtest.h>

#include <sstream>

namespace zorbits::cli {
namespace {

using namespace std::chrono_literals;
using Phase = SyncProgress::Phase;

SyncProgress at(Phase phase, std::int64_t files, std::int64_t bytes, const char* title = nullptr) {
    SyncProgress p;
    p.phase = phase;
    p.filesDone = files;
    p.filesTotal = 10;
    p.bytesDone = bytes;
    p.bytesTotal = 1000;
    if (title) p.currentTitle = title;
    return p;
}

TEST(ProgressDisplay, TheTerminalLineShowsTheTimeLeftAndFitsItsWidthWithoutCuttingFigures) {
    const SyncProgress p = at(Phase::uploading, 3, 500, "A very long title \u00e9t\u00e9 that goes on and on and on");
    const std::string wide = ProgressDisplay::line(p, 2000, 90);
    EXPECT_EQ(wide, "Sending [##########----------] 3/10  500 bytes of 1 KB  2 KB/s  0:01 left  A very long t\u2026");

    // Narrower terminals lose whole parts, never a piece of a figure.
    const char* figures[] = {"3/10", "500 bytes", " of 1 KB", "2 KB/s", "0:01 left"};
    for (int columns : {90, 70, 50, 40, 36, 30, 26}) {
        SCOPED_TRACE(columns);
        const std::string line = ProgressDisplay::line(p, 2000, columns);
        EXPECT_LE(static_cast<int>(graphemes(line).size()), columns - 1) << line;
        EXPECT_EQ(line.rfind("Sending ", 0), 0u) << line;
        EXPECT_NE(line.find("3/10  500 bytes"), std::string::npos) << line;
        // A figure is there whole or not at all: what follows the last one shown is a gap or the end.
        for (const char* figure : figures) {
            const auto at = line.find(figure);
            if (at == std::string::npos) continue;
            const auto end = at + std::string(figure).size();
            EXPECT_TRUE(end == line.size() || line.compare(end, 2, "  ") == 0 || line.compare(end, 1, " ") == 0) << line;
        }
        EXPECT_EQ(line.find("\u2026") != std::string::npos, line.find("A very") != std::string::npos) << line;
    }
    EXPECT_EQ(ProgressDisplay::line(p, 2000, 30), "Sending 3/10  500 bytes");

    // No rate yet, no estimate; then the remaining bytes at that rate, rounded up.
    SyncProgress big = at(Phase::uploading, 0, 0);
    big.bytesTotal = 1'000'000;
    EXPECT_EQ(ProgressDisplay::line(big, 0, 200).find("left"), std::string::npos);
    EXPECT_NE(ProgressDisplay::line(big, 10'000, 200).find("  1:40 left"), std::string::npos);
}

TEST(ProgressDisplay, PlainLinesNameStagesPhasesAndFinishedFiles) {
    std::ostringstream out;
    {
        ProgressDisplay display(out, false, 0);
        display.stage("Connecting to the phone\u2026");
        display.report(at(Phase::deleting, 0, 0));
        display.finish();
    }
    EXPECT_EQ(out.str(), "Connecting to the phone\u2026\nRemoving unselected songs from the phone\u2026\n");
}

TEST(ProgressDisplay, OnlyWhatThePhoneTookCountsAsSent) {
    std::ostringstream out;
    {
        ProgressDisplay display(out, false, 0);
        SyncProgress p = at(Phase::uploading, 0, 0);
        p.filesTotal = 3;
        display.report(p);
        p.filesDone = 1;
        display.report(p);
        p.filesDone = 2;
        p.filesFailed = 1;  // the phone refused the second
        display.report(p);
        display.finish();
    }
    // Reports that come fast may be drawn together; what is drawn never counts the refused song.
    const std::string text = out.str();
    EXPECT_EQ(text.rfind("Sending 3 songs (1 KB)\u2026\n", 0), 0u) << text;
    EXPECT_EQ(text.find("2 of 3 sent"), std::string::npos) << text;
    if (text.find(" of 3 sent") != std::string::npos) {
        EXPECT_TRUE(text.ends_with("  1 of 3 sent, 1 failed\n")) << text;
    }
    SyncProgress failed = at(Phase::uploading, 3, 500);
    failed.filesFailed = 3;
    EXPECT_EQ(ProgressDisplay::line(failed, 0, 30), "Sending 0/10  500 bytes");
}

}  // namespace
}  // namespace zorbits::cli
