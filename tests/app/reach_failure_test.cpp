// The one wording of a failure to reach a phone, as both front ends show it: network
// failures name the phone, the route and what to try; a paired phone found nowhere gets
// the front end's way to give an address; every other failure keeps its message.
#include "zorbits/app/reach_failure.h"

#include "zorbits/core/error.h"

#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

namespace zorbits::app {
namespace {

TEST(ReachFailure, OneWordingPerFailure) {
    const std::string hint = "give its address with --address HOST:PORT";
    const boost::system::system_error refused(boost::asio::error::connection_refused);
    const boost::system::system_error eof(boost::asio::error::eof);
    const boost::system::system_error timeout(boost::beast::error::timeout);
    struct Case {
        const std::exception& error;
        std::string name;
        Transport route;
        bool paired;
        std::string text;
    };
    const ZorbitsError notFound = ZorbitsError::phoneNotFound("Pixel");
    const ZorbitsError wrongCode = ZorbitsError::wrongCode(2);
    const Case cases[] = {
        {refused, "Pixel", Transport::address("192.168.1.20", 47265), true,
         "Couldn't reach Pixel at 192.168.1.20:47265: connection refused. Is Zorbits! open on the phone?"},
        {eof, "Pixel", Transport::usb("R58M"), true, "Couldn't reach Pixel over USB (R58M): end of file. Is Zorbits! open on the phone?"},
        {refused, "", Transport::wifi("Pixel"), false,
         "Couldn't reach the phone on Wi-Fi as Pixel: connection refused. Is Zorbits! open on the phone?"},
        // A connection's own failures are said in words (phone/connection_failure.h).
        {timeout, "Pixel", Transport::usb(), true,
         "Pixel stopped answering. Check that Zorbits! is open on it and that it is still connected, then try again."},
        {notFound, "Pixel", Transport::wifi("Pixel"), true,
         "Pixel wasn't found: not on USB and not on Wi-Fi. Connect it by USB, open Zorbits! on it, or give its address with --address HOST:PORT."},
        {notFound, "Pixel", Transport::wifi("Pixel"), false, notFound.what()},
        {wrongCode, "Pixel", Transport::usb(), false, wrongCode.what()},
    };
    for (const Case& c : cases) EXPECT_EQ(reachFailureText(c.error, c.name, c.route, c.paired, hint), c.text);
    EXPECT_EQ(reachFailureText(std::make_exception_ptr(refused), "Pixel", Transport::usb(), true, hint),
              "Couldn't reach Pixel over USB: connection refused. Is Zorbits! open on the phone?");
}

}  // namespace
}  // namespace zorbits::app
