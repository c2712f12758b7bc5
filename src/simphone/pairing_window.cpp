/*
 * Runs the phone's half of code-based pairing as a small state machine under one mutex. open()
 * puts a code on show with a deadline and an attempt count, start() runs SPAKE2 with that code and
 * leaves the derived keys in session_, and finish() checks the computer's confirmation against
 * those keys, so it needs a start() made under the code still on show. No timer runs: status(),
 * start() and finish() go through checkOpen(), which notices a passed deadline and hides the code
 * at that moment.
 */
#include "simphone/pairing_window.h"

#include "zorbits/pairing/pairing_keys.h"
#include "zorbits/pairing/spake2.h"

#include <algorithm>
#include <cstring>

namespace zorbits::simphone {

namespace {
constexpr std::size_t kSpake2MessageLength = 32;
constexpr std::size_t kMaxIdLength = 200;
constexpr std::size_t kMaxNameLength = 1000;
}  // namespace

// What start() leaves for finish(). The finish request is matched by sessionId alone, so the macId
// and macName handed out are the ones given at the start.
struct PairingWindow::Session {
    std::string sessionId;
    std::string macId;
    std::string macName;
    PairingKeys keys;
};

PairingWindow::PairingWindow(Clock clock, CodeShown codeShown)
    : clock_(std::move(clock)), codeShown_(std::move(codeShown)) {}

// Defined here because Session is incomplete in the header, and unique_ptr needs the full type to
// delete it.
PairingWindow::~PairingWindow() = default;

std::string PairingWindow::randomCode() {
    // Rejection sampling keeps every code equally likely.
    constexpr std::uint32_t kCodes = 1'000'000;
    // 4294967295 % 1000000 is 967295, so the limit is 4294000000: exactly 4294 draws for each
    // code. Without it the codes up to 967294 would come up slightly more often.
    constexpr std::uint32_t kLimit = UINT32_MAX - UINT32_MAX % kCodes;
    for (;;) {
        const Bytes r = randomBytes(4);
        std::uint32_t v = 0;
        std::memcpy(&v, r.data(), sizeof v);
        if (v >= kLimit) continue;
        std::string code = std::to_string(v % kCodes);
        // Pads on the left: 42 becomes "000042". The remainder has at most six digits, so the
        // subtraction cannot wrap.
        return std::string(6 - code.size(), '0') + code;
    }
}

std::string PairingWindow::open(const Settings& settings, std::optional<std::string> code) {
    // Both checks come before the lock and any change, so a bad call leaves a window that is
    // already open as it was.
    if (code && (code->size() != 6 || !std::all_of(code->begin(), code->end(), [](char c) { return c >= '0' && c <= '9'; })))
        throw std::invalid_argument("a pairing code is 6 ASCII digits");
    if (settings.attempts < 1 || settings.lifetime.count() < 1)
        throw std::invalid_argument("pairing needs at least one attempt and one second");
    std::lock_guard lock(mutex_);
    open_ = true;
    expired_ = false;
    settings_ = settings;
    attemptsLeft_ = settings.attempts;
    expires_ = clock_() + settings.lifetime;
    // Keys derived from the previous code must not be able to finish under the new one.
    session_.reset();
    code_ = code ? *code : randomCode();
    show(code_);
    return code_;
}

void PairingWindow::close() {
    std::lock_guard lock(mutex_);
    // A window that checkOpen() has already expired is hidden, so the callback is not called a
    // second time.
    const bool wasShowing = open_;
    open_ = false;
    expired_ = false;
    session_.reset();
    if (wasShowing) show(std::nullopt);
}

void PairingWindow::show(std::optional<std::string> code) {
    if (codeShown_) codeShown_(code);
}

void PairingWindow::checkOpen() {
    // The deadline itself counts as expired. expired_ then stays set until open() or close(), so
    // later requests keep getting 410 rather than 409.
    if (open_ && clock_() >= expires_) {
        open_ = false;
        expired_ = true;
        session_.reset();
        show(std::nullopt);
    }
    if (open_) return;
    if (expired_) throw Refusal(410, "code_expired", "the pairing code expired");
    throw Refusal(409, "not_pairing", "the phone is not showing a pairing code");
}

PairingWindow::Status PairingWindow::status() {
    std::lock_guard lock(mutex_);
    try {
        checkOpen();
    } catch (const Refusal&) {
        return {false, expired_, std::nullopt, 0, 0};
    }
    // Rounds down, so a window with less than a second left is open with 0 seconds.
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(expires_ - clock_()).count();
    return {true, false, code_, attemptsLeft_, left};
}

PairStartResponse PairingWindow::start(const PairStartRequest& request, const std::string& phoneId,
                                       const std::string& phoneName, const Bytes& keyFingerprint) {
    std::lock_guard lock(mutex_);
    checkOpen();
    // A request refused by the checks below costs no attempt and leaves an earlier session_ in
    // place.
    if (request.protocol != kProtocolVersion)
        throw Refusal(400, "unsupported_protocol", "this phone speaks protocol " + std::to_string(kProtocolVersion));
    if (request.macId.empty() || request.macId.size() > kMaxIdLength || request.macName.size() > kMaxNameLength)
        throw Refusal(400, "bad_request", "macId or macName out of bounds");
    if (request.spake2.size() != kSpake2MessageLength)
        throw Refusal(400, "bad_message", "spake2 must be 32 bytes");
    Spake2 spake2(Spake2::Role::phone);
    // A wrong code does not show here: the two sides merely derive different keys, which finish()
    // detects.
    const Bytes phoneMessage = spake2.generateMessage(code_);
    const auto key = spake2.processMessage(request.spake2);
    if (!key) throw Refusal(400, "bad_message", "SPAKE2 message rejected");
    // A new start replaces an attempt that was never finished.
    session_ = std::make_unique<Session>(Session{
        uuidV4(), request.macId, request.macName,
        PairingKeys(*key, request.macId, phoneId, keyFingerprint, request.spake2, phoneMessage)});
    return {session_->sessionId, phoneId, phoneName, phoneMessage};
}

PairingWindow::Paired PairingWindow::finish(const PairFinishRequest& request) {
    std::lock_guard lock(mutex_);
    checkOpen();
    if (!session_ || session_->sessionId != request.sessionId)
        throw Refusal(400, "unknown_session", "no pairing attempt with this sessionId");
    if (!constantTimeEqual(request.confirm, session_->keys.macConfirm)) {
        // One start allows one guess; another needs a new start(). With 3 attempts, two wrong
        // guesses leave 2 and then 1, each with a new code and a full lifetime; the third closes
        // the window, and later requests get 409.
        session_.reset();
        --attemptsLeft_;
        if (attemptsLeft_ > 0) {
            code_ = randomCode();
            expires_ = clock_() + settings_.lifetime;
            show(code_);
        } else {
            open_ = false;
            show(std::nullopt);
        }
        throw Refusal(401, ErrorBody{"wrong_code", "wrong pairing code", attemptsLeft_, std::nullopt});
    }
    // Copied out first, since the reset below destroys the session.
    Paired paired{session_->macId, session_->macName, session_->keys.authToken, {session_->keys.phoneConfirm}};
    session_.reset();
    open_ = false;
    show(std::nullopt);
    return paired;
}

}  // namespace zorbits::simphone
