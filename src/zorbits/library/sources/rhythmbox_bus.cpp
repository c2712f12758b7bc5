/*
 * Reads and sets a song's play count, last-played time and rating in a running Rhythmbox over the
 * session bus, and finds out from /proc whether a Rhythmbox process uses a given store.
 * Bus::session connects, or gives nullptr when there is no bus to reach. The methods of Bus then
 * go through Impl::call, which blocks, throws RhythmboxGone when the name has no owner, and hands
 * back other errors for the method to word. The /proc check needs no bus.
 */
#include "zorbits/library/sources/rhythmbox_bus.h"

#include <fmt/format.h>
#include <gio/gio.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace zorbits::rhythmbox {

namespace {

constexpr const char* kName = "org.gnome.Rhythmbox3";
constexpr const char* kPath = "/org/gnome/Rhythmbox3/RhythmDB";
constexpr const char* kInterface = "org.gnome.Rhythmbox3.RhythmDB";
// Calls block their thread, so a Rhythmbox that hangs costs up to this long for each one.
constexpr int kTimeoutMs = 5000;

// GLib's own functions must release what GLib allocated. unique_ptr doesn't call its deleter on
// null, which g_error_free would not accept.
struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// The type is tested first because a g_variant_get function may only be used on its own type. A
// missing value or another type counts as 0.
std::int64_t integerOf(GVariant* v) {
    if (!v) return 0;
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) return g_variant_get_uint32(v);
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT64)) return static_cast<std::int64_t>(g_variant_get_uint64(v));
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT32)) return g_variant_get_int32(v);
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT64)) return g_variant_get_int64(v);
    return 0;
}

}  // namespace

struct Bus::Impl {
    GDBusConnection* connection = nullptr;
    ~Impl() {
        if (connection) g_object_unref(connection);
    }

    // args may be a fresh, floating variant: the call takes it over, so callers don't release it.
    // A null result without an exception means that error is set.
    VariantPtr call(const char* dest, const char* path, const char* iface, const char* method, GVariant* args,
                    const GVariantType* reply, ErrorPtr& error) {
        GError* e = nullptr;
        // NO_AUTO_START keeps a mere question from launching Rhythmbox. An answer that isn't of
        // the reply type is an error too, so a result that is not null can be unpacked without
        // further checks.
        GVariant* r = g_dbus_connection_call_sync(connection, dest, path, iface, method, args, reply,
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, kTimeoutMs, nullptr, &e);
        // Owned before the throw below, so that the error is freed on that path as well.
        error.reset(e);
        if (!r && (g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
                   g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN)))
            throw RhythmboxGone("Rhythmbox quit");
        return VariantPtr(r);
    }
};

Bus::Bus(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Bus::~Bus() = default;

std::unique_ptr<Bus> Bus::session(const GetEnv& getenv) {
    std::string address;
    // The address in the environment wins. Only without one is the usual socket in the runtime
    // folder tried, and then only if it really is a socket.
    if (auto a = environment::nonEmpty(getenv, "DBUS_SESSION_BUS_ADDRESS")) {
        address = *a;
    } else if (auto runtime = environment::nonEmpty(getenv, "XDG_RUNTIME_DIR")) {
        const std::filesystem::path socket = std::filesystem::path(*runtime) / "bus";
        struct stat st {};
        if (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return nullptr;
        address = "unix:path=" + socket.string();
    } else {
        return nullptr;
    }
    GError* e = nullptr;
    // A connection of its own, not the process-wide one GLib shares, so the settings below affect
    // nobody else. MESSAGE_BUS_CONNECTION makes GLib say the Hello a bus requires before it
    // accepts other calls.
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &e);
    if (!c) {
        g_error_free(e);
        return nullptr;  // a stale address: no session to reach
    }
    // A bus that goes away must not end this process.
    g_dbus_connection_set_exit_on_close(c, FALSE);
    auto impl = std::make_unique<Impl>();
    impl->connection = c;
    return std::unique_ptr<Bus>(new Bus(std::move(impl)));
}

bool Bus::rhythmboxRunning() {
    ErrorPtr error;
    // The question goes to the bus itself, which answers false when Rhythmbox isn't running.
    VariantPtr r = impl_->call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "NameHasOwner", g_variant_new("(s)", kName), G_VARIANT_TYPE("(b)"), error);
    if (!r) throw RhythmboxBusError(fmt::format("the session bus didn't answer: {}", error->message));
    // Must be a gboolean: g_variant_get writes one through the pointer, and that is wider than a
    // bool.
    gboolean owned = FALSE;
    g_variant_get(r.get(), "(b)", &owned);
    return owned;
}

