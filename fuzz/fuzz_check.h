// What the fuzz targets share: a check that stops the run on a broken
// invariant, and a scratch directory for the targets that work on files.
#pragma once

#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace bastivo::fuzz {

// Aborts with the failed condition, so that libFuzzer keeps the input as a
// crash. Unlike assert it is never compiled out.
// The summary line goes where the sanitizers report, which is still open
// when the fuzzer was told to close the target's standard error.
[[noreturn]] inline void invariant_failed(const char* condition, const char* file, int line) {
  char text[512];
  std::snprintf(text, sizeof text, "invariant violated at %s:%d: %s", file, line, condition);
  std::fprintf(stderr, "%s\n", text);
  __sanitizer_report_error_summary(text);
  std::abort();
}

#define FUZZ_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::bastivo::fuzz::invariant_failed(#condition, __FILE__, __LINE__))

// True when span is absent or lies inside [begin, end).
inline bool inside(std::string_view span, const char* begin, const char* end) {
  if (span.data() == nullptr) return span.empty();
  return span.data() >= begin && span.data() <= end && span.size() <= static_cast<std::size_t>(end - span.data());
}

// A directory of this process, made once under $TMPDIR (or /tmp) and removed
// with its files when the process ends. Several fuzzing processes may run at
// once, so each has its own.
class ScratchDir {
 public:
  explicit ScratchDir(const char* prefix) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + prefix + ".XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes size bytes to path, replacing the file. Aborts when it cannot: a
// target that cannot write its input tests nothing.
inline void write_input(const std::string& path, const void* data, std::size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || (size > 0 && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) {
    std::perror(path.c_str());
    std::abort();
  }
}

// The whole file at path, or an empty text when it cannot be read.
inline std::string read_whole(const std::string& path) {
  std::string out;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  char chunk[4096];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out.append(chunk, n);
  std::fclose(f);
  return out;
}

}  // namespace bastivo::fuzz
