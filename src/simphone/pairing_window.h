// PairingWindow: the phone's side of pairing. While open it shows a 6-digit code for a
// limited time; a computer runs SPAKE2 against it (the phone role, the same labels and
// transcript as the computer) in a start and a finish request. A wrong code costs one of
// a limited number of attempts and shows a new code; success yields the bearer token.
// The clock is injected. Safe to call from any thread; the code callback runs under the
// window's lock and must not call back into it.
#pragma once

#include "simphone/refusal.h"
#include "zorbits/model/wire.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zorbits {
class Spake2;
}

namespace zorbits::simphone {

class PairingWindow {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // Called with the code now shown, or nothing when the code is hidden.
    using CodeShown = std::function<void(const std::optional<std::string>& code)>;

    struct Settings {
        std::chrono::seconds lifetime{300};
        int attempts = 3;
    };
    struct Status {
        bool open = false;     // showing a code that has not expired
        bool expired = false;  // the code shown last ran out of time
        std::optional<std::string> code;
        int attemptsLeft = 0;
        std::int64_t secondsLeft = 0;
    };
    struct Paired {
        std::string macId;
        std::string macName;
        Bytes token;
        PairFinishResponse response;
    };

    PairingWindow(Clock clock, CodeShown codeShown);
    ~PairingWindow();

    // Opens (or reopens) pairing with a random code, or the given one (6 ASCII digits).
    // Returns the code.
    std::string open(const Settings& settings, std::optional<std::string> code = std::nullopt);
    void close();
    Status status();

    // The answers to the two pairing requests; refusals: 409 "not_pairing", 410
    // "code_expired", 400 for a malformed request, 401 "wrong_code" with attemptsLeft.
    // keyFingerprint is the fingerprint of the phone's own TLS key (empty when it has none
    // a computer can pin).
    PairStartResponse start(const PairStartRequest& request, const std::string& phoneId, const std::string& phoneName,
                            const Bytes& keyFingerprint);
    Paired finish(const PairFinishRequest& request);

    // Six random decimal digits, uniformly drawn.
    static std::string randomCode();

private:
    struct Session;

    void checkOpen();  // REQUIRES: mutex_ held
    void show(std::optional<std::string> code);  // REQUIRES: mutex_ held

    const Clock clock_;
    const CodeShown codeShown_;
    std::mutex mutex_;
    // Guarded by mutex_:
    bool open_ = false;
    bool expired_ = false;
    Settings settings_;
    std::string code_;
    int attemptsLeft_ = 0;
    std::chrono::steady_clock::time_point expires_{};
    std::unique_ptr<Session> session_;
};

}  // namespace zorbits::simphone
