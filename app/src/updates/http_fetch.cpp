#include "updates/http_fetch.h"

#include "runtime/ascii.h"

#include "updates/network_diagnostics.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace tovrane::updates {

namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

const char* env_either(const char* upper, const char* lower) {
  if (const char* v = std::getenv(upper); v && *v) return v;
  if (const char* v = std::getenv(lower); v && *v) return v;
  return nullptr;
}

struct Transfer {
  std::uint64_t max_bytes = 0;
  long status = 0;
  std::optional<std::uint64_t> content_length;
  bool headers_done = false;
  bool too_large = false;
  bool stopped = false;
  std::uint64_t received = 0;
  const ChunkSink* sink = nullptr;
  std::string* body = nullptr;
  const std::function<std::chrono::steady_clock::time_point()>* clock = nullptr;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  bool out_of_time = false;
};

std::chrono::steady_clock::time_point now_of(const Transfer& t) {
  return t.clock && *t.clock ? (*t.clock)() : std::chrono::steady_clock::now();
}

// Called by curl while bytes flow and about once a second when they do not.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->deadline && now_of(*t) >= *t->deadline) {
    t->out_of_time = true;
    return 1;
  }
  return 0;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * n);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response (after a redirect or an interim answer) starts afresh.
    t->content_length.reset();
    const auto sp = line.find(' ');
    if (sp != std::string_view::npos) t->status = std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    if (ascii::lower(line.substr(0, colon)) == "content-length") {
      const std::string_view v = ascii::trim(line.substr(colon + 1), " \t\r\n");
      bool digits = !v.empty() && v.size() <= 20;
      for (char c : v) digits = digits && c >= '0' && c <= '9';
      if (digits) {
        errno = 0;
        const unsigned long long value = std::strtoull(std::string(v).c_str(), nullptr, 10);
        if (errno == 0) t->content_length = value;
      }
    }
  }
  return size * n;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  if (t->deadline && now_of(*t) >= *t->deadline) {
    t->out_of_time = true;
    return 0;
  }
  if (t->status < 200 || t->status > 299) return len;  // the error body is not kept
  if ((t->content_length && *t->content_length > t->max_bytes) || t->received + len > t->max_bytes) {
    t->too_large = true;
    return 0;
  }
  t->received += len;
  if (t->body) {
    t->body->append(data, len);
    return len;
  }
  if (t->sink && !(*t->sink)(data, len, t->content_length)) {
    t->stopped = true;
    return 0;
  }
  return len;
}

UpdateError transport_error(CURLcode code, const char* errbuf, const std::string& url) {
  const std::string detail = errbuf && *errbuf ? std::string(errbuf) : std::string(curl_easy_strerror(code));
  const std::string outer = fmt::format("error sending request for url ({})", redact_url(url));
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return UpdateError(outer, UpdateError("operation timed out", UpdateError(detail)));
    case CURLE_COULDNT_RESOLVE_HOST:
      return UpdateError(outer, UpdateError("dns error", UpdateError("failed to lookup address information: " + detail)));
    case CURLE_COULDNT_RESOLVE_PROXY:
      return UpdateError(outer, UpdateError("proxy error", UpdateError(detail)));
    case CURLE_COULDNT_CONNECT:
      return UpdateError(outer, UpdateError("tcp connect error", UpdateError(detail)));
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return UpdateError(outer, UpdateError("tls handshake failed: invalid peer certificate", UpdateError(detail)));
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return UpdateError("builder error: invalid url", UpdateError(detail));
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
      return UpdateError("error decoding response body", UpdateError("connection closed before the body was complete: " + detail));
    default:
      return UpdateError(outer, UpdateError(detail));
  }
}

struct Easy {
  CURL* h = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};
  Easy() {
    global_init();
    h = curl_easy_init();
  }
  ~Easy() {
    if (h) curl_easy_cleanup(h);
  }
};

