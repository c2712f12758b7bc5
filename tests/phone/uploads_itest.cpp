// Track and cover uploads over real TLS on loopback: bodies and headers of fresh and
// resumed uploads, progress totals, the resume tail's temporary file on every way out,
// files that changed since the plan, and several uploads at once on one client.
#include "phone/support/test_server.h"
#include "support/temp_dir.h"
#include "zorbits/phone/phone_client.h"

#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <sys/stat.h>
#include <thread>

namespace zorbits {

// GoogleTest looks up PrintTo by argument-dependent lookup, which searches the namespace of
// ZorbitsError itself. It therefore stands in zorbits; inside the unnamed namespace below, that
// lookup would not find it and failures would not show what().
void PrintTo(const ZorbitsError& e, std::ostream* os) { *os << e.what(); }

namespace {

using test::TestServer;
using Reply = TestServer::Reply;

// Takes the fingerprint from the server helper, so client and server agree without a constant
// here. value() ends the test if the hex does not decode.
PhoneClient::Trust pinned() { return PhoneClient::Trust::pinned(fromHex(TestServer::fingerprintHex("p256")).value()); }

// The letters repeat every 23 bytes, "a" to "w" for the default seed. 23 shares no factor with a
// power of two, so a body cut at a wrong block boundary does not look right by chance: starting 1
// MiB in shifts the pattern by 6 letters. Another seed gives other text at every position.
std::string contentOf(std::size_t size, char seed = 'a') {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>(seed + i % 23);
    return text;
}

// "zorbits-" + pid + "-" + an upper-case version-4 UUID.
bool isTailName(const std::string& name, const std::string& pid) {
    const std::string prefix = "zorbits-" + pid + "-";
    // A UUID in text form has 36 characters: 32 hex digits and 4 dashes. With the length checked
    // here, the fixed indexes below stay within the string.
    if (!name.starts_with(prefix) || name.size() != prefix.size() + 36) return false;
    const std::string uuid = name.substr(prefix.size());
    for (std::size_t i = 0; i < uuid.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // The conditional covers the whole "or": a dash position must hold a dash, and any other
        // position an upper-case hex digit. The cast keeps isxdigit defined for negative chars;
        // islower runs only once the character is known to be a hex digit, so it needs none.
        if (dash ? uuid[i] != '-' : !std::isxdigit(static_cast<unsigned char>(uuid[i])) || std::islower(uuid[i])) {
            return false;
        }
    }
    // Index 14 is the first digit of the third group, where a UUID keeps its version.
    return uuid[14] == '4';
}

class Uploads : public ::testing::Test {
protected:
    // The members below are built before SetUp runs, so both directories already exist when TMPDIR
    // is changed. The variable belongs to the whole process; it is set here, before a test body
    // starts a server or a thread.
    void SetUp() override {
        // Resume tails go to the system's temporary directory: this test's own.
        if (const char* old = std::getenv("TMPDIR")) oldTmp_ = old;
        ::setenv("TMPDIR", tmp_.path().c_str(), 1);
    }
    // An optional tells "was not set" from "was set to an empty string", so that later tests find
    // the environment as it was. TearDown runs before tmp_ is destroyed, so TMPDIR stops naming
    // that directory first.
    void TearDown() override {
        if (oldTmp_) {
            ::setenv("TMPDIR", oldTmp_->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }

    // Writes the source file and returns the plan entry that matches it. The file is named after
    // the pid: a second call with the same pid overwrites it, while uploads that run side by side
    // need different pids.
    SyncPlan::Upload upload(const std::string& content, const std::string& pid = "00000000000000AB") {
        const auto file = music_ / (pid + ".mp3");
        // The stream is a temporary and closes at the end of this statement, so the bytes are in
        // the file before the client opens it.
        std::ofstream(file, std::ios::binary) << content;
        SyncPlan::Upload u;
        u.track.pid = pid;
        u.track.fileURL = file.string();
        // The text outside ASCII makes the tests notice if the track header is sent without an
        // encoding.
        u.track.title = "Für Elise – live";
        u.track.artist = "Beethoven";
        u.track.durationMs = 180'000;
        u.path = "Beethoven/Live/01 F\xc3\xbcr Elise.mp3";
        u.size = static_cast<std::int64_t>(content.size());
        // A fixed value, not the real time of the file just written. A client that compared the
        // two would refuse these uploads; what it does compare is the size.
        u.sourceModified = 1'700'000'000;
        return u;
    }

    // Files the uploads left in the temporary directory.
    std::vector<std::string> leftovers() const {
        // Names only, in whatever order the directory yields them. Source files lie in music_ and
        // do not count, so an empty result means that no tail remained.
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(tmp_.path())) names.push_back(entry.path().filename());
        return names;
    }

    // Empty when TMPDIR was not set before the test.
    std::optional<std::string> oldTmp_;
    test::TempDir tmp_{"zorbits-uploads-tmp"};
    test::TempDir music_{"zorbits-uploads-music"};
};

// A fresh upload and a resumed one (whose tail file goes with it) end on a stop while the
// phone holds its answer.
TEST_F(Uploads, StopEndsAnUploadThePhoneHolds) {
    // Offset 0 sends the source file itself, offset 4 goes through a tail file. SetUp runs once
    // for both rounds, so a file left by either shows up in the check at the end.
    for (const std::int64_t from : {0, 4}) {
        SCOPED_TRACE(from);
        TestServer server([](const TestServer::Request&) { return Reply::hanging(); });
        PhoneClient client(server.baseURL(), pinned(), Bytes(32, 7));
        const SyncPlan::Upload u = upload("0123456789");
        std::stop_source stop;
        // The task borrows client, u and stop by reference. The future is declared after them and
        // waits for its task when destroyed, so they outlive the upload.
        auto running = std::async(std::launch::async,
                                  [&] { client.uploadTrack(u, from, [](std::int64_t) {}, stop.get_token()); });
        // Without this wait the stop could come before the upload has begun, and the test would
        // not cover a request that is under way.
        ASSERT_TRUE(server.waitForRequests(1));
        stop.request_stop();
        // get() rethrows here what uploadTrack threw on the other thread.
        EXPECT_THROW(running.get(), Cancelled);
        EXPECT_TRUE(leftovers().empty());
    }
}

TEST_F(Uploads, FreshUploadStreamsTheWholeFileWithItsHeader) {
    TestServer server([](const TestServer::Request&) { return Reply::json(200, R"({"stored":true})"); });
    PhoneClient client(server.baseURL(), pinned(), Bytes(32, 7));
    const auto u = upload(contentOf(10));
    std::vector<std::int64_t> sent;
    // The token's argument is left out, so nothing can stop this upload.
    client.uploadTrack(u, 0, [&](std::int64_t total) { sent.push_back(total); });

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.method, "PUT");
    EXPECT_EQ(r.target, "/v1/tracks/00000000000000AB");
    EXPECT_EQ(r.body, contentOf(10));
    // A range is announced for resumed uploads only; from offset 0 the body is the whole file.
    EXPECT_FALSE(r.has("content-range"));
    EXPECT_EQ(r.header("content-type"), "application/octet-stream");
    EXPECT_EQ(r.header("authorization"), "Bearer " + base64UrlNoPad(Bytes(32, 7)));
    const std::string encoded = r.header("zorbits-track");
    // The path and title are not ASCII, so the header must carry them as Base64. An empty header
    // would pass this check too; the decoding and comparison below rule that out.
    EXPECT_EQ(encoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    const auto json = fromBase64(encoded);
    ASSERT_TRUE(json);
    // Comparing the parsed struct rather than the text leaves the order of the JSON keys free.
    EXPECT_EQ(Json::parse(json->begin(), json->end()).get<TrackHeader>(),
              (TrackHeader{u.path, 10, u.sourceModified, u.track.title, u.track.artist, 180'000}));
    // Ten bytes go out in one piece, so there is one report, and it already holds the total.
    EXPECT_EQ(sent, (std::vector<std::int64_t>{10}));
    EXPECT_TRUE(leftovers().empty());
}

// The handler looks into the temporary directory while the client still waits for its answer, the
// moment when the tail must exist. After the call returns it must be gone.
TEST_F(Uploads, ResumedUploadSendsTheTailFromAnExclusiveTemporaryFile) {
    const auto u = upload(contentOf(10));
    std::vector<std::string> during;
    mode_t mode = 0;
    TestServer server([&](const TestServer::Request&) {
        during = leftovers();
        struct stat st {};
        // The mode is read only when exactly one file is there; otherwise it stays 0 and the check
        // below fails. The mask drops the file-type bits and keeps the permissions.
        if (during.size() == 1 && ::stat((tmp_.path() / during[0]).c_str(), &st) == 0) mode = st.st_mode & 0777;
        return Reply::json(200, "{}");
    });
    // No token is given here; only the tests that pass 32 bytes have one to send.
    PhoneClient client(server.baseURL(), pinned(), std::nullopt);
    std::vector<std::int64_t> sent;
    client.uploadTrack(u, 4, [&](std::int64_t total) { sent.push_back(total); });

    const auto r = server.requests().at(0);
    // The last position of a range is inclusive: 10 bytes resumed at 4 cover 4 to 9, which makes 6
    // bytes of body.
    EXPECT_EQ(r.header("content-range"), "bytes 4-9/10");
    EXPECT_EQ(r.body, contentOf(10).substr(4));
    EXPECT_EQ(sent, (std::vector<std::int64_t>{6}));  // this request's body only, offset not added
    ASSERT_EQ(during.size(), 1u);
    EXPECT_TRUE(isTailName(during[0], "00000000000000AB")) << during[0];
    EXPECT_EQ(mode, 0600u);
    EXPECT_TRUE(leftovers().empty());
}

// Sends the same file whole and from 1 MiB on, large enough for several reports. Each round starts
// with an empty list, so totals carried over from the earlier request would show.
TEST_F(Uploads, ProgressReportsRunningTotalsOfThisRequest) {
    const std::string content = contentOf(3 * 1024 * 1024 + 5);
    const auto u = upload(content);
    TestServer server([](const TestServer::Request&) { return Reply::json(200, "{}"); });
    PhoneClient client(server.baseURL(), pinned(), std::nullopt);
    for (const std::int64_t from : {std::int64_t{0}, std::int64_t{1024 * 1024}}) {
        std::vector<std::int64_t> sent;
        client.uploadTrack(u, from, [&](std::int64_t total) { sent.push_back(total); });
        ASSERT_GT(sent.size(), 2u);
        EXPECT_TRUE(std::is_sorted(sent.begin(), sent.end()) && sent.front() > 0);
        // No two neighbours are equal; together with the sorted order above, each report is larger
        // than the one before.
        EXPECT_EQ(std::adjacent_find(sent.begin(), sent.end()), sent.end());
        // From 1 MiB on, the last total is 3,145,733 - 1,048,576 = 2,097,157.
        EXPECT_EQ(sent.back(), u.size - from);
        EXPECT_EQ(server.requests().back().body, content.substr(static_cast<std::size_t>(from)));
    }
    EXPECT_TRUE(leftovers().empty());
}

// One row of the failure table: what the phone answers and which error the caller must see.
struct Outcome {
    const char* name;
    Reply reply;
    std::optional<ZorbitsError> expected;  // none: the transport's error
};

// Outcome lives in the unnamed namespace, so its printer is found there. Failures then show the
// row's name instead of raw bytes.
void PrintTo(const Outcome& o, std::ostream* os) { *os << o.name; }

// There is no status here for the client to map, so the failure must surface as the connection's
// own error.
Reply dropped() {
    Reply r;
    r.drop = true;
    return r;
}

// Adds the table row to the fixture; each row is a test of its own, with its own temporary
// directories.
class ResumedUploadFailure : public Uploads, public ::testing::WithParamInterface<Outcome> {};

TEST_P(ResumedUploadFailure, FailsAsMappedAndLeavesNoTemporaryFile) {
    TestServer server([&](const TestServer::Request&) { return GetParam().reply; });
    PhoneClient client(server.baseURL(), pinned(), std::nullopt);
    const auto u = upload(contentOf(10));
    // FAIL returns from the test at once, so the checks after the try block run only when one of
    // the two expected kinds of error was caught. Another type of exception escapes and fails the
    // test.
    try {
        client.uploadTrack(u, 4, [](std::int64_t) {});
        FAIL() << "no error";
    } catch (const ZorbitsError& e) {
        // Must be an ASSERT: the next line dereferences the optional, which is empty for the
        // dropped connection.
        ASSERT_TRUE(GetParam().expected) << e.what();
        EXPECT_EQ(e, *GetParam().expected);
    } catch (const boost::system::system_error& e) {
        EXPECT_FALSE(GetParam().expected) << e.what();
    }
    // A failed upload is not tried again by the client itself.
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(leftovers().empty());
}

// The rows cover a body with details, empty bodies and no answer at all. The 507 without a body
// gives zeros for both amounts, and "bad_path" with the message "no" becomes the text "bad path
// no". GoogleTest allows only letters, digits and underscores in the names made here, and each
// must be unique.
INSTANTIATE_TEST_SUITE_P(
    Answers, ResumedUploadFailure,
    ::testing::Values(
        Outcome{"RangeMismatch", Reply::json(416, R"({"error":"range","received":7})"), ZorbitsError::rangeMismatch(7)},
        Outcome{"Full", Reply::json(507, ""), ZorbitsError::notEnoughSpace(0, 0)},
        Outcome{"BadPath", Reply::json(400, R"({"error":"bad_path","message":"no"})"), ZorbitsError::phoneRefused("bad path no")},
        Outcome{"Unauthorized", Reply::json(401, ""), ZorbitsError::unauthorized()},
        Outcome{"ConnectionDropped", dropped(), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Uploads, AnswerSentBeforeTheBodyWasReadStillCounts) {
    // The phone refuses the resume at its header and closes without reading the rest.
    TestServer server([](const TestServer::Request&) { return Reply::json(416, R"({"error":"range","received":7})"); },
                      {.answerBeforeBody = true});
    PhoneClient client(server.baseURL(), pinned(), std::nullopt);
    // Far more than loopback socket buffers usually hold, so the client is still writing when the
    // phone answers and closes. The failed write must not hide the 416 that has already arrived.
    const auto u = upload(contentOf(16 * 1024 * 1024));
    try {
        client.uploadTrack(u, 4, [](std::int64_t) {});
        FAIL() << "no error";
    } catch (const ZorbitsError& e) {
        EXPECT_EQ(e, ZorbitsError::rangeMismatch(7));
    }
    EXPECT_TRUE(leftovers().empty());
}

// The headers carry the planned size; a body of another size would contradict them.
TEST_F(Uploads, FileThatChangedSinceThePlanIsRefusedBeforeSending) {
    TestServer server([](const TestServer::Request&) { return Reply::json(200, "{}"); });
    PhoneClient client(server.baseURL(), pinned(), std::nullopt);
    // Both ways to send are tried, since the whole file and the tail are opened differently.
    for (const std::int64_t from : {std::int64_t{0}, std::int64_t{4}}) {
        SCOPED_TRACE(from);
        auto u = upload(contentOf(12));
        // The file has 12 bytes but the plan says 10, as if two were appended after planning.
        u.size = 10;
        try {
            client.uploadTrack(u, from, [](std::int64_t) {});
            FAIL() << "no error";
        } catch (const UploadFileChanged& e) {
            EXPECT_EQ(e.plannedSize(), 10);
            EXPECT_EQ(e.currentSize(), 12);
            EXPECT_EQ(e.file(), u.track.fileURL);
            EXPECT_NE(std::string(e.what()).find("changed after the sync was planned"), std::string::npos);
        }
    }
    // Checked after both rounds: neither sent even its headers.
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(Uploads, MissingFileFailsWithTheFileSystemErrorAndSendsNothing) {
    TestServer server([](const TestServer::Request&) { return Reply::json(200, "{}"); });
    PhoneClient client(server.baseURL(), pinned(), std::nullopt);
    auto u = upload(contentOf(10));
    // Only the file goes; the plan entry still names it, as when a song is deleted between
    // planning and sending.
    std::filesystem::remove(u.track.fileURL);
    // std::system_error is the base of std::filesystem::filesystem_error but not of Boost's
    // system_error, so a network failure could not pass for the missing file here.
    EXPECT_THROW(client.uploadTrack(u, 0, [](std::int64_t) {}), std::system_error);
    EXPECT_THROW(client.uploadTrack(u, 4, [](std::int64_t) {}), std::system_error);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(Uploads, CoverGoesFromMemoryWithItsHeaderAndMustBeAcknowledged) {
    // The handler holds this string by reference, so assigning it later changes the next answer
    // without a second server. It changes only between calls, when no request is being answered.
    std::string answer = R"({"key":"00000000000000CD","inFolder":false})";
    TestServer server([&](const TestServer::Request&) { return Reply::json(200, answer); });
    PhoneClient client(server.baseURL(), pinned(), std::nullopt);
    // The digest is not that of the four bytes; the client must pass on what the plan says instead
    // of computing its own.
    const SyncPlan::Cover cover{"00000000000000CD", "Beethoven/Live", Bytes{0xff, 0xd8, 0xff, 0xd9}, std::string(64, 'e')};
    client.putCover(cover);
    const auto r = server.requests().at(0);
    EXPECT_EQ(r.target, "/v1/covers/00000000000000CD");
    EXPECT_EQ(r.header("content-type"), "image/jpeg");
    EXPECT_EQ(r.body, std::string("\xff\xd8\xff\xd9"));
    const auto json = fromBase64(r.header("zorbits-cover")).value();
    EXPECT_EQ(Json::parse(json.begin(), json.end()).get<CoverHeader>(), (CoverHeader{cover.dir, cover.sha256}));

    // Status 200 alone is not enough: an answer that lacks the cover's fields must be reported as
    // a bad response. Its text names the endpoint without the cover's key.
    answer = "{}";
    try {
        client.putCover(cover);
        FAIL() << "no error";
    } catch (const ZorbitsError& e) {
        ASSERT_TRUE(e.is<ZorbitsError::BadResponse>()) << e.what();
        EXPECT_TRUE(e.get<ZorbitsError::BadResponse>()->text.starts_with("/v1/covers: ")) << e.what();
    }
}

// Seven threads use one client: three send tracks, one of them resumed, and four make two short
// calls each. Bodies, totals and connections are checked once all have ended.
TEST_F(Uploads, ThreeUploadsAndOtherCallsShareOneClientAtOnce) {
    std::mutex mutex;
    TestServer server([](const TestServer::Request& r) {
        if (r.target == "/v1/hello") return Reply::json(200, R"({"protocol":1,"phoneId":"p","phoneName":"P","pairingOpen":false})");
        return Reply::json(200, "{}");
    });
    PhoneClient client(server.baseURL(), pinned(), std::nullopt);
    std::vector<SyncPlan::Upload> uploads;
    // Size and seed differ for each upload, so a body sent under another track's pid would not
    // match.
    for (int i = 0; i < 3; ++i) uploads.push_back(upload(contentOf(2 * 1024 * 1024 + i, static_cast<char>('a' + i)),
                                                         "00000000000000A" + std::to_string(i)));
    // Sized before the threads start, so each callback writes its own element and the vector never
    // moves.
    std::vector<std::int64_t> last(3, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
        // i is copied because the loop changes its own variable while the threads run. The rest is
        // shared by reference and lives until the joins below.
        threads.emplace_back([&, i] {
            client.uploadTrack(uploads[i], i == 2 ? 1000 : 0, [&, i](std::int64_t total) {
                std::lock_guard lock(mutex);
                last[i] = total;
            });
        });
    }
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            client.hello();
            client.deleteTrack("0000000000000099");
        });
    }
    // After the joins no callback can run, so last is read without the mutex.
    for (auto& t : threads) t.join();

    EXPECT_EQ(last, (std::vector<std::int64_t>{uploads[0].size, uploads[1].size, uploads[2].size - 1000}));
    int bodies = 0;
    for (const auto& r : server.requests()) {
        for (int i = 0; i < 3; ++i) {
            // The short calls use another target, so only the three track bodies are compared
            // here; the counter then proves that none was absent.
            if (r.target == "/v1/tracks/" + uploads[i].track.pid && r.method == "PUT") {
                EXPECT_EQ(r.body, contentOf(static_cast<std::size_t>(uploads[i].size), static_cast<char>('a' + i))
                                      .substr(i == 2 ? 1000 : 0));
                ++bodies;
            }
        }
    }
    EXPECT_EQ(bodies, 3);
    // Three uploads plus four threads with two calls each make 11 requests.
    EXPECT_EQ(server.requests().size(), 3u + 8u);
    // At most one connection per thread. With 11 requests on 7 connections, some must be used
    // again.
    EXPECT_LE(server.connections(), 7);
    EXPECT_TRUE(leftovers().empty());
}

// Calls the copy step directly to test what an upload cannot easily show: a tail of exactly 1 MiB,
// the file's permissions, a name already taken and an absent source.
TEST_F(Uploads, CopyTailCopiesFromTheOffsetIntoANewPrivateFile) {
    const std::string content = contentOf(1024 * 1024 + 3);
    const auto source = music_ / "source";
    std::ofstream(source, std::ios::binary) << content;
    const auto destination = music_ / "tail";
    PhoneClient::copyTail(source, 3, destination);  // exactly 1 MiB after the offset
    std::ifstream in(destination, std::ios::binary);
    // These iterators read raw bytes without skipping white space; the empty braces make the end
    // iterator.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content.substr(3));
    EXPECT_EQ(std::filesystem::status(destination).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // An existing name is never written through, nor removed.
    std::ofstream(music_ / "taken") << "keep";
    // Refusing an existing name means a tail cannot overwrite someone else's file, and the
    // clean-up after the failure must leave that file in place too.
    EXPECT_THROW(PhoneClient::copyTail(source, 0, music_ / "taken"), std::system_error);
    std::ifstream kept(music_ / "taken");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");

    // When the source cannot be opened, no empty destination may stay behind.
    EXPECT_THROW(PhoneClient::copyTail(music_ / "absent", 0, music_ / "never"), std::system_error);
    EXPECT_FALSE(std::filesystem::exists(music_ / "never"));

    // Two calls for the same pid give different names, so uploads of one track at the same time
    // would not collide.
    EXPECT_NE(PhoneClient::tailFileFor("00000000000000AB"), PhoneClient::tailFileFor("00000000000000AB"));
}

}  // namespace
}  // namespace zorbits
