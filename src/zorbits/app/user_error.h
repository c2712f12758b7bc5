// A failure caused by what the user typed or chose (a name that matches nothing, a phone
// found on no route); its message says what to do and is shown as it is.
#pragma once

#include <stdexcept>

namespace zorbits::app {

class UserError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace zorbits::app