void configure(Easy& e, const std::string& url, const HttpOptions& options, Transfer& t) {
  CURL* h = e.h;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, e.errbuf);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "tovrane-updater");
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, options.connect_timeout_seconds);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, options.stall_timeout_seconds);
  if (options.total_timeout_seconds > 0) {
    curl_easy_setopt(h, CURLOPT_TIMEOUT, options.total_timeout_seconds);
    t.clock = &options.clock;
    t.deadline = now_of(t) + std::chrono::seconds(options.total_timeout_seconds);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }
  if (options.ca_file) curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file->c_str());
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.max_bytes));
  // Every address here is https; curl on its own reads only the lower-case https_proxy.
  if (const char* proxy = env_either("HTTPS_PROXY", "https_proxy")) curl_easy_setopt(h, CURLOPT_PROXY, proxy);
  else if (const char* all = env_either("ALL_PROXY", "all_proxy")) curl_easy_setopt(h, CURLOPT_PROXY, all);
  if (const char* no = env_either("NO_PROXY", "no_proxy")) curl_easy_setopt(h, CURLOPT_NOPROXY, no);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
}

UpdateError out_of_time_error(const HttpOptions& options, const std::string& url) {
  return transport_error(CURLE_OPERATION_TIMEDOUT,
                         fmt::format("the transfer took longer than {} seconds", options.total_timeout_seconds).c_str(),
                         url);
}

std::string status_text(long status) {
  const auto reason = reason_phrase(status);
  return reason.empty() ? std::to_string(status) : fmt::format("{} {}", status, reason);
}

}  // namespace

std::optional<UpdateError> require_https(std::string_view url) {
  const auto parts = reduce_url(url);
  if (!parts.scheme || !parts.host) return UpdateError("builder error: invalid url", UpdateError("the address cannot be parsed"));
  if (*parts.scheme != "https") return UpdateError("builder error: invalid url", UpdateError("only https addresses are accepted"));
  return std::nullopt;
}

std::string_view reason_phrase(long status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

std::variant<std::string, UpdateError> fetch_text(const std::string& url, std::uint64_t max_bytes,
                                                  const HttpOptions& options) {
  if (auto bad = require_https(url)) return *bad;
  Easy e;
  if (!e.h) return UpdateError("builder error: the HTTP client could not be created");
  std::string body;
  Transfer t;
  t.max_bytes = max_bytes;
  t.body = &body;
  configure(e, url, options, t);
  struct curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
  curl_easy_setopt(e.h, CURLOPT_HTTPHEADER, headers);
  const CURLcode code = curl_easy_perform(e.h);
  curl_slist_free_all(headers);
  if (t.too_large || code == CURLE_FILESIZE_EXCEEDED)
    return UpdateError(fmt::format("the update manifest is larger than {} bytes", max_bytes));
  if (t.out_of_time) return out_of_time_error(options, url);
  if (code != CURLE_OK) return transport_error(code, e.errbuf, url);
  if (t.status < 200 || t.status > 299)
    return UpdateError(fmt::format("the update server answered with status: {}", status_text(t.status)));
  return body;
}

std::optional<UpdateError> download_stream(const std::string& url, std::uint64_t max_bytes,
                                           const HttpOptions& options, const ChunkSink& on_chunk) {
  if (auto bad = require_https(url)) return *bad;
  Easy e;
  if (!e.h) return UpdateError("builder error: the HTTP client could not be created");
  Transfer t;
  t.max_bytes = max_bytes;
  t.sink = &on_chunk;
  configure(e, url, options, t);
  struct curl_slist* headers = curl_slist_append(nullptr, "Accept: application/octet-stream");
  curl_easy_setopt(e.h, CURLOPT_HTTPHEADER, headers);
  const CURLcode code = curl_easy_perform(e.h);
  curl_slist_free_all(headers);
  if (t.too_large || code == CURLE_FILESIZE_EXCEEDED)
    return UpdateError(fmt::format("the package is larger than the allowed {} bytes", max_bytes));
  if (t.out_of_time) return out_of_time_error(options, url);
  if (t.stopped) return UpdateError("the package could not be written to disk");
  if (code != CURLE_OK) return transport_error(code, e.errbuf, url);
  if (t.status < 200 || t.status > 299)
    return UpdateError(fmt::format("Download request failed with status: {}", status_text(t.status)));
  return std::nullopt;
}

}  // namespace tovrane::updates
