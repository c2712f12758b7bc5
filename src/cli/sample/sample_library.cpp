// zorbits-sample-library: writes a sample music folder for the demo and the benchmarks,
// from short tones made beforehand (ffmpeg makes them; nothing copyrighted):
//   zorbits-sample-library --out DIR --songs N [--per-album K] [--cover IMAGE] TONE...
// Song i is a copy of TONE[i mod count], tagged with TagLib (title, artist, album, track
// number, year, genre) and laid out as Artist/Album/NN Title.ext; albums hold K songs
// (default 10) and every three albums share an artist. The cover image, when given, goes
// beside the first album only (as cover.jpg), so the other albums go without. One
// playlist, "Sample Mix.m3u", lists every third song. Existing files are left as they
// are, so running it again changes nothing.
#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <taglib/fileref.h>
#include <taglib/tpropertymap.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

void tag(const fs::path& file, const std::map<std::string, std::string>& tags) {
    TagLib::FileRef ref(file.c_str());
    if (ref.isNull()) throw std::runtime_error("TagLib cannot open " + file.string());
    TagLib::PropertyMap map;
    for (const auto& [key, value] : tags) map[key] = TagLib::StringList(TagLib::String(value, TagLib::String::UTF8));
    ref.file()->setProperties(map);
    if (!ref.save()) throw std::runtime_error("TagLib cannot save " + file.string());
}

}  // namespace

int main(int argc, char** argv) {
    std::string out;
    std::size_t songs = 0;
    std::size_t perAlbum = 10;
    std::string cover;
    std::vector<std::string> tones;
    CLI::App app{"Writes a sample music folder of tagged tones."};
    app.add_option("--out", out, "The music folder to write")->required();
    app.add_option("--songs", songs, "How many songs")->required()->check(CLI::PositiveNumber);
    app.add_option("--per-album", perAlbum, "Songs per album")->check(CLI::PositiveNumber);
    app.add_option("--cover", cover, "A JPEG to put beside the first album")->check(CLI::ExistingFile);
    app.add_option("TONE", tones, "Audio files to copy, in turn")->required()->check(CLI::ExistingFile);
    CLI11_PARSE(app, argc, argv);

    try {
        std::ofstream playlist;
        const fs::path playlistFile = fs::path(out) / "Sample Mix.m3u";
        const bool writePlaylist = !fs::exists(playlistFile);
        fs::create_directories(out);
        if (writePlaylist) playlist.open(playlistFile);
        std::size_t written = 0;
        for (std::size_t i = 0; i < songs; ++i) {
            const std::size_t album = i / perAlbum;
            const std::string artist = fmt::format("Sample Artist {}", album / 3 + 1);
            const std::string albumName = fmt::format("Tones Volume {}", album + 1);
            const std::string title = fmt::format("Tone {}", i + 1);
            const fs::path tone = tones[i % tones.size()];
            const fs::path relative =
                fs::path(artist) / albumName / fmt::format("{:02} {}{}", i % perAlbum + 1, title, tone.extension().string());
            const fs::path file = fs::path(out) / relative;
            if (writePlaylist && i % 3 == 0) playlist << relative.string() << '\n';
            if (fs::exists(file)) continue;
            fs::create_directories(file.parent_path());
            fs::copy_file(tone, file);
            tag(file, {{"TITLE", title},
                       {"ARTIST", artist},
                       {"ALBUM", albumName},
                       {"TRACKNUMBER", std::to_string(i % perAlbum + 1)},
                       {"DATE", std::to_string(2000 + album % 25)},
                       {"GENRE", "Ambient"}});
            if (album == 0 && !cover.empty() && !fs::exists(file.parent_path() / "cover.jpg"))
                fs::copy_file(cover, file.parent_path() / "cover.jpg");
            ++written;
        }
        std::cout << fmt::format("{} songs in {} ({} written now)\n", songs, out, written);
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    return 0;
}
