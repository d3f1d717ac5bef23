/*
 * Encodes a string with one EVP_EncodeBlock call and cuts the buffer to the length returned.
 */
#include "tests/support/base64.h"

#include <openssl/evp.h>

namespace bastivo::test {

std::string base64(std::string_view text) {
  // Includes room for the terminating NUL that EVP_EncodeBlock writes.
  std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace bastivo::test
