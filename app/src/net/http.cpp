/*
 * Runs HTTP requests through libcurl and turns each outcome into a status, a body and one failure
 * kind. A client keeps its options and a share handle through which its requests reuse connections
 * and name lookups; perform makes an easy handle for one request and blocks until it ends.
 * Meanwhile the callbacks work on a Transfer on perform's stack: headers set the status and
 * declared length, which decide what the body callback does with the bytes. A callback that stops
 * the transfer sets a flag first, and perform reads those flags before libcurl's own code.
 */
#include "net/http.h"

#include "runtime/ascii.h"

#include <curl/curl.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace tovrane::net {
namespace {

void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The order of names is the precedence. A variable set to an empty string counts as unset, so an
// empty HTTPS_PROXY still lets https_proxy apply.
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
  // Without "://" the scheme is empty, and proxy_for_url then considers only the ALL_PROXY pair.
  if (colon == std::string_view::npos) return {};
  return ascii::lower(url.substr(0, colon));
}

bool is_success(long status) { return status >= 200 && status <= 299; }

// State of one request, shared by perform and the callbacks. It holds pointers to the request and
// the client's clock, so both must outlive the transfer.
struct Transfer {
  const Request* request = nullptr;
  long status = 0;
  std::optional<std::uint64_t> content_length;
  std::uint64_t received = 0;
  std::string body;
  const SteadyClock* clock = nullptr;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  bool too_large = false;
  bool out_of_time = false;
  bool stopped = false;

  // Once true it stays true, so perform still sees the reason after the transfer has ended. clock
  // is read only when a deadline is set; perform sets the two together.
  bool past_deadline() {
    if (deadline && (*clock)() >= *deadline) out_of_time = true;
    return out_of_time;
  }
};

// Called by libcurl while bytes flow and about once a second when they do not.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->past_deadline() ? 1 : 0;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * n);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response (after a redirect or an interim answer) starts afresh.
    t->content_length.reset();
    const auto sp = line.find(' ');
    // "HTTP/1.1 404 Not Found" gives 404: the three characters after the first space.
    if (sp != std::string_view::npos) t->status = std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    if (ascii::lower(line.substr(0, colon)) == "content-length") {
      const std::string_view v = ascii::trim(line.substr(colon + 1), " \t\r\n");
      // The largest 64-bit value has 20 digits. A 20-digit number can still be too large, which
      // strtoull reports through errno, and the length then stays unknown.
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

// Returning less than len makes libcurl end the transfer as a write error, so each early stop sets
// a flag that tells perform the real reason.
size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const Request& r = *t->request;
  const size_t len = size * n;
  if (t->past_deadline()) return 0;
  // The body of a non-2xx answer is kept only on request and never reaches the sink, so a sink
  // that saves a download gets no error page.
  if (!is_success(t->status)) {
    if (r.keep_error_body) t->body.append(data, len);
    return len;
  }
  // A declared length over the limit is refused before any byte is passed on. Without one the
  // count decides: with a limit of 10 and 8 received, a piece of 5 is refused whole, while 2 would
  // still fit.
  if (r.max_bytes && ((t->content_length && *t->content_length > *r.max_bytes) || t->received + len > *r.max_bytes)) {
    t->too_large = true;
    return 0;
  }
  t->received += len;
  if (r.sink) {
    if (r.sink(data, len, t->content_length)) return len;
    t->stopped = true;
    return 0;
  }
  if (r.keep_success_body) t->body.append(data, len);
  return len;
}

// An HTTP error status is no failure here: a completed 404 is CURLE_OK, and the caller reads the
// status.
Failure failure_of(CURLcode code) {
  switch (code) {
    case CURLE_OK: return Failure::None;
    case CURLE_OPERATION_TIMEDOUT: return Failure::TimedOut;
    case CURLE_COULDNT_RESOLVE_HOST: return Failure::NameLookup;
    case CURLE_COULDNT_RESOLVE_PROXY: return Failure::ProxyLookup;
    case CURLE_COULDNT_CONNECT: return Failure::Connect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS: return Failure::Tls;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL: return Failure::BadUrl;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING: return Failure::CutShort;
    // Transfers a callback stopped end here as well, which is why perform checks its flags first.
    default: return Failure::Other;
  }
}

// Which limit libcurl gave a transfer up at. It says only that one ran out; how long the
// transfer took and what it got to tell which.
TimeLimit limit_that_ran_out(CURL* curl, const Client::Options& o) {
  curl_off_t total = 0, ready = 0;  // microseconds
  curl_easy_getinfo(curl, CURLINFO_TOTAL_TIME_T, &total);
  // Until the connection is made, its TLS handshake included, the connect limit applies.
  curl_easy_getinfo(curl, CURLINFO_PRETRANSFER_TIME_T, &ready);
  // The whole-exchange limit bounds the time taken; libcurl's own count may end a hair short.
  constexpr std::chrono::microseconds kClockSlack = std::chrono::milliseconds(100);
  // With a limit of 30 s, 29.95 s counts as having reached it. This comes before the other checks
  // because the whole limit can also run out while connecting.
  if (o.timeout && std::chrono::microseconds(total) + kClockSlack >= *o.timeout) return TimeLimit::Whole;
  if (ready == 0) return TimeLimit::Connect;
  if (o.stall_timeout) return TimeLimit::Stall;
  return TimeLimit::Whole;
}

}  // namespace

// Returns a copy, since a later change of the environment may invalidate getenv's pointer. Unset
// gives nullopt, set but empty gives an empty string.
std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

