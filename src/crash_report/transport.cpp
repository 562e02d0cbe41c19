/*
 * Sends an envelope to the service as one HTTP POST through libcurl and sorts the outcome into
 * sent, refused or worth retrying. Each call of post_envelope builds a fresh easy handle and
 * attaches the content type and the auth_header line through a HeaderList, which frees the curl
 * list when it goes out of scope; the response body is discarded. A transfer error or a non-2xx
 * status becomes a DeliveryResult whose error text carries curl's message or the status code.
 */
#include "crash_report/transport.h"

#include <curl/curl.h>

#include <memory>

namespace workers::crash_report {
namespace {

// Reports every byte as consumed so curl keeps reading the response; returning less would abort
// the transfer.
size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  void add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
};

}  // namespace

std::string auth_header(const Dsn& dsn, const std::string& client_name) {
  return "X-Sentry-Auth: Sentry sentry_version=7, sentry_client=" + client_name + ", sentry_key=" + dsn.public_key;
}

DeliveryResult post_envelope(const Dsn& dsn, const std::string& client_name, const std::string& body,
                             const TransportTimeouts& timeouts) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return {Delivery::Failed, "send failed: cannot start a transfer"};
  CURL* handle = curl.get();

  HeaderList headers;
  headers.add("Content-Type: application/x-sentry-envelope");
  headers.add(auth_header(dsn, client_name));
  // No "Expect: 100-continue" round trip before the body.
  headers.add("Expect:");

  char error_buffer[CURL_ERROR_SIZE] = {};
  const std::string url = dsn.envelope_url();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for its timeouts, which matters in a multithreaded process.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count()));
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts.total.count()));
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  // A loopback sink is never reached through a proxy.
  if (dsn.loopback) curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(handle, CURLOPT_POST, 1L);
  // libcurl does not copy POSTFIELDS, so `body` must stay alive until curl_easy_perform returns;
  // here it is a reference held for the whole call.
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(handle, CURLOPT_USERAGENT, client_name.c_str());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);

  CURLcode code = curl_easy_perform(handle);
  if (code != CURLE_OK) {
    // Uses curl's detailed message when it wrote one, and otherwise the generic text for the code.
    std::string detail = error_buffer[0] ? error_buffer : curl_easy_strerror(code);
    return {Delivery::Failed, "send failed: " + detail};
  }
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 200 && status < 300) return {Delivery::Sent, {}};
  std::string error = "the service answered " + std::to_string(status);
  // For example, 404 is Refused, while 429, any 5xx and an unfollowed 3xx are Failed.
  if (status >= 400 && status < 500 && status != 429) return {Delivery::Refused, error};
  return {Delivery::Failed, error};
}

}  // namespace workers::crash_report
