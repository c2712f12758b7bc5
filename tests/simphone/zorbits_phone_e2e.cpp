// The zorbits-phone program as a user or a script meets it: the lines it prints, its
// control channel driven with curl, pairing and the API over TLS, the note it gives
// without an Avahi daemon, and a clean end on SIGTERM.
#include "sim_phone_fixture.h"
#include "support/child_process.h"
#include "support/sim_phone.h"

#include <csignal>
#include <fstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <sys/wait.h>

namespace zorbits::simphone::test {
namespace {

using zorbits::test::ChildProcess;
using zorbits::test::SimPhoneProcess;


// Everything a process that exited wrote: waitExit() returns before its pipe is drained.
std::string finalOutput(ChildProcess& process) {
    // The length 1 is given because a view made from the bare literal would stop at the NUL and be
    // empty, so there would be no byte to wait for.
    process.waitForOutput(std::string_view("\0", 1), std::chrono::seconds(10));  // never written: waits for the close
    return process.output();
}

// Each test calls startPhone() first: it fills port and control, and curl() and baseURL() build
// their addresses from them. Until then both are empty strings.
class ZorbitsPhone : public ::testing::Test {
protected:
    // Announced unless `extra` says --no-announce.
    std::unique_ptr<SimPhoneProcess> startPhone(std::vector<std::string> extra, std::map<std::string, std::string> env = {}) {
        // The data directory is the same "phone" folder on each call, so a test can put files
        // there beforehand and have the started program find them.
        auto phone = std::make_unique<SimPhoneProcess>(
            ZORBITS_PHONE_BINARY, SimPhoneProcess::Options{std::move(extra), dir.path() / "phone", std::move(env), true});
        // The ports are read back from the running process, so no test depends on a fixed number
        // being free. A second call would point curl() and baseURL() at the newer phone.
        port = std::to_string(phone->port());
        control = std::to_string(phone->controlPort());
        return phone;
    }

    // One control request made with curl; the answer's JSON (null for none).
    Json curl(const std::string& method, const std::string& path, const std::optional<Json>& body = std::nullopt) {
        // With --fail-with-body curl exits non-zero for an HTTP status of 400 or above but still
        // prints the answer, so the failure message below can show it. -sS hides the progress
        // meter and keeps the error text.
        std::vector<std::string> argv{"curl", "-sS", "--fail-with-body", "-X", method, "http://127.0.0.1:" + control + path};
        // Without a body no data option is passed, so a bare POST such as the one to /pairing
        // sends none. --data-binary sends the JSON as it stands.
        if (body) {
            argv.push_back("--data-binary");
            argv.push_back(body->dump());
        }
        ChildProcess process(argv);
        // The status is empty when curl did not end in time, which is why the check below tests it
        // before looking into it.
        const auto status = process.waitExit(std::chrono::seconds(20));
        const std::string output = finalOutput(process);
        // EXPECT and not ASSERT: an ASSERT returns without a value, which does not compile in a
        // function that returns Json.
        EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << method << " " << path << ": " << output;
        // Text that is not JSON makes parse() throw, and GoogleTest reports that as a failure of
        // the running test.
        return output.empty() ? Json(nullptr) : json::parse(output);
    }

    // The API is reached over TLS on the main port; the control channel in curl() is plain HTTP on
    // a port of its own.
    std::string baseURL() const { return "https://127.0.0.1:" + port; }

