// The pieces of an end-to-end scenario: a zorbits-phone program in a data folder of its
// own (test::SimPhoneProcess), and a computer: the zorbits program with a private home,
// library database, music folder and XDG folders, reaching phones through a fake adb
// (tests/fixtures/adb/fake-adb) whose device list and forward answer the test writes; and
// PairedPhoneTest, the fixture that puts the two together the way most scenarios start.
// The including target defines ZORBITS_CLI_BINARY, ZORBITS_PHONE_BINARY and
// ZORBITS_FAKE_ADB (tests/e2e does) and links TagLib. Everything is stopped by PID when its
// object goes. Use from the test's thread.
#pragma once

#include "zorbits/library/database.h"

#include "library/audio_files.h"
#include "support/child_process.h"
#include "support/sim_phone.h"
#include "support/temp_dir.h"
#include "zorbits/model/json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace zorbits::e2e {

using test::ChildProcess;
using namespace std::chrono_literals;

inline std::string readText(const std::filesystem::path& p) { return test::fileBytes(p); }

inline int exitStatus(const std::optional<int>& status) {
    if (!status) return -1;
    if (WIFEXITED(*status)) return WEXITSTATUS(*status);
    return 128 + WTERMSIG(*status);
}

// zorbits-phone in `dataDir` (kept across restarts), announced where an Avahi daemon runs
// unless the arguments say --no-announce.
class Phone : public test::SimPhoneProcess {
public:
    static constexpr const char* kCode = "135790";

    Phone(std::filesystem::path dataDir, std::vector<std::string> extra = {}, std::map<std::string, std::string> env = {})
        : SimPhoneProcess(ZORBITS_PHONE_BINARY, Options{std::move(extra), std::move(dataDir), std::move(env), true}) {}

    Json state() const { return control("GET", "/state"); }
    // Opens pairing with kCode.
    void openPairing() const { control("POST", "/pairing", Json{{"code", kCode}}); }
    // Requests answered with a token, of the methods that change something.
    std::vector<std::string> changesLogged() const {
        std::vector<std::string> out;
        const Json log = control("GET", "/log");
        for (const Json& r : log["requests"])
            if (r["method"] != "GET" && r["path"].get<std::string>().starts_with("/v1/") && r["path"] != "/v1/pair/start" &&
                r["path"] != "/v1/pair/finish")
                out.push_back(r["method"].get<std::string>() + " " + r["path"].get<std::string>());
        return out;
    }
    std::string portText() const { return std::to_string(port()); }
};

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

class Computer {
public:
    Computer() {
        std::filesystem::create_directories(adbDir());
        env = {{"HOME", dir.path().string()},
               {"XDG_DATA_HOME", (dir / "data").string()},
               // Where the program would look in this home anyway, but never the caller's
               // own cache (conversions), configuration (user-dirs.dirs) or music folder.
               {"XDG_CACHE_HOME", (dir / ".cache").string()},
               {"XDG_CONFIG_HOME", (dir / ".config").string()},
               {"XDG_MUSIC_DIR", (dir / "Music").string()},
               {"ZORBITS_HOME", (dir / "zorbits").string()},
               {"ZORBITS_LIBRARY", (dir / "library.db").string()},
               {"ZORBITS_MAC_NAME", "Test Computer"},
               {"ZORBITS_ADB", ZORBITS_FAKE_ADB},
               {"FAKE_ADB_DIR", adbDir().string()},
               // No DNS-SD unless a test brings the avahi fixture's bus.
               {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string()}};
        plugIn({});
    }

    std::filesystem::path adbDir() const { return dir / "adb"; }
    std::filesystem::path music() const { return dir / "music"; }
    std::filesystem::path library() const { return dir / "library.db"; }

    // The USB devices adb lists (serial, model) and the port its forward prints.
    void plugIn(const std::vector<std::pair<std::string, std::string>>& devices, const std::string& forwardPort = "") {
        std::string list = "List of devices attached\n";
        for (const auto& [serial, model] : devices)
            list += serial + "          device usb:1-1 product:phone model:" + model + " device:phone transport_id:1\n";
        test::writeFile(adbDir() / "devices.out", list + "\n");
        test::writeFile(adbDir() / "forward.out", forwardPort.empty() ? "" : forwardPort + "\n");
    }

    // Runs zorbits with these arguments and waits for it.
    Result run(const std::vector<std::string>& args, std::chrono::seconds timeout = 120s) const {
        auto process = start(args);
        const std::filesystem::path errFile = errFile_;
        Result r;
        r.status = exitStatus(process->waitExit(timeout));
        r.out = process->output();
        r.err = readText(errFile);
        return r;
    }
    // Starts zorbits; its standard output is the process's output, its errors go to a file
    // of its own (two runs at once must not write over each other's), which errors() reads
    // until the next start.
    std::unique_ptr<ChildProcess> start(const std::vector<std::string>& args) const {
        errFile_ = dir / ("stderr-" + std::to_string(++started_) + ".txt");
        std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>\"$ZORBITS_E2E_ERR\"", ZORBITS_CLI_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        auto e = env;
        e["ZORBITS_E2E_ERR"] = errFile_.string();
        return std::make_unique<ChildProcess>(argv, e);
    }
    // The persistent ID of the library's song with this title (a failure when there is none).
    std::uint64_t persistentId(const std::string& title) const {
        const LibraryDatabase db(library(), LibraryDatabase::Mode::readOnly);
        for (const auto& item : db.items())
            if (item.title == title) return item.persistentId;
        ADD_FAILURE() << "no item " << title;
        return 0;
    }

