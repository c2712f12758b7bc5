// The fill's choices in fill.json: every field kept through the file, and a damaged or
// hostile file read as no fill, set aside whole at the next change rather than lost.
#include "zorbits/sync/fill_settings.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace zorbits {
namespace {

void write(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

TEST(FillSettingsStore, KeepsEveryChoiceAndReadsADamagedFileAsNoFill) {
    test::TempDir tmp;
    const auto folder = tmp / "store";
    FillSettingsStore store(folder);
    EXPECT_FALSE(store.find("phone-a"));
    FillSettings f{FillOrder::longestUnplayed, 20'000'000'000, 7, true, 60, true, {"Podcast"}, {"Nobody"}, 0xFFFFFFFFFFFFFFFFULL};
    store.set("phone-a", f);
    store.set("phone-b", FillSettings{});
    store.set("phone-b", std::nullopt);
    EXPECT_EQ(FillSettingsStore(folder).find("phone-a"), f);
    EXPECT_EQ(FillSettingsStore(folder).all().size(), 1u);

    for (const std::string& bad : {std::string("{\"phones\": {\"phone-a\": {\"order\": \"loudest\"}}}"),
                                   std::string("{\"phones\": {\"phone-a\": {\"upTo\": -5}}}"),
                                   std::string("{\"phones\": [1]}"), std::string("not json")}) {
        SCOPED_TRACE(bad);
        write(folder / "fill.json", bad);
        EXPECT_FALSE(store.find("phone-a"));
        store.set("phone-c", FillSettings{});
        EXPECT_TRUE(store.find("phone-c"));
        std::ifstream aside(folder / "fill.json.damaged");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(aside), {}), bad);
    }
}

}  // namespace
}  // namespace zorbits