    // The directory belongs to the fixture while each phone is a local of its test body, so the
    // process object is gone before the directory is.
    zorbits::test::TempDir dir{"zorbits-phone-e2e"};
    std::string port;
    std::string control;
};

// What the program prints at its start is the reference here: the id, fingerprint and code read
// from it are compared with what the control channel, pairing and the API answer.
TEST_F(ZorbitsPhone, PairsServesAndEndsCleanlyOnSigterm) {
    const auto phone = startPhone({"--no-announce", "--name", "Kitchen Phone", "--pairing", "--code", "135790"});
    const std::string output = phone->process().output();
    const std::string id = printedValue(output, "id");
    const auto fingerprint = fromHex(printedValue(output, "fingerprint"));
    // An ASSERT, since the value is dereferenced for the rest of the test.
    ASSERT_TRUE(fingerprint);
    EXPECT_EQ(printedValue(output, "code"), "135790");
    EXPECT_EQ(curl("GET", "/pairing").at("code"), "135790");

    const Pairing paired = pairAsComputer(baseURL(), "135790", "8a6f2b5e-0000-4000-8000-0000000000aa");
    EXPECT_EQ(paired.fingerprint, *fingerprint);
    // Pinning the printed fingerprint, and not the one pairing returned, ties this connection to
    // what a user could read on the terminal.
    PhoneClient client(baseURL(), PhoneClient::Trust::pinned(*fingerprint), paired.token);
    const PhoneInfo info = client.info();
    EXPECT_EQ(info.phoneId, id);
    EXPECT_EQ(info.phoneName, "Kitchen Phone");

    // The log is read straight after client.info(), so that request has to be the last entry. The
    // entry holds only that a token came along, as true, and not its value.
    const Json log = curl("GET", "/log").at("requests");
    EXPECT_EQ(log.back(), (Json{{"method", "GET"}, {"path", "/v1/info"}, {"query", ""}, {"token", true}, {"status", 200}}));
    const Json state = curl("GET", "/state");
    EXPECT_EQ(state.at("paired").at(0).at("macId"), "8a6f2b5e-0000-4000-8000-0000000000aa");
    EXPECT_EQ(state.at("fingerprint"), hex(*fingerprint));
    // The token is a secret: neither printed nor shown by the control channel nor stored.
    for (const std::string& text : {phone->process().output(), state.dump(),
                                    contents(dir.path() / "phone" / "state.db")}) {
        // The token is searched for in three spellings, because the absence of one says nothing
        // about the others: a hex copy would not be found by a base64 search.
        EXPECT_EQ(text.find(base64UrlNoPad(paired.token)), std::string::npos);
        EXPECT_EQ(text.find(hex(paired.token)), std::string::npos);
        EXPECT_EQ(text.find(base64(paired.token)), std::string::npos);
    }

    phone->process().signal(SIGTERM);
    const auto status = phone->process().waitExit(std::chrono::seconds(10));
    ASSERT_TRUE(status);
    // WIFEXITED with status 0 means the program handled the signal and returned. Death by an
    // unhandled SIGTERM would make WIFEXITED false.
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << phone->process().output();
}

TEST_F(ZorbitsPhone, TheControlChannelDrivesStatisticsStorageAndFaults) {
    // The page size of 2 is below the three events added later, so the first page has to report
    // that more follow.
    const auto phone = startPhone({"--no-announce", "--stats-page", "2"});
    // No code was given on the command line, so the one in the answer is taken as the reference
    // for code.txt and used to pair.
    const std::string code = curl("POST", "/pairing").at("code");
    EXPECT_EQ(contents(dir.path() / "phone" / "code.txt"), code + "\n");
    const Pairing paired = pairAsComputer(baseURL(), code, "8a6f2b5e-0000-4000-8000-0000000000bb");
    PhoneClient client(baseURL(), PhoneClient::Trust::pinned(paired.fingerprint), paired.token);

    // The events carry no ids; the phone numbers them in the order given, which the check below
    // expects to be 1, 2 and 3.
    const Json added = curl("POST", "/stats",
                            Json{{"events", {{{"pid", "00000000000000A1"}, {"kind", "play"}, {"at", 100}},
                                             {{"pid", "00000000000000A1"}, {"kind", "rating"}, {"at", 110}, {"value", 80}},
                                             {{"pid", "00000000000000A2"}, {"kind", "skip"}, {"at", 120}}}}});
    // The extra parentheses keep the preprocessor from splitting the braced list into further
    // macro arguments at its commas.
    EXPECT_EQ(added.at("ids"), (Json{1, 2, 3}));
    const auto page = client.stats(0);
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->more);
    // Index 1 is the second event, the rating. It must come back with its id, time 110 and value
    // 80 unchanged.
    EXPECT_EQ(page->events[1], (StatEvent{2, "00000000000000A1", "rating", 110, 80}));

