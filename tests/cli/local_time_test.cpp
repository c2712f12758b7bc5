// The last sync as the user's clock shows it: the local time zone (TZ), not UTC.
#include "cli/phones.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace zorbits::cli {
namespace {

class TimeZone {
public:
    explicit TimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) saved_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~TimeZone() {
        if (saved_) ::setenv("TZ", saved_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> saved_;
};

TEST(LocalTime, TheLastSyncIsShownInTheLocalTimeZone) {
    using namespace std::chrono;
    const sys_seconds moment = sys_days{2027y / January / 3} + 22h + 15min;  // 22:15 UTC
    struct Case {
        const char* zone;  // POSIX rules, so no time zone database is needed
        const char* shown;
    };
    for (const Case& c : {Case{"UTC0", "2027-01-03 22:15"}, Case{"IST-5:30", "2027-01-04 03:45"},
                          Case{"EST5", "2027-01-03 17:15"}}) {
        const TimeZone zone(c.zone);
        EXPECT_EQ(localDateTime(moment), c.shown) << c.zone;
    }
    EXPECT_EQ(isoDateTime(moment), "2027-01-03T22:15:00Z");  // what --json keeps
}

}  // namespace
}  // namespace zorbits::cli
