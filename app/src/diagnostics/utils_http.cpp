/*
 * Sends POST requests through libcurl and reports either an HTTP answer or a transport error text.
 * Creating a client initialises libcurl and builds a share handle; each post then makes its own
 * short-lived easy handle and attaches that share, which is how connections and DNS results
 * outlive a single request. The proxy is worked out afresh from the environment for each request.
 * Response bytes reach a per-request record through a write callback, and the record's text moves
 * into the outcome once the transfer has succeeded.
 */
#include "diagnostics/utils_http.h"

#include "runtime/ascii.h"

#include <curl/curl.h>

#include <array>
#include <cctype>
#include <mutex>

namespace tovrane::utils {
namespace {

void ensure_curl_initialised() {
  static std::once_flag once;
  // The global setup has to come before other libcurl calls and runs once per process, however
  // many clients are created.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Names are tried in the order given, and an empty value does not end the search: with HTTPS_PROXY
// empty and https_proxy set, the second one is taken.
std::optional<std::string> first_set(const EnvReader& env, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (auto value = env(name)) {
      if (!value->empty()) return value;
    }
  }
  return std::nullopt;
}

std::string lower_scheme(std::string_view url) {
  const auto colon = url.find("://");
  if (colon == std::string_view::npos) return {};
  return ascii::lower(url.substr(0, colon));
}

// The state of one request, handed to the write callback as its user pointer; it must outlive the
// transfer.
struct Transfer {
  CURL* curl = nullptr;
  bool read_success_body = true;
  std::string body;
};

// libcurl may call this many times for one answer, so pieces are appended. Returning fewer bytes
// than were offered would abort the transfer as a write error, so a discarded piece is still
// reported as fully taken.
size_t collect_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  if (!transfer->read_success_body) {
    // The status is already known when body bytes arrive. With success bodies switched off, a 200
    // is dropped while a 503 keeps its text for the caller's error report.
    long code = 0;
    curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 200 && code <= 299) return size * count;
  }
  transfer->body.append(data, size * count);
  return size * count;
}

}  // namespace

ProxySettings proxy_for_url(std::string_view url, const EnvReader& env) {
  ProxySettings settings;
  const std::string scheme = lower_scheme(url);
  if (scheme == "https") {
    settings.proxy = first_set(env, {"HTTPS_PROXY", "https_proxy"});
  } else if (scheme == "http") {
    settings.proxy = first_set(env, {"HTTP_PROXY", "http_proxy"});
  }
  if (!settings.proxy) settings.proxy = first_set(env, {"ALL_PROXY", "all_proxy"});
  // The bypass list means something only beside a proxy, so it stays unset for a direct
  // connection.
  if (settings.proxy) settings.no_proxy = first_set(env, {"NO_PROXY", "no_proxy"});
  return settings;
}

// The views refer to string literals and stay valid for the life of the program. Gaps in the
// numbering, such as 306, fall to the default.
std::optional<std::string_view> reason_phrase(long code) {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return std::nullopt;
  }
}

std::string status_text(long code) {
  return std::to_string(code) + " " + std::string(reason_phrase(code).value_or("<unknown status code>"));
}

// Holds what all requests of one client share. libcurl keeps this object's address as the user
// data of its lock callbacks, so it must stay at one place in memory; moving the owning pointer
// does not move it.
struct HttpClient::Impl {
  Options options;
  CURLSH* share = nullptr;
  // One mutex for each kind of shared data, indexed by the value libcurl passes, so DNS lookups
  // and connection handling do not wait on the same lock.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  ~Impl() {
    // Runs before the mutexes are destroyed, which matters because the cleanup itself calls the
    // lock callbacks.
    if (share) curl_share_cleanup(share);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->locks[data].unlock();
  }
};

std::shared_ptr<HttpClient> HttpClient::create(Options options) {
  ensure_curl_initialised();
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  // Filled in here so that a request can pass the reader on without a null check.
  if (!impl->options.env) impl->options.env = read_env;
  impl->share = curl_share_init();
  if (!impl->share) return nullptr;
  // The lock callbacks and their user data are in place before any data is marked as shared. A
  // failed step returns null, and the Impl destructor then releases the share.
  if (curl_share_setopt(impl->share, CURLSHOPT_LOCKFUNC, &Impl::lock) != CURLSHE_OK ||
      curl_share_setopt(impl->share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock) != CURLSHE_OK ||
      curl_share_setopt(impl->share, CURLSHOPT_USERDATA, impl.get()) != CURLSHE_OK ||
      curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK ||
      curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK) {
    return nullptr;
  }
  // The constructor is private, so std::make_shared could not call it.
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(impl)));
}

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is a complete type, as destroying the unique_ptr requires.
HttpClient::~HttpClient() = default;

HttpOutcome HttpClient::post(const std::string& url,
                             const std::vector<std::pair<std::string, std::string>>& headers,
                             std::string_view body) {
  HttpOutcome outcome;
  Transfer transfer;
  transfer.read_success_body = impl_->options.read_success_body;
  CURL* curl = curl_easy_init();
  if (!curl) {
    // Nothing has been allocated for libcurl yet, so this early return has nothing to free.
    outcome.error = "failed to create an HTTP request";
    return outcome;
  }
  transfer.curl = curl;
  char error_buffer[CURL_ERROR_SIZE] = {};
  curl_slist* header_list = nullptr;
  for (const auto& [name, value] : headers) header_list = curl_slist_append(header_list, (name + ": " + value).c_str());
  // A header name with a colon and no value tells libcurl to leave out the header it would add
  // itself.
  if (impl_->options.no_expect) header_list = curl_slist_append(header_list, "Expect:");

  const ProxySettings proxy = proxy_for_url(url, impl_->options.env);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_SHARE, impl_->share);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  // libcurl keeps this pointer without copying the bytes, so the body must stay alive until the
  // transfer ends. The explicit size is needed because a string_view has no promised terminator
  // and may contain zero bytes.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  // An explicit empty proxy keeps libcurl from reading the environment on its own.
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy.proxy ? proxy.proxy->c_str() : "");
  // Set even when empty, so that a NO_PROXY variable is not picked up behind the reader's back.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, proxy.no_proxy ? proxy.no_proxy->c_str() : "");
  if (impl_->options.timeout) {
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(impl_->options.timeout->count()));
  }

  const CURLcode code = curl_easy_perform(curl);
  // This means that an HTTP exchange completed, not that the server agreed: a 404 or 503 also
  // becomes a response, and the caller must look at its status.
  if (code == CURLE_OK) {
    HttpResponse response;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    response.body = std::move(transfer.body);
    outcome.response = std::move(response);
  } else {
    // The buffer holds the more detailed message but may be left empty, in which case the general
    // text for the code is used.
    outcome.error = error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(code));
  }
  // The header list is not copied by libcurl, so it can be freed only after the transfer.
  curl_slist_free_all(header_list);
  curl_easy_cleanup(curl);
  return outcome;
}

}  // namespace tovrane::utils
