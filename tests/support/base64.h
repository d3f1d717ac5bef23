// Base64 for building Authorization headers in tests, through OpenSSL's
// encoder rather than one of our own, so that a decoder fault cannot hide
// behind a matching encoder fault.
#pragma once

#include <string>
#include <string_view>

namespace bastivo::test {

// The standard alphabet with '=' padding, no line breaks.
std::string base64(std::string_view text);

}  // namespace bastivo::test
