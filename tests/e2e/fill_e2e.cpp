// Filling the phone past its selection, as a user does it with the command line against
// zorbits-phone: the fill takes the library's other songs up to the room the selection
// leaves (never into the reserve), to within one song of it; a second sync changes
// nothing; a smaller fill drops songs, and the delete guard holds those drops back as it
// does unticked songs.
#include "support/e2e_fixture.h"

#include "zorbits/sync/sync_runner.h"

#include <fmt/format.h>

#include <gmock/gmock.h>

namespace zorbits::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

using FillE2E = PairedPhoneTest;

TEST_F(FillE2E, FillsToWithinOneSongOfTheRoomLeftAndASecondSyncDoesNothing) {
    // Twelve songs on six albums beside the sample library, in two formats of two sizes.
    std::map<std::string, std::filesystem::path> added;
    for (int i = 0; i < 12; ++i) {
        const std::string format = i % 3 ? "mp3" : "flac";
        const std::filesystem::path file =
            computer.music() / fmt::format("Band {}/Album {}/{:02} Fill {}.{}", i / 2, i / 2, i % 2 + 1, i, format);
        test::makeAudioFile(file, format,
                            {{"TITLE", fmt::format("Fill {}", i)}, {"ARTIST", fmt::format("Band {}", i / 2)},
                             {"ALBUM", fmt::format("Album {}", i / 2)}, {"TRACKNUMBER", std::to_string(i % 2 + 1)}});
        added[fmt::format("Fill {}", i)] = file;
    }
    ASSERT_NO_FATAL_FAILURE(files = computer.makeLibrary());
    files.merge(added);
    std::int64_t selected = 0, others = 0, largest = 0;
    for (const auto& [title, file] : files) {
        const auto size = static_cast<std::int64_t>(std::filesystem::file_size(file));
        (title == "So What" || title == "Blue in Green" ? selected : others) += size;
        largest = std::max(largest, size);
    }
    // Room for about half of the other songs once the selection is on the phone.
    const std::int64_t room = others / 2;
    ASSERT_NO_FATAL_FAILURE(
        startPhone({"--free-bytes", std::to_string(SyncRunner::reserveBytes + selected + room)}));
    phone->openPairing();
    ASSERT_EQ(computer.run({"pair", "--usb", Phone::kCode}).status, 0);
    const Result select = computer.run({"select", "Pixel 8", "--artist", "Miles Davis", "--fill", "highest-rated"});
    ASSERT_EQ(select.status, 0) << select.err;
    EXPECT_THAT(select.out, HasSubstr("Pixel 8 will be filled with the rest with highest rated songs."));

    const Result dry = computer.run({"sync", "--dry-run", "--json"});
    ASSERT_EQ(dry.status, 0) << dry.out << dry.err;
    const Json planned = Json::parse(dry.out)["fill"];
    EXPECT_EQ(planned["target"], room);
    EXPECT_EQ(planned["order"], "highest-rated");
    ASSERT_FALSE(planned["entries"].empty());
    EXPECT_EQ(planned["entries"][0]["action"], "add");
    EXPECT_THAT(planned["entries"][0]["reason"].get<std::string>(), HasSubstr("rank 1 (highest rated): within the fill"));

    const Result text = computer.run({"sync", "--dry-run"});
    EXPECT_THAT(text.out, HasSubstr("Would fill "));
    EXPECT_THAT(text.out, HasSubstr("  add   Band "));
    const Result first = computer.run({"sync"});
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    EXPECT_THAT(first.out, HasSubstr(" Filled "));
    EXPECT_THAT(first.out, HasSubstr(" songs (highest rated).\n"));
    Json state = phone->state();
    std::int64_t filled = 0;
    std::set<std::string> titles;
    for (const Json& t : state["tracks"]) {
        titles.insert(t["title"].get<std::string>());
        if (t["title"] != "So What" && t["title"] != "Blue in Green") filled += t["size"].get<std::int64_t>();
    }
    EXPECT_TRUE(titles.contains("So What") && titles.contains("Blue in Green"));
    EXPECT_LE(filled, room);
    EXPECT_GT(filled, room - largest);
    EXPECT_GE(state["freeBytes"].get<std::int64_t>(), SyncRunner::reserveBytes);

    const Result second = computer.run({"sync", "--json"});
    ASSERT_EQ(second.status, 0) << second.err;
    const Json again = Json::parse(second.out);
    EXPECT_EQ(again["report"]["uploaded"], 0);
    EXPECT_EQ(again["report"]["deleted"], 0);
    EXPECT_THAT(again["summary"].get<std::string>(), StartsWith("Everything was already up to date. Filled "));
    EXPECT_EQ(again["fill"]["songs"].get<std::int64_t>(), static_cast<std::int64_t>(titles.size()) - 2);

    // A fill of a few bytes drops the fill's songs: held back by the guard like unticked ones.
    ASSERT_EQ(computer.run({"select", "Pixel 8", "--fill-size", "1KB"}).status, 0);
    const Result guarded = computer.run({"sync", "--max-delete", "0"});
    EXPECT_EQ(guarded.status, 1);
    EXPECT_THAT(guarded.err, HasSubstr("This sync would remove "));
    EXPECT_EQ(phone->state()["tracks"].size(), titles.size());
}

}  // namespace
}  // namespace zorbits::e2e
