// The HTTP(S) requests of webhooks and pings, through libcurl, which is
// loaded (dlopen) the first time a request is made: a command that sends
// nothing never loads it.
#ifndef KJOBS_ALERTS_HTTP_CLIENT_INTERNAL_H_
#define KJOBS_ALERTS_HTTP_CLIENT_INTERNAL_H_

#include <string>
#include <vector>

namespace kjobs {
namespace alerts_detail {

struct HttpRequest {
  std::string url;
  bool post = false;                 // POST body as application/json; else GET
  std::string body;
  std::vector<std::string> headers;  // "Name: value" each
  long timeoutSeconds = 10;          // the whole request, connecting included
};

// Makes one request; true for a 2xx answer, else false with *error saying
// why (libcurl's words, or "HTTP 503").
bool SendHttp(HttpRequest const& request, std::string* error);

}  // namespace alerts_detail
}  // namespace kjobs

#endif  // KJOBS_ALERTS_HTTP_CLIENT_INTERNAL_H_