    // The errors of the zorbits started last.
    std::string errors() const { return readText(errFile_); }

    // Two albums of real tagged tones (one with a cover image beside it), a copy-protected
    // file and a playlist; scanned into the library database. Returns title -> file.
    std::map<std::string, std::filesystem::path> makeLibrary() const {
        std::map<std::string, std::filesystem::path> files;
        const auto add = [&](const std::filesystem::path& rel, const std::string& format, test::Tags tags) {
            const std::string title = tags["TITLE"];
            test::makeAudioFile(music() / rel, format, tags);
            files[title] = music() / rel;
        };
        add("Miles Davis/Kind of Blue/01 So What.mp3", "mp3",
            {{"TITLE", "So What"}, {"ARTIST", "Miles Davis"}, {"ALBUM", "Kind of Blue"}, {"TRACKNUMBER", "1"}});
        add("Miles Davis/Kind of Blue/02 Blue in Green.flac", "flac",
            {{"TITLE", "Blue in Green"}, {"ARTIST", "Miles Davis"}, {"ALBUM", "Kind of Blue"}, {"TRACKNUMBER", "2"}});
        std::filesystem::copy_file(test::libraryFixture("cover.jpg"), music() / "Miles Davis/Kind of Blue/cover.jpg");
        add("Nina Simone/Pastel Blues/01 Sinnerman.flac", "flac",
            {{"TITLE", "Sinnerman"}, {"ARTIST", "Nina Simone"}, {"ALBUM", "Pastel Blues"}, {"TRACKNUMBER", "1"}});
        test::writeFile(music() / "Nina Simone/Pastel Blues/locked.m4p", test::fileBytes(test::libraryFixture("tone.m4a")));
        test::writeFile(music() / "Evening.m3u", "Miles Davis/Kind of Blue/01 So What.mp3\nNina Simone/Pastel Blues/01 Sinnerman.flac\n");
        const Result scan = run({"library", "scan", music().string()});
        EXPECT_EQ(scan.status, 0) << scan.out << scan.err;
        return files;
    }

    test::TempDir dir{"zorbits-e2e"};
    std::map<std::string, std::string> env;

private:
    mutable int started_ = 0;
    mutable std::filesystem::path errFile_;
};

// Every track the phone holds has exactly the bytes of the library's file of that title.
inline void expectPhoneHolds(const Phone& phone, const std::map<std::string, std::filesystem::path>& files,
                             const std::vector<std::string>& titles) {
    const Json state = phone.state();
    std::vector<std::string> held;
    for (const Json& t : state["tracks"]) {
        const std::string title = t["title"];
        held.push_back(title);
        const auto file = files.find(title);
        ASSERT_NE(file, files.end()) << title;
        EXPECT_EQ(readText(phone.dataDir() / "music" / t["path"].get<std::string>()), readText(file->second)) << title;
    }
    std::sort(held.begin(), held.end());
    std::vector<std::string> expected = titles;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(held, expected);
}

// The computer with the sample library (Computer::makeLibrary), and zorbits-phone "Pixel 8"
// (phone, in phoneDir) on USB as EMU0001, paired over USB with the entire library selected:
// startPaired() does it all, or a test takes the steps it needs itself. A step that fails
// fails the test there (its callers wrap it in ASSERT_NO_FATAL_FAILURE, or call it from
// SetUp), so no test goes on against a phone it never paired.
class PairedPhoneTest : public ::testing::Test {
protected:
    // Starts the phone, not announced and named Pixel 8 (`extra` after that), and plugs it
    // in: adb lists EMU0001 and forwards to it.
    void startPhone(std::vector<std::string> extra = {}) {
        extra.insert(extra.begin(), {"--no-announce", "--name", "Pixel 8"});
        phone = std::make_unique<Phone>(phoneDir, std::move(extra));
        computer.plugIn({{"EMU0001", "Pixel_8"}}, phone->portText());
    }

    // Pairs over USB with the code the phone shows and selects the entire library for it.
    void pairAndSelectAll() {
        phone->openPairing();
        const Result pair = computer.run({"pair", "--usb", Phone::kCode});
        ASSERT_EQ(pair.status, 0) << pair.out << pair.err;
        ASSERT_THAT(pair.out, ::testing::HasSubstr("Paired with Pixel 8."));
        const Result select = computer.run({"select", "Pixel 8", "--entire-library"});
        ASSERT_EQ(select.status, 0) << select.out << select.err;
    }

    // The sample library, the phone with `extra`, paired, everything selected.
    void startPaired(std::vector<std::string> extra = {}) {
        ASSERT_NO_FATAL_FAILURE(files = computer.makeLibrary());
        ASSERT_NO_FATAL_FAILURE(startPhone(std::move(extra)));
        ASSERT_NO_FATAL_FAILURE(pairAndSelectAll());
    }

    Computer computer;
    // Title -> file of the songs the library holds, as the phone should hold them.
    std::map<std::string, std::filesystem::path> files;
    test::TempDir phoneRoot{"zorbits-e2e-phone"};
    // The phone's data folder, kept when a test restarts the phone.
    std::filesystem::path phoneDir = phoneRoot / "phone";
    std::unique_ptr<Phone> phone;
};

}  // namespace zorbits::e2e
