// libcurl found on first use (dlopen of libcurl.so.4, never unloaded) and
// one easy handle per request (http_client_internal.h).
#define CURL_DISABLE_TYPECHECK 1
#include "alerts/http_client_internal.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <mutex>

namespace kjobs {
namespace alerts_detail {

namespace {

// Makes one blocking HTTP exchange per SendHttp call, through a table of function pointers looked
// up at run time. Load fills that table once for the whole process, and SendHttp reaches libcurl
// through it alone. Each call owns its easy handle, header list and error buffer and releases them
// before it returns, so calls on several threads share just the finished table. A failure to load,
// to prepare, to transfer or to get a 2xx status comes back as false with the reason in *error.
struct Curl {
  decltype(&curl_global_init) globalInit = nullptr;
  decltype(&curl_easy_init) init = nullptr;
  // Variadic, so the compiler neither checks nor converts the value: a numeric option must be
  // passed as a long (1L, not 1) and a size as curl_off_t.
  decltype(&curl_easy_setopt) setopt = nullptr;
  decltype(&curl_easy_perform) perform = nullptr;
  decltype(&curl_easy_getinfo) getinfo = nullptr;
  decltype(&curl_easy_cleanup) cleanup = nullptr;
  decltype(&curl_easy_strerror) strerror = nullptr;
  decltype(&curl_slist_append) append = nullptr;
  decltype(&curl_slist_free_all) freeAll = nullptr;
};

// The library's functions, or null with *why set; loaded once per process.
Curl const* Load(std::string* why) {
  static std::once_flag once;
  static Curl curl;
  static bool loaded = false;
  static std::string failure;
  // The outcome holds for the life of the process: a failed load is not tried again, and later
  // calls report the same failure. Threads that arrive meanwhile wait here, then see the finished
  // table.
  std::call_once(once, [] {
    void* module = nullptr;
    for (char const* name : {"libcurl.so.4", "libcurl-gnutls.so.4", "libcurl.so"}) {
      module = dlopen(name, RTLD_NOW | RTLD_LOCAL);
      if (module != nullptr) break;
      // Keeps the error of the first name alone, so the message speaks of libcurl.so.4 and not of
      // the last fallback.
      if (failure.empty()) {
        char const* error = dlerror();
        failure = error != nullptr ? error : name;
      }
    }
    if (module == nullptr) return;
    auto find = [module](auto* slot, char const* name) {
      *slot = reinterpret_cast<std::remove_pointer_t<decltype(slot)>>(dlsym(module, name));
      return *slot != nullptr;
    };
    // The chain stops at the first missing function and may leave the table half filled; loaded
    // then stays false, so the table is never handed out.
    bool const all = find(&curl.globalInit, "curl_global_init") &&
                     find(&curl.init, "curl_easy_init") &&
                     find(&curl.setopt, "curl_easy_setopt") &&
                     find(&curl.perform, "curl_easy_perform") &&
                     find(&curl.getinfo, "curl_easy_getinfo") &&
                     find(&curl.cleanup, "curl_easy_cleanup") &&
                     find(&curl.strerror, "curl_easy_strerror") &&
                     find(&curl.append, "curl_slist_append") &&
                     find(&curl.freeAll, "curl_slist_free_all");
    if (!all) {
      failure = "libcurl lacks a function kjobs needs";
      return;
    }
    // Once, before any handle and any other thread's use of it.
    if (curl.globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      failure = "libcurl did not start";
      return;
    }
    loaded = true;
  });
  if (!loaded) {
    *why = "libcurl cannot be loaded: " + failure;
    return nullptr;
  }
  return &curl;
}

// What libcurl writes of the answer's body: read and dropped.
size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

}  // namespace

bool SendHttp(HttpRequest const& request, std::string* error) {
  Curl const* curl = Load(error);
  if (curl == nullptr) return false;
  CURL* handle = curl->init();
  if (handle == nullptr) {
    *error = "libcurl could not make a request";
    return false;
  }
  curl_slist* headers = nullptr;
  bool listed = true;
  // A failed append returns null and leaves the old list intact. Keeping the old pointer lets the
  // list still be freed below, while listed records that a header is missing and the request must
  // not go out.
  auto header = [&](std::string const& line) {
    curl_slist* const longer = curl->append(headers, line.c_str());
    if (longer == nullptr) listed = false;
    else headers = longer;
  };
  if (request.post) header("Content-Type: application/json");
  for (std::string const& line : request.headers) header(line);
  // Must outlive the transfer, since libcurl writes into it. It starts zeroed so that an empty
  // text means libcurl left no message, and strerror is used instead.
  char message[CURL_ERROR_SIZE] = {};
  curl->setopt(handle, CURLOPT_URL, request.url.c_str());
  curl->setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl->setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl->setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl->setopt(handle, CURLOPT_MAXREDIRS, 5L);
  // Timeouts without signals: requests are made on threads of their own.
  curl->setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl->setopt(handle, CURLOPT_TIMEOUT, request.timeoutSeconds);
  curl->setopt(handle, CURLOPT_CONNECTTIMEOUT, request.timeoutSeconds);
  curl->setopt(handle, CURLOPT_USERAGENT, "kjobs");
  curl->setopt(handle, CURLOPT_ERRORBUFFER, message);
  // Without a write function libcurl would print the body to stdout.
  curl->setopt(handle, CURLOPT_WRITEFUNCTION, &Discard);
  if (headers != nullptr) curl->setopt(handle, CURLOPT_HTTPHEADER, headers);
  if (request.post) {
    curl->setopt(handle, CURLOPT_POST, 1L);
    // libcurl keeps this pointer without copying, so request.body must stay unchanged until
    // perform returns. The size is given explicitly because a body may hold NUL bytes.
    curl->setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
    curl->setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                 static_cast<curl_off_t>(request.body.size()));
  }
  bool sent = false;
  if (!listed) {
    *error = "out of memory for the request's headers";
  } else {
    // libcurl reports CURLE_OK for an HTTP error status as well, so the status is checked apart:
    // 204 passes, 304 and 503 fail.
    CURLcode const done = curl->perform(handle);
    long code = 0;
    curl->getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
    if (done != CURLE_OK) {
      *error = message[0] != '\0' ? std::string(message) : std::string(curl->strerror(done));
    } else if (code < 200 || code > 299) {
      *error = "HTTP " + std::to_string(code);
    } else {
      sent = true;
    }
  }
  // Freed only after the transfer, because the handle refers to the list and does not copy it. A
  // null list, from a GET without headers, is accepted.
  curl->freeAll(headers);
  curl->cleanup(handle);
  return sent;
}

}  // namespace alerts_detail
}  // namespace kjobs
