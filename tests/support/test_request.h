// A request head as the handler hands it to the checks, for tests of the
// checks themselves: the query is what follows the first '?' of the target.
#pragma once

#include <cstdint>
#include <string>

#include "checks/request_facts.h"

namespace bastivo::test {

struct TestRequest {
  std::string method = "GET";
  std::string target = "/";
  std::string cookie, user_agent, authorization, referer;
  IpAddress client_ip = IpAddress::v4(0xC0000210);  // 192.0.2.16

  // Spans into this record: it must outlive the facts.
  RequestFacts facts() const {
    RequestFacts f;
    f.method = method;
    f.target = target;
    const std::size_t mark = target.find('?');
    if (mark != std::string::npos) f.query = Span(target).substr(mark + 1);
    f.cookie = cookie;
    f.user_agent = user_agent;
    f.authorization = authorization;
    f.referer = referer;
    f.client_ip = client_ip;
    return f;
  }
};

}  // namespace bastivo::test
