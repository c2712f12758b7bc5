/*
 * Turns HOST:PORT text into addresses and back, and keeps a JSON map from phone id to address.
 * Reads decode the file afresh each time and drop entries that are not valid. remember and forget
 * pass a small edit to change, which decodes the current text, applies the edit and hands back new
 * text only if the edit reports a difference. Addresses from the file and from typed text pass the
 * same host and port limits.
 */
#include "zorbits/app/addresses.h"

#include "zorbits/model/json.h"
#include "zorbits/core/side_file.h"

#include <fmt/format.h>

#include <charconv>

namespace zorbits::app {

namespace {

constexpr std::size_t kMaxFile = 1 << 20;

// 253 characters is the longest DNS name in text form. A colon is not among the allowed
// characters, so IPv6 addresses are refused.
bool validHost(std::string_view host) {
    if (host.empty() || host.size() > 253 || host.front() == '.' || host.front() == '-' || host.back() == '-')
        return false;
    for (char c : host)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'))
            return false;
    return true;
}

std::map<std::string, Transport::Address> decode(const side_file::Text& file) {
    std::map<std::string, Transport::Address> out;
    try {
        if (!file.text) return out;  // none, or unreadable: nothing is remembered, and the next change rewrites it
        const Json j = Json::parse(*file.text);
        if (!j.is_object()) return out;
        for (const auto& [id, entry] : j.items()) {
            // Looking up a missing key on a const Json is undefined, so both are checked first. A
            // bad entry is skipped without losing the others, but the next rewrite leaves it out
            // of the file.
            if (!entry.is_object() || !entry.contains("host") || !entry.contains("port")) continue;
            const Json& host = entry["host"];
            const Json& port = entry["port"];
            if (!host.is_string() || !port.is_number_integer()) continue;
            const auto h = host.get<std::string>();
            // Read as 64 bits so that the range check sees the real number: 4294967297 cut to 32
            // bits would pass as port 1.
            const auto p = port.get<std::int64_t>();
            if (!validHost(h) || p < 1 || p > 65535) continue;
            out[id] = Transport::Address{h, static_cast<int>(p)};
        }
    } catch (const std::exception&) {
        // Damaged: nothing is remembered, and the next change rewrites it.
        out.clear();
    }
    return out;
}

}  // namespace

std::optional<Transport::Address> parseAddress(std::string_view text) {
    // Splits at the last colon: "phone.local:8443" gives "phone.local" and "8443", while
    // "::1:8443" leaves the host "::1", which validHost refuses.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size()) return std::nullopt;
    const std::string_view host = text.substr(0, colon);
    const std::string_view portText = text.substr(colon + 1);
    if (!validHost(host)) return std::nullopt;
    int port = 0;
    const auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    // The end check refuses trailing text such as "80x", and ec reports a number too large for
    // int. A "-1" parses and then fails the range check.
    if (ec != std::errc() || end != portText.data() + portText.size() || port < 1 || port > 65535) return std::nullopt;
    return Transport::Address{std::string(host), port};
}

std::string addressText(const Transport::Address& address) { return fmt::format("{}:{}", address.host, address.port); }

RememberedAddresses::RememberedAddresses(std::filesystem::path directory) : file_(std::move(directory) / kFileName) {}

std::map<std::string, Transport::Address> RememberedAddresses::all() const {
    return decode(side_file::read(file_, kMaxFile));
}

std::optional<Transport::Address> RememberedAddresses::find(std::string_view phoneId) const {
    const auto addresses = all();
    const auto it = addresses.find(std::string(phoneId));
    if (it == addresses.end()) return std::nullopt;
    return it->second;
}

void RememberedAddresses::remember(const std::string& phoneId, const Transport::Address& address) const {
    change([&](Addresses& addresses) {
        const auto it = addresses.find(phoneId);
        // An unchanged address returns false, so syncing again at the same place does not rewrite
        // the file.
        if (it != addresses.end() && it->second == address) return false;
        addresses[phoneId] = address;
        return true;
    });
}

void RememberedAddresses::forget(std::string_view phoneId) const {
    if (!std::filesystem::exists(file_)) return;  // nothing remembered: no folder or lock file made for it
    // Erasing an unknown id counts 0, which leaves the file as it is.
    change([&](Addresses& addresses) { return addresses.erase(std::string(phoneId)) > 0; });
}

// The edit works on the text handed over inside side_file::change, not on an earlier all(), so
// changes made by another process in between are kept.
void RememberedAddresses::change(const std::function<bool(Addresses&)>& edit) const {
    side_file::change(file_, file_.parent_path() / kLockFileName, kMaxFile,
                      [&](const side_file::Text& file) -> std::optional<side_file::Rewrite> {
                          Addresses addresses = decode(file);
                          if (!edit(addresses)) return std::nullopt;
                          // Starts as an object so that removing the last phone writes "{}" and
                          // not "null".
                          Json j = Json::object();
                          for (const auto& [id, address] : addresses)
                              j[id] = Json{{"host", address.host}, {"port", address.port}};
                          return side_file::Rewrite{j.dump(2) + "\n"};
                      });
}

}  // namespace zorbits::app
