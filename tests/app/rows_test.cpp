// The phone list: which rows the paired phones, USB devices, Wi-Fi answers and remembered
// addresses give, their order, routes and status lines, and the selection's repair.
#include "zorbits/app/rows.h"

#include <gtest/gtest.h>

namespace zorbits::app {
namespace {

// Builds phone lists from hand-made sources and checks what comes out: buildRows merges paired
// records, USB devices, Wi-Fi announcements and address answers into sorted rows, then route,
// connected and statusText read single rows and repairSelection picks an id from the list. The
// sources are plain values, so each test fills in just the ones it needs, and the order of filling
// them doesn't matter.
PairedPhone record(std::string id, std::string name, std::optional<std::string> serial = std::nullopt) {
    PairedPhone p;
    p.phoneId = std::move(id);
    p.name = std::move(name);
    p.keyFingerprintHex = std::string(64, 'a');
    p.usbSerial = std::move(serial);
    return p;
}

Bonjour::Phone announced(std::string name, std::optional<std::string> id) {
    Bonjour::Phone p;
    p.name = name;
    p.phoneId = std::move(id);
    p.endpoint.name = std::move(name);
    return p;
}

// Keeps the row order, so one comparison checks both which rows exist and how they are sorted.
std::vector<std::string> ids(const std::vector<PhoneRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.id);
    return out;
}

TEST(Rows, NothingKnownGivesNoRowsAndNoSelection) {
    const auto rows = buildRows({});
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(repairSelection(rows, std::string("gone")), std::nullopt);
    EXPECT_EQ(repairSelection(rows, std::nullopt), std::nullopt);
}

TEST(Rows, PairedUsbWifiAndAddressPassesMergeByPhoneId) {
    RowSources s;
    s.paired = {record("P1", "Pixel"), record("P2", "Galaxy")};
    s.usbDevices = {
        {"SER1", UsbPhone{"P1", "Pixel (USB name)", std::nullopt}},
        {"SER2", UsbPhone{std::nullopt, "Moto G", std::string(kAllowUsbDebugging)}},
    };
    // An announced phone gets a row of its own only if its id is also in wifiAnswered: Silent is
    // announced but not listed, and the one without an id can't match an answer.
    s.wifiPhones = {announced("Pixel", "P1"), announced("Stranger", "P9"), announced("Silent", "P8"),
                    announced("No id", std::nullopt)};
    s.wifiAnswered = {"P1", "P9"};
    s.addressAnswered = {{"P2", AddressPhone{"Galaxy", {"10.0.0.7", 47265}}}};

    const auto rows = buildRows(s);
    // Galaxy and Pixel are paired and come first, by name; Moto G and Stranger follow. SER2 has no
    // phone id yet, so its row's id is made from its serial.
    ASSERT_EQ(ids(rows), (std::vector<std::string>{"P2", "P1", "usb:SER2", "P9"}));

    const PhoneRow& pixel = rows[1];
    EXPECT_EQ(pixel.name, "Pixel");  // an existing row keeps its name
    EXPECT_EQ(pixel.usbSerial, "SER1");
    EXPECT_TRUE(pixel.onWiFi);
    EXPECT_EQ(route(pixel), Transport::usb("SER1"));  // USB before Wi-Fi
    EXPECT_EQ(statusText(pixel), "Connected by USB");

    const PhoneRow& galaxy = rows[0];
    EXPECT_TRUE(galaxy.paired);
    EXPECT_EQ(route(galaxy), Transport::address("10.0.0.7", 47265));
    EXPECT_EQ(statusText(galaxy), "Connected at 10.0.0.7:47265");

    const PhoneRow& moto = rows[2];
    EXPECT_FALSE(moto.paired);
    EXPECT_EQ(moto.name, "Moto G");
    EXPECT_EQ(route(moto), std::nullopt);
    EXPECT_EQ(statusText(moto), kAllowUsbDebugging);

    EXPECT_EQ(route(rows[3]), Transport::wifi("Stranger"));
    EXPECT_EQ(statusText(rows[3]), "On Wi-Fi");
}

TEST(Rows, RoutesAndStatusLines) {
    struct Case {
        const char* what;
        PhoneRow row;
        std::optional<Transport> route;
        std::string status;
    };
    const Transport::Address at{"host.lan", 4000};
    // A USB problem takes away the USB route but keeps the status line: with a problem and Wi-Fi,
    // the route is Wi-Fi while the text still says what to do on the phone. Between Wi-Fi and an
    // address Wi-Fi wins, and its route carries the row's name, not its id.
    const std::vector<Case> cases = {
        {"nothing", PhoneRow{"P", "P", {}, {}, false, {}, {}}, std::nullopt, "Not connected"},
        {"usb ready", PhoneRow{"P", "P", {}, "S", false, {}, {}}, Transport::usb("S"), "Connected by USB"},
        {"usb problem, on wifi", PhoneRow{"P", "P", {}, "S", true, kOpenAppOnPhone, {}}, Transport::wifi("P"),
         kOpenAppOnPhone},
        {"usb problem, address", PhoneRow{"P", "P", {}, "S", false, kOpenAppOnPhone, at},
         Transport::address("host.lan", 4000), kOpenAppOnPhone},
        {"wifi and address", PhoneRow{"P", "Name", {}, {}, true, {}, at}, Transport::wifi("Name"), "On Wi-Fi"},
        {"address only", PhoneRow{"P", "P", {}, {}, false, {}, at}, Transport::address("host.lan", 4000),
         "Connected at host.lan:4000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(route(c.row), c.route) << c.what;
        EXPECT_EQ(connected(c.row), c.route.has_value()) << c.what;
        EXPECT_EQ(statusText(c.row), c.status) << c.what;
    }
}

TEST(Rows, UsbDeviceOfAPairedPhoneWithoutTokenGetsAnUnpairedRow) {
    // The caller lists only records whose token is stored, so this record is absent.
    RowSources s;
    s.usbDevices = {{"SER1", UsbPhone{"P1", "Pixel", std::nullopt}}};
    const auto rows = buildRows(s);
    ASSERT_EQ(rows.size(), 1u);
    // The USB device has given its phone id, so the row takes that rather than usb:SER1, even
    // unpaired.
    EXPECT_EQ(rows[0].id, "P1");
    EXPECT_FALSE(rows[0].paired);
    EXPECT_EQ(rows[0].usbSerial, "SER1");
}

TEST(Rows, PairedFirstThenNamesInFileManagerOrder) {
    RowSources s;
    s.paired = {record("a", "phone 10"), record("b", "Phone 9"), record("c", "alpha")};
    s.usbDevices = {{"X", UsbPhone{std::nullopt, "Aardvark", std::string(kOpenAppOnPhone)}},
                    {"Y", UsbPhone{std::nullopt, "zed 2", std::string(kOpenAppOnPhone)}},
                    {"Z", UsbPhone{std::nullopt, "Zed 10", std::string(kOpenAppOnPhone)}}};
    // Case is ignored and digits compare as numbers: Phone 9 comes before phone 10, zed 2 before
    // Zed 10. Byte order would put Phone 9 ahead of alpha. Aardvark still follows the paired
    // phones.
    EXPECT_EQ(ids(buildRows(s)), (std::vector<std::string>{"c", "b", "a", "usb:X", "usb:Y", "usb:Z"}));
}

TEST(Rows, SelectionIsKeptWhileListedElseTheFirstRow) {
    RowSources s;
    s.paired = {record("a", "A"), record("b", "B")};
    const auto rows = buildRows(s);
    EXPECT_EQ(repairSelection(rows, std::string("b")), "b");
    EXPECT_EQ(repairSelection(rows, std::string("gone")), "a");
    EXPECT_EQ(repairSelection(rows, std::nullopt), "a");

    // Mid-setup, the selected USB device's phone answers: its row's id changes from
    // "usb:SER9" to the phone's, and the selection follows it, not the first row.
    RowSources usb = s;
    usb.usbDevices = {{"SER9", UsbPhone{std::nullopt, "moto g54", std::nullopt}}};
    EXPECT_EQ(repairSelection(buildRows(usb), std::string("usb:SER9")), "usb:SER9");
    usb.usbDevices = {{"SER9", UsbPhone{std::string("m1"), "Moto", std::nullopt}}};
    // No row is called usb:SER9 any more, but the m1 row has that serial. It is unpaired and sorts
    // after a and b, so falling back to the first row could not give m1.
    EXPECT_EQ(repairSelection(buildRows(usb), std::string("usb:SER9")), "m1");
    usb.usbDevices.clear();
    // Unplugged, the serial matches no row, so the first one is taken.
    EXPECT_EQ(repairSelection(buildRows(usb), std::string("usb:SER9")), "a");
}

}  // namespace
}  // namespace zorbits::app
