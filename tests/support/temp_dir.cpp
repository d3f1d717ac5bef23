/*
 * Makes a uniquely named directory, gives tests file access below it and removes the tree when the
 * object dies. The TempDir methods build full paths with file(), call the free functions for the
 * disk work and turn their failures into non-fatal test failures. The free functions themselves
 * report only through their return values.
 */
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace bastivo::test {

TempDir::TempDir(std::string_view prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = (base != nullptr && *base != '\0') ? base : "/tmp";
  pattern += "/";
  pattern += prefix;
  pattern += ".XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy;
  // pattern stays intact for the failure message.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp(" << pattern << "): " << std::strerror(errno);
    return;
  }
  std::error_code ec;
  auto absolute = std::filesystem::absolute(name.data(), ec);
  // Normalising removes doubled slashes: TMPDIR "/tmp/" gives "/tmp//bastivo." plus the suffix,
  // stored with a single slash.
  path_ = ec ? std::string(name.data()) : absolute.lexically_normal().string();
}

TempDir::~TempDir() {
  if (path_.empty()) {
    return;
  }
  if (std::getenv("BASTIVO_KEEP_TEMP") != nullptr) {
    std::fprintf(stderr, "BASTIVO_KEEP_TEMP: kept %s\n", path_.c_str());
    return;
  }
  remove_tree(path_);
}

std::string TempDir::file(std::string_view relative) const {
  std::string out = path_;
  out += '/';
  out += relative;
  return out;
}

bool TempDir::write(std::string_view relative, std::string_view content) const {
  const std::string target = file(relative);
  const auto parent = std::filesystem::path(target).parent_path();
  if (!make_dirs(parent.string())) {
    ADD_FAILURE() << "cannot make directory " << parent;
    return false;
  }
  if (!write_file(target, content)) {
    ADD_FAILURE() << "cannot write " << target << ": " << std::strerror(errno);
    return false;
  }
  return true;
}

std::string TempDir::read(std::string_view relative) const {
  const std::string target = file(relative);
  auto content = read_file(target);
  if (!content) {
    ADD_FAILURE() << "cannot read " << target;
    return {};
  }
  return *content;
}

bool TempDir::make_dir(std::string_view relative) const {
  const std::string target = file(relative);
  if (!make_dirs(target)) {
    ADD_FAILURE() << "cannot make directory " << target;
    return false;
  }
  return true;
}

bool write_file(const std::string& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    return false;
  }
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Closing flushes buffered data, so a late error such as a full disk is seen by the fail()
  // check.
  out.close();
  return !out.fail();
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  // An empty file sets failbit on buffer, not on in, so it yields an empty string rather than
  // nullopt.
  if (in.bad()) {
    return std::nullopt;
  }
  return std::move(buffer).str();
}

bool path_exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

std::vector<std::string> list_dir(const std::string& path) {
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  // Directory iteration has no specified order; sorting makes results repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

bool make_dirs(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  // create_directories also returns false when the directory already exists, so success is judged
  // by ec and is_directory instead.
  return !ec && std::filesystem::is_directory(path, ec);
}

bool remove_tree(const std::string& path) {
  std::error_code ec;
  // A path that does not exist is no error here, so removing it twice still returns true.
  std::filesystem::remove_all(path, ec);
  return !ec;
}

}  // namespace bastivo::test