    curl("POST", "/storage", Json{{"freeBytes", 1234}, {"totalBytes", 5000}});
    EXPECT_EQ(client.info().freeBytes, 1234);
    EXPECT_EQ(client.info().totalBytes, 5000);

    // The count of 2 is higher than the one request needed: after a single failure a fault is
    // still pending, so the successful manifest further down depends on the DELETE and not on the
    // count having run out.
    curl("POST", "/faults/status", Json{{"prefix", "/v1/manifest"}, {"status", 500}, {"error", "oops"}, {"count", 2}});
    EXPECT_EQ(errorOf([&] { client.manifest(); }), ZorbitsError::http(500, "oops"));
    curl("DELETE", "/faults");
    EXPECT_EQ(client.manifest().tracks.size(), 0u);
    // All three events are still held: reading a page with client.stats() does not remove them.
    EXPECT_EQ(curl("GET", "/state").at("events").size(), 3u);
}

TEST_F(ZorbitsPhone, WithoutAnAvahiDaemonItSaysSoOnceAndServes) {
    // The address names a path in the test's own directory where no socket was made, so connecting
    // fails and the bus of the machine running the test plays no part.
    const auto phone = startPhone({}, {{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (dir.path() / "no-bus").string()}});
    ASSERT_TRUE(phone->process().waitForOutput("not announcing")) << phone->process().output();
    EXPECT_TRUE(PhoneClient(baseURL(), PhoneClient::Trust::recording(), std::nullopt).hello().protocol == 1);
    const std::string output = phone->process().output();
    // First and last position are equal only if the text occurs once. Both would also be equal if
    // it were absent, which the ASSERT above has ruled out.
    EXPECT_EQ(output.find("not announcing"), output.rfind("not announcing")) << output;
}

TEST_F(ZorbitsPhone, AWedgedBusNeverHoldsUpThePhone) {
    // A bus socket that takes connections and never says a word.
    const std::string bus = (dir.path() / "wedged-bus").string();
    // SOCK_CLOEXEC keeps the phone, started later as a child, from inheriting this listening
    // socket.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less, because the path needs a terminating NUL: the zeroed structure supplies it
    // after the copied characters.
    ASSERT_LT(bus.size(), sizeof address.sun_path);
    std::copy(bus.begin(), bus.end(), address.sun_path);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Listening is enough: the kernel completes connections into the backlog without an accept(),
    // so a client connects and then waits for an answer that does not come.
    ASSERT_EQ(::listen(fd, 8), 0);

    const auto phone = startPhone({}, {{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + bus}});
    // Asked before waiting for the note, so the phone has to answer whether or not it has given up
    // on the bus yet.
    EXPECT_EQ(PhoneClient(baseURL(), PhoneClient::Trust::recording(), std::nullopt).hello().protocol, 1);
    EXPECT_TRUE(phone->process().waitForOutput("serving without announcing", std::chrono::seconds(20))) << phone->process().output();
    phone->process().signal(SIGTERM);
    // The socket is closed only after this wait. Closing it earlier would end the phone's
    // connection, and the bus would no longer be a silent one while the phone shuts down.
    const auto status = phone->process().waitExit(std::chrono::seconds(10));
    ::close(fd);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << phone->process().output();
}

TEST_F(ZorbitsPhone, ABusyPortOrUnreadableStateIsAClearFailure) {
    const auto first = startPhone({"--no-announce"});
    // The second program gets a data directory of its own, so the port held by the first is the
    // only thing they share.
    ChildProcess second({ZORBITS_PHONE_BINARY, "--data", (dir.path() / "other").string(), "--port", port, "--no-announce"});
    auto status = second.waitExit(std::chrono::seconds(10));
    ASSERT_TRUE(status) << second.output();
    EXPECT_EQ(WEXITSTATUS(*status), 1) << second.output();
    EXPECT_NE(finalOutput(second).find("zorbits-phone: "), std::string::npos) << second.output();

    std::filesystem::create_directories(dir.path() / "broken");
    // The stream is a temporary, closed at the end of this statement, so the cut-off JSON is on
    // disk before the program starts.
    std::ofstream(dir.path() / "broken" / "state.json") << "{\"version\":1,";
    // Port 0 lets the system choose a free one, so the broken file is the only reason left to
    // fail.
    ChildProcess broken({ZORBITS_PHONE_BINARY, "--data", (dir.path() / "broken").string(), "--port", "0", "--no-announce"});
    status = broken.waitExit(std::chrono::seconds(10));
    ASSERT_TRUE(status) << broken.output();
    EXPECT_EQ(WEXITSTATUS(*status), 1) << broken.output();
    EXPECT_NE(finalOutput(broken).find("state.json is unreadable"), std::string::npos) << broken.output();
    // The refused file keeps its bytes: a failed start must not replace or empty what might still
    // be repaired by hand.
    EXPECT_EQ(contents(dir.path() / "broken" / "state.json"), "{\"version\":1,");
}

TEST_F(ZorbitsPhone, AStateFileWhoseMoveIntoTheDatabaseACrashCutShortIsReadAgain) {
    // This is the directory startPhone() uses, so the later start takes up what the crashed run
    // left behind.
    const std::filesystem::path data = dir.path() / "phone";
    std::filesystem::create_directories(data / "music" / "A");
    // Three bytes, matching the size 3 that the state below records for this track.
    std::ofstream(data / "music" / "A" / "one.mp3") << "abc";
    const Json state{{"version", 1}, {"phoneId", "earlier-phone"}, {"phoneName", "Earlier"}, {"model", "M"},
                     {"totalBytes", 10'000}, {"otherBytes", 0}, {"lastEventId", 0},
                     {"pairings", {{{"macId", "mac-1"}, {"macName", "Desk"}, {"pairedAt", 5},
                                    {"tokenSha256", std::string(64, '0')}}}},
                     {"tracks", {{{"pid", "00000000000000A1"}, {"path", "A/one.mp3"}, {"size", 3}, {"sourceModified", 9},
                                  {"title", "One"}, {"artist", "A"}, {"durationMs", 1000}}}},
                     {"partials", Json::array()}, {"covers", Json::array()}, {"events", Json::array()}};
    std::ofstream(data / "state.json") << state.dump();

    // The fault point in the environment ends this run in the middle of the move; the later start
    // does not set it.
    ChildProcess crashed({ZORBITS_PHONE_BINARY, "--data", data.string(), "--port", "0", "--no-announce"},
                         {{"ZORBITS_FAULT_POINT", "phone-state-migrating"}});
    const auto status = crashed.waitExit(std::chrono::seconds(10));
    ASSERT_TRUE(status) << crashed.output();
    // Death by a signal shows that the fault point was reached. After an orderly exit the checks
    // below would say nothing about a crash.
    ASSERT_TRUE(WIFSIGNALED(*status)) << crashed.output();
    // The crash leaves both files, with state.json still whole. The presence of state.db alone
    // therefore must not be taken to mean that the move was finished.
    EXPECT_TRUE(std::filesystem::exists(data / "state.db"));
    EXPECT_EQ(contents(data / "state.json"), state.dump());

    const auto phone = startPhone({"--no-announce"});
    EXPECT_EQ(printedValue(phone->process().output(), "id"), "earlier-phone");
    const Json shown = curl("GET", "/state");
    EXPECT_EQ(shown.at("paired").at(0).at("macId"), "mac-1");
    // One track and not two: what the cut-off run may have put into the database is not added to
    // by the second reading.
    EXPECT_EQ(shown.at("tracks").size(), 1u);
    // The old file changes its name only once the move is complete, and its bytes are kept under
    // the new one.
    EXPECT_FALSE(std::filesystem::exists(data / "state.json"));
    EXPECT_EQ(contents(data / "state.json.migrated"), state.dump());
}

}  // namespace
}  // namespace zorbits::simphone::test
