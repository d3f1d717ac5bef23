// SHA-256 digests for comparing bodies that are too large to keep: the origin
// hashes what it receives, the client hashes what comes back, and a test
// compares the two hex strings.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace bastivo::test {

// A running SHA-256. update() may be called any number of times; hex() ends
// the digest and returns it as 64 lower-case hex digits. After hex() the
// object starts over, as if newly made.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, std::size_t length);
  void update(std::string_view data) { update(data.data(), data.size()); }
  std::string hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Hex SHA-256 of a buffer.
std::string sha256_hex(std::string_view data);

// Hex SHA-256 of a whole file, or the empty string when it cannot be read.
std::string sha256_file_hex(const std::string& path);

}  // namespace bastivo::test
