/*
 * Checks the JSON that routeJson makes from the route asked for and the phone reached, if there
 * was one.
 */
#include "cli/route.h"

#include <gtest/gtest.h>

namespace zorbits::cli {
namespace {

TEST(Route, RoutesInJsonAreStructured) {
    PairedPhone reached;
    reached.name = "Pixel 8";
    reached.usbSerial = "EMU0001";
    struct Case {
        Transport route;
        std::optional<PairedPhone> reached;
        Json expected;
    };
    // A serial or name given in the route wins: "Pixel" stays although the phone reached is "Pixel
    // 8". Without one, the reached phone supplies it, and with neither the key stays, holding
    // null.
    const Case cases[] = {
        {Transport::address("192.168.1.20", 47265), reached, {{"kind", "address"}, {"host", "192.168.1.20"}, {"port", 47265}}},
        {Transport::usb("R58M"), reached, {{"kind", "usb"}, {"serial", "R58M"}}},
        {Transport::usb(), reached, {{"kind", "usb"}, {"serial", "EMU0001"}}},  // the device it turned out to be
        {Transport::usb(), std::nullopt, {{"kind", "usb"}, {"serial", nullptr}}},
        {Transport::wifi("Pixel"), reached, {{"kind", "wifi"}, {"name", "Pixel"}}},
        {Transport::wifi(), reached, {{"kind", "wifi"}, {"name", "Pixel 8"}}},
        {Transport::wifi(), std::nullopt, {{"kind", "wifi"}, {"name", nullptr}}},
    };
    for (const Case& c : cases) EXPECT_EQ(routeJson(c.route, c.reached), c.expected) << c.expected.dump();
}

}  // namespace
}  // namespace zorbits::cli
