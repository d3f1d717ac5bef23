/*
 * Turns the listening part of a site configuration into the sockets to open, and builds the text
 * that names them and the HTTPS redirect. A small copy of the settings is taken first, so the plan
 * is made without the record or its lock. The plan then feeds the display text. The redirect takes
 * two steps: the host is drawn from the site's url, then joined with the TLS port and the
 * request's target.
 */
#include "config/listen_plan.h"

#include "base/host_name.h"

namespace bastivo {

ListenSettings listen_settings(const SiteConfig& config) {
  ListenSettings s;
  s.listen_address = config.listen_address;
  s.listen_port = config.listen_port;
  s.tls_port = config.tls_port;
  s.ssl = config.ssl_enable != 0;
  // Only an exact 1 turns these two on, while any nonzero ssl_enable turns TLS on.
  s.http_beside_tls = config.http_beside_tls == 1;
  s.https_redirect = config.https_redirect == 1;
  return s;
}

bool listen_plan(const ListenSettings& settings, ListenPlan& plan, std::string* problem) {
  // Starting from a fresh plan keeps sockets of an earlier call out, and a failed call leaves the
  // socket list empty.
  plan = ListenPlan{};
  if (!settings.listen_address.empty() && !parse_ip(settings.listen_address, plan.address)) {
    if (problem != nullptr) {
      *problem = "listen_address=\"" + settings.listen_address + "\" of <site> is not an IPv4 or IPv6 address";
    }
    return false;
  }
  plan.dual_stack = plan.address == IpAddress{};
  if (!settings.ssl) {
    plan.sockets.push_back({settings.listen_port, false, false});
    return true;
  }
  plan.sockets.push_back({settings.tls_port, true, false});
  // A configuration written before plain HTTP could be served beside HTTPS
  // asks for neither, and is served HTTPS only, as it always was.
  if ((settings.http_beside_tls || settings.https_redirect) && settings.listen_port != 0 &&
      settings.listen_port != settings.tls_port) {
    // With ports 80 and 443 and https_redirect set, the plan is 443 with TLS, then 80 redirecting.
    // The redirect wins when http_beside_tls is set too.
    plan.sockets.push_back({settings.listen_port, false, settings.https_redirect});
  }
  return true;
}

std::string listen_place(const ListenPlan& plan, const ListenSocket& socket) {
  const std::string port = std::to_string(socket.port);
  if (plan.address == IpAddress::v4(0)) return "*:" + port;
  if (plan.address.is_v4()) return ip_text(plan.address) + ":" + port;
  return "[" + ip_text(plan.address) + "]:" + port;
}

std::string https_host(std::string_view url) {
  if (const std::size_t scheme = url.find("://"); scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  // The scheme has to be gone by now, or its own slashes would end the host here.
  url = url.substr(0, url.find_first_of("/?#"));
  if (const std::size_t at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  IpAddress address;
  if (url.starts_with('[')) {
    const std::size_t close = url.find(']');
    if (close == std::string_view::npos) return {};
    url = url.substr(0, close + 1);
    return parse_ip(url, address) && !address.is_v4() ? std::string(url) : std::string();
  }
  // An IPv6 address written without brackets, or a host with its port.
  if (parse_ip(url, address)) return address.is_v4() ? std::string(url) : "[" + std::string(url) + "]";
  if (const std::size_t colon = url.rfind(':'); colon != std::string_view::npos) url = url.substr(0, colon);
  if (parse_ip(url, address) && address.is_v4()) return std::string(url);
  return is_host_name(url) ? std::string(url) : std::string();
}

std::string https_location(std::string_view host, uint16_t tls_port, std::string_view target) {
  std::string location = "https://" + std::string(host);
  if (tls_port != 443) location += ":" + std::to_string(tls_port);
  location += target.starts_with('/') ? target : std::string_view("/");
  return location;
}

}  // namespace bastivo