ProxySettings proxy_for_url(std::string_view url, const EnvReader& env) {
  ProxySettings settings;
  const std::string scheme = lower_scheme(url);
  if (scheme == "https") {
    settings.proxy = first_set(env, {"HTTPS_PROXY", "https_proxy"});
  } else if (scheme == "http") {
    settings.proxy = first_set(env, {"HTTP_PROXY", "http_proxy"});
  }
  if (!settings.proxy) settings.proxy = first_set(env, {"ALL_PROXY", "all_proxy"});
  if (settings.proxy) settings.no_proxy = first_set(env, {"NO_PROXY", "no_proxy"});
  return settings;
}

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

// 404 gives "404 Not Found"; a code outside the table, such as 299, keeps its number in front of
// the placeholder text.
std::string status_text(long code) {
  return std::to_string(code) + " " + std::string(reason_phrase(code).value_or("<unknown status code>"));
}

// libcurl holds this object's address as the callbacks' user data, so it lives on the heap and
// must not move. One mutex per kind of shared data keeps, say, a DNS lookup from waiting on the
// connection cache.
struct Client::Impl {
  Options options;
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  ~Impl() {
    // This runs before locks is destroyed, as the cleanup still calls the lock callbacks.
    if (share) curl_share_cleanup(share);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->locks[data].unlock();
  }
};

std::shared_ptr<Client> Client::create(Options options) {
  ensure_curl_initialised();
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  if (!impl->options.env) impl->options.env = process_env;
  impl->share = curl_share_init();
  if (!impl->share) return nullptr;
  if (curl_share_setopt(impl->share, CURLSHOPT_LOCKFUNC, &Impl::lock) != CURLSHE_OK ||
      curl_share_setopt(impl->share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock) != CURLSHE_OK ||
      curl_share_setopt(impl->share, CURLSHOPT_USERDATA, impl.get()) != CURLSHE_OK ||
      curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK ||
      curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK) {
    return nullptr;
  }
  return std::shared_ptr<Client>(new Client(std::move(impl)));
}

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::~Client() = default;

Result Client::perform(const Request& request) {
  const Options& o = impl_->options;
  Result result;
  CURL* curl = curl_easy_init();
  if (!curl) {
    result.failure = Failure::NoClient;
    return result;
  }
  Transfer t;
  t.request = &request;
  char error_buffer[CURL_ERROR_SIZE] = {};
  curl_slist* header_list = nullptr;
  for (const auto& [name, value] : request.headers) header_list = curl_slist_append(header_list, (name + ": " + value).c_str());
  // A header with nothing after the colon tells libcurl to leave out the Expect header it may add
  // to larger posts.
  if (o.no_expect) header_list = curl_slist_append(header_list, "Expect:");

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, o.protocols.c_str());
  // Keeps libcurl from using signals for its timeouts, since a signal affects the whole process
  // and not one thread.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_SHARE, impl_->share);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (o.ca_file) curl_easy_setopt(curl, CURLOPT_CAINFO, o.ca_file->c_str());
  if (o.max_redirects > 0) {
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, o.max_redirects);
    // Holds redirects to the same protocols as the first URL; otherwise libcurl's own default list
    // would apply.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, o.protocols.c_str());
  }
  if (o.user_agent) curl_easy_setopt(curl, CURLOPT_USERAGENT, o.user_agent->c_str());
  if (request.method == Method::Post) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // libcurl does not copy these bytes, so the request must stay unchanged until the transfer
    // ends. The explicit size lets the body hold zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  // Lets libcurl refuse a too long declared length early. It reads 0 as no limit, so a max_bytes
  // of 0 is enforced by on_body.
  if (request.max_bytes) curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(*request.max_bytes));

  // An explicit empty proxy keeps libcurl from reading the environment on its own.
  const ProxySettings proxy = proxy_for_url(request.url, o.env);
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy.proxy ? proxy.proxy->c_str() : "");
  curl_easy_setopt(curl, CURLOPT_NOPROXY, proxy.no_proxy ? proxy.no_proxy->c_str() : "");

  if (o.connect_timeout) curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(o.connect_timeout->count()));
  if (o.stall_timeout) {
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(o.stall_timeout->count()));
  }
  if (o.timeout) {
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(o.timeout->count()));
    // libcurl's timer runs on its own clock; a supplied clock adds a second deadline, checked in
    // on_progress and on_body.
    if (o.clock) {
      t.clock = &o.clock;
      t.deadline = o.clock() + *o.timeout;
      curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &on_progress);
      curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
      // The progress callback is not called while NOPROGRESS keeps its default of 1.
      curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }
  }

  const CURLcode code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
  if (t.too_large || code == CURLE_FILESIZE_EXCEEDED) result.failure = Failure::TooLarge;
  else if (t.out_of_time) result.failure = Failure::OutOfTime;
  else if (t.stopped) result.failure = Failure::Stopped;
  else result.failure = failure_of(code);
  if (result.failure == Failure::OutOfTime) result.limit = TimeLimit::Whole;
  else if (result.failure == Failure::TimedOut) result.limit = limit_that_ran_out(curl, o);
  if (code != CURLE_OK) result.detail = error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(code));
  result.body = std::move(t.body);
  // libcurl uses the list during the transfer without copying it, so it is freed only afterwards;
  // the handle goes once limit_that_ran_out has read its times.
  curl_slist_free_all(header_list);
  curl_easy_cleanup(curl);
  return result;
}

}  // namespace tovrane::net