std::optional<EntryStatistics> Bus::entry(const std::string& uri) {
    ErrorPtr error;
    VariantPtr r = impl_->call(kName, kPath, kInterface, "GetEntryProperties", g_variant_new("(s)", uri.c_str()),
                               G_VARIANT_TYPE("(a{sv})"), error);
    if (!r) {
        // Rhythmbox answers a URI it has no entry for with FileNotFound.
        if (g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_FILE_NOT_FOUND)) return std::nullopt;
        throw RhythmboxBusError(fmt::format("Rhythmbox didn't answer: {}", error->message));
    }
    // The reply is a tuple whose only member is the dictionary. g_variant_get_child_value returns
    // a new reference, hence the VariantPtr.
    VariantPtr dict(g_variant_get_child_value(r.get(), 0));
    EntryStatistics s;
    // The two integers are looked up without a fixed type and sorted out by integerOf, where a
    // missing one becomes 0. The rating is taken only as a double; otherwise it keeps its default.
    VariantPtr count(g_variant_lookup_value(dict.get(), "play-count", nullptr));
    VariantPtr last(g_variant_lookup_value(dict.get(), "last-played", nullptr));
    VariantPtr rating(g_variant_lookup_value(dict.get(), "rating", G_VARIANT_TYPE_DOUBLE));
    s.playCount = integerOf(count.get());
    s.lastPlayed = integerOf(last.get());
    if (rating) s.rating = g_variant_get_double(rating.get());
    return s;
}

// Values are brought into range before they are narrowed, since a plain cast would wrap: a play
// count of -3 is sent as 0, one of 5000000000 as 4294967295, and a rating of 7 as 5.
void Bus::setEntry(const std::string& uri, const EntryStatistics& values) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&b, "{sv}", "play-count",
                          g_variant_new_uint32(static_cast<guint32>(std::clamp<std::int64_t>(values.playCount, 0, UINT32_MAX))));
    g_variant_builder_add(&b, "{sv}", "last-played",
                          g_variant_new_uint32(static_cast<guint32>(std::clamp<std::int64_t>(values.lastPlayed, 0, UINT32_MAX))));
    g_variant_builder_add(&b, "{sv}", "rating", g_variant_new_double(std::clamp(values.rating, 0.0, 5.0)));
    ErrorPtr error;
    // Building the arguments from &b uses the builder up, so it needs no clearing and must not be
    // used again.
    VariantPtr r = impl_->call(kName, kPath, kInterface, "SetEntryProperties",
                               g_variant_new("(sa{sv})", uri.c_str(), &b), G_VARIANT_TYPE("()"), error);
    if (!r) throw RhythmboxBusError(fmt::format("Rhythmbox didn't take the new values: {}", error->message));
}

std::string fileUri(const std::filesystem::path& file) {
    GError* e = nullptr;
    char* uri = g_filename_to_uri(file.c_str(), nullptr, &e);
    // A path that can't be made into a URI, such as a relative one, gives an empty string, which
    // callers have to check for.
    if (!uri) {
        g_error_free(e);
        return {};
    }
    std::string out(uri);
    g_free(uri);
    return out;
}

namespace {

// Whether the process of /proc/<pid> `dir` is ending: a zombie its parent has not yet
// reaped, or one whose address space is already gone. Neither runs any code of its own
// again, so neither writes its store; but both show an empty environment.
bool ending(const std::filesystem::path& dir) {
    // A stat line that can't be read or is cut short gives false, so in doubt the process still
    // counts as running.
    std::ifstream in(dir / "stat");
    std::string stat;
    if (!std::getline(in, stat)) return false;
    // The command name stands in parentheses and may hold spaces or a ')' itself, as in "12 (a) b)
    // S 1". Only after the last ')' can the fields be split at spaces.
    const auto paren = stat.rfind(')');
    if (paren == std::string::npos) return false;
    std::istringstream fields(stat.substr(paren + 1));
    std::string state, field;
    if (!(fields >> state)) return false;
    if (state == "Z" || state == "X" || state == "x") return true;
    // The virtual memory size, the 20th field after the state: 0 once exit has dropped it.
    for (int i = 0; i < 20; ++i)
        if (!(fields >> field)) return false;
    return field == "0";
}

}  // namespace

bool rhythmboxProcessRunning(const std::filesystem::path& storeFolder) {
    std::error_code ec;
    // Links are resolved here and for the other folder below, so that two spellings of one place
    // compare equal. The weak form also accepts a folder that doesn't exist yet.
    const std::filesystem::path ours = std::filesystem::weakly_canonical(storeFolder, ec);
    for (const auto& d : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = d.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        struct stat st {};
        // Processes of other users are passed over, as is one that ended since the listing.
        if (::stat(d.path().c_str(), &st) != 0 || st.st_uid != ::getuid()) continue;
        std::ifstream comm(d.path() / "comm");
        std::string command;
        if (!std::getline(comm, command) || command != "rhythmbox") continue;
        // Has to come before the environment is read: an ending process shows an empty one, which
        // would count as a match below.
        if (ending(d.path())) continue;
        // Its store is where its environment puts it.
        std::ifstream environ(d.path() / "environ", std::ios::binary);
        // Entries end in a zero byte and are split at the first '=', so "A=b=c" gives A the value
        // "b=c".
        std::map<std::string, std::string> env;
        for (std::string entry; std::getline(environ, entry, '\0');)
            if (const auto eq = entry.find('='); eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
        const GetEnv lookup = [&](const char* key) -> const char* {
            const auto it = env.find(key);
            return it == env.end() ? nullptr : it->second.c_str();
        };
        // dataHome is given the other process's variables, so its XDG_DATA_HOME counts and not
        // this process's.
        const std::filesystem::path theirs =
            std::filesystem::weakly_canonical(environment::dataHome(lookup) / "rhythmbox", ec);
        // One whose environment cannot be read may be using any store.
        if (env.empty() || theirs == ours) return true;
    }
    return false;
}

}  // namespace zorbits::rhythmbox
