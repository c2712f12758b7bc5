// Refusal: thrown by the simulated phone's handlers and stores to answer a request with
// an error status and an ErrorBody; the server turns it into the answer. Plain value.
#pragma once

#include "zorbits/model/wire.h"

#include <stdexcept>
#include <string>

namespace zorbits::simphone {

class Refusal : public std::runtime_error {
public:
    Refusal(int status, std::string error, std::optional<std::string> message = std::nullopt)
        : std::runtime_error(error), status_(status), body_{std::move(error), std::move(message), {}, {}} {}
    Refusal(int status, ErrorBody body) : std::runtime_error(body.error), status_(status), body_(std::move(body)) {}

    int status() const { return status_; }
    const ErrorBody& body() const { return body_; }

private:
    int status_;
    ErrorBody body_;
};

}  // namespace zorbits::simphone
