/*
 * Computes SHA-256 through OpenSSL's EVP interface, with State keeping the OpenSSL types out of
 * the header. Each object owns one digest context, readied on construction and again at the end of
 * hex(), so it can hash several inputs in turn. Both free functions feed a local Sha256 and return
 * its hex().
 */
#include "tests/support/sha256.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

namespace bastivo::test {

struct Sha256::State {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
};

namespace {

void restart(EVP_MD_CTX* ctx) {
  // Without a context or a digest nothing in the tests could be trusted.
  if (ctx == nullptr || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
    std::fprintf(stderr, "Sha256: cannot initialise the OpenSSL digest\n");
    std::abort();
  }
}

}  // namespace

Sha256::Sha256() : state_(std::make_unique<State>()) { restart(state_->ctx.get()); }
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const void* data, std::size_t length) {
  if (length > 0) {
    EVP_DigestUpdate(state_->ctx.get(), data, length);
  }
}

std::string Sha256::hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(state_->ctx.get(), digest, &length);
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // The high four bits come first: byte 0x3a gives digits[3], then digits[10], so "3a".
    out.push_back(digits[digest[i] >> 4]);
    out.push_back(digits[digest[i] & 15]);
  }
  restart(state_->ctx.get());
  return out;
}

std::string sha256_hex(std::string_view data) {
  Sha256 sha;
  sha.update(data);
  return sha.hex();
}

std::string sha256_file_hex(const std::string& path) {
  std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) {
    return {};
  }
  Sha256 sha;
  char buf[65536];
  std::size_t n;
  // Only the n bytes just read are hashed, as the last block may be short. Zero means end of file
  // or an error, which ferror() then tells apart.
  while ((n = std::fread(buf, 1, sizeof buf, file.get())) > 0) {
    sha.update(buf, n);
  }
  if (std::ferror(file.get())) {
    return {};
  }
  return sha.hex();
}

}  // namespace bastivo::test
