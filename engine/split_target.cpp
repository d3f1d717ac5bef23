#include "engine/split_target.h"

#include <climits>

namespace bastivo {

namespace {

// The part of the target that the bytes currently go to.
enum Field : uint8_t { kScheme, kUser, kPassword, kHost, kPort, kPath };

// Adds the byte at p to field, starting the field there if it has not
// started. A field only ever receives the bytes of one run, so growing keeps
// it contiguous.
inline void grow(Span& field, const char* p) {
  field = field.data() == nullptr ? Span(p, 1) : Span(field.data(), field.size() + 1);
}

}  // namespace

// One pass with a current field. A field is "started" once it has a pointer;
// "empty" means it holds no bytes. Moving one field into another (the
// scheme into the user, the user into the host) is how the pass corrects its
// first guess once a later delimiter shows what the bytes were.
int split_target(Span target, UrlParts& parts) {
  parts = UrlParts{};
  if (target.size() > static_cast<std::size_t>(INT_MAX)) return -1;
  const char* p = target.data();
  const std::size_t n = target.size();
  Field current = kScheme;

  auto start_path = [&](std::size_t i) {
    parts.path = Span(p + i, 1);
    current = kPath;
  };

  for (std::size_t i = 0; i < n; ++i) {
    const char c = p[i];
    if (c == '/') {
      switch (current) {
        case kScheme:
          if (!parts.scheme.empty()) return -1;
          start_path(i);
          break;
        case kHost:
        case kPort:
          start_path(i);
          break;
        case kUser:
          parts.host = parts.user;
          parts.user = Span();
          start_path(i);
          break;
        case kPassword:
          parts.host = parts.user;
          parts.port = parts.password;
          parts.user = Span();
          parts.password = Span();
          start_path(i);
          break;
        case kPath:
          grow(parts.path, p + i);
          break;
      }
    } else if (c == ':') {
      switch (current) {
        case kScheme:
          if (i + 2 < n && p[i + 1] == '/' && p[i + 2] == '/') {
            i += 2;
            current = kUser;
          } else {
            parts.user = parts.scheme;
            parts.scheme = Span();
            current = kPassword;
          }
          break;
        case kUser:
          current = kPassword;
          break;
        case kHost:
          current = kPort;
          break;
        case kPath:
          grow(parts.path, p + i);
          break;
        case kPassword:
        case kPort:
          return -1;
      }
    } else if (c == '@') {
      switch (current) {
        case kScheme:
          parts.user = parts.scheme;
          parts.scheme = Span();
          current = kHost;
          break;
        case kUser:
        case kPassword:
          current = kHost;
          break;
        case kPath:
          grow(parts.path, p + i);
          break;
        case kHost:
        case kPort:
          return -1;
      }
    } else {
      Span* const fields[] = {&parts.scheme, &parts.user, &parts.password,
                              &parts.host,   &parts.port, &parts.path};
      grow(*fields[current], p + i);
    }
  }

  // Bytes that no delimiter explained are read the way a bare authority is.
  switch (current) {
    case kScheme:
      if (!parts.scheme.empty()) {
        if (parts.scheme.front() == '/') {
          parts.path = parts.scheme;
        } else {
          parts.host = parts.scheme;
        }
        parts.scheme = Span();
      }
      break;
    case kUser:
      parts.host = parts.user;
      parts.user = Span();
      break;
    case kPassword:
      parts.host = parts.user;
      parts.port = parts.password;
      parts.user = Span();
      parts.password = Span();
      break;
    default:
      break;
  }
  return static_cast<int>(n);
}

}  // namespace bastivo
