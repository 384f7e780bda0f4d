/*
 * Turns a failed update check into a log record and trims URLs for logging. An error's text and
 * those of its causes are matched against a phrase table to give one category, the URL is reduced
 * to scheme and host, and proxy variables are probed by name through a callable that a caller can
 * replace. The finished record goes to log_failed_update_check, where the category picks the
 * severity. Apart from a constant table built on first use, nothing is kept between calls.
 */
#include "updates/network_diagnostics.h"

#include "runtime/ascii.h"

#include "logging/logging.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace tovrane::updates {

namespace {

constexpr std::string_view kTarget = "tovrane_lib::commands::updates";

struct Category {
  std::string_view name;
  std::vector<std::string_view> phrases;
};

const std::vector<Category>& categories() {
  // Order matters, because the first category with a matching phrase wins. Broad words such as
  // "connect" therefore come after "timeout", "dns" and "tls": "error sending request" caused by
  // "operation timed out" is "timeout". Phrases must be lower case, as the searched text is
  // lowered first.
  static const std::vector<Category> table = {
      {"timeout", {"timed out", "timeout", "deadline has elapsed"}},
      {"dns",
       {"dns error", "failed to lookup address information", "name or service not known", "no such host",
        "temporary failure in name resolution"}},
      {"tls", {"certificate", "tls", "ssl", "unknown issuer", "handshake failure"}},
      {"proxy", {"proxy"}},
      {"connect",
       {"connect", "connection refused", "connection reset", "connection aborted", "error sending request",
        "tcp connect error"}},
      {"request", {"builder error", "relative url without a base", "invalid url", "invalid port number"}},
  };
  return table;
}

constexpr std::array<const char*, 8> kProxyNames = {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy",
                                                    "ALL_PROXY",   "all_proxy",   "NO_PROXY",   "no_proxy"};

bool is_scheme_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'; }

}  // namespace

std::vector<std::string> error_source_chain(const UpdateError& error) {
  std::vector<std::string> chain;
  for (auto cause = error.cause; cause; cause = cause->cause) chain.push_back(cause->text);
  return chain;
}

bool process_env_has(const char* name) { return std::getenv(name) != nullptr; }

std::string classify_network_error(std::string_view error_text, const std::vector<std::string>& source_chain) {
  std::string search = ascii::lower(error_text);
  for (const auto& text : source_chain) {
    // The separator keeps a phrase from matching across the end of one text and the start of the
    // next, since no phrase contains it.
    search += " | ";
    search += ascii::lower(text);
  }
  for (const auto& category : categories()) {
    for (std::string_view phrase : category.phrases) {
      if (search.find(phrase) != std::string::npos) return std::string(category.name);
    }
  }
  return "unknown";
}

UrlParts reduce_url(std::string_view url) {
  // Leading and trailing C0 controls and spaces are stripped, as the URL standard does.
  while (!url.empty() && static_cast<unsigned char>(url.front()) <= 0x20) url.remove_prefix(1);
  while (!url.empty() && static_cast<unsigned char>(url.back()) <= 0x20) url.remove_suffix(1);
  UrlParts parts;
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0]))) return parts;
  const std::string_view scheme = url.substr(0, colon);
  if (!std::all_of(scheme.begin(), scheme.end(), is_scheme_char)) return parts;
  const std::string lower_scheme = ascii::lower(scheme);
  std::string_view rest = url.substr(colon + 1);
  const bool special = lower_scheme == "http" || lower_scheme == "https" || lower_scheme == "ws" ||
                       lower_scheme == "wss" || lower_scheme == "ftp" || lower_scheme == "file";
  // Special schemes take any run of slashes (and backslashes) before the authority.
  std::size_t slashes = 0;
  while (slashes < rest.size() && (rest[slashes] == '/' || (special && rest[slashes] == '\\'))) ++slashes;
  // Other schemes need "//" to introduce an authority: "data:text" yields "data" and no host.
  if (!special && slashes < 2) {
    parts.scheme = lower_scheme;  // a URL without an authority has no host
    return parts;
  }
  if (special && lower_scheme != "file" && slashes == 0 && rest.empty()) return parts;
  rest.remove_prefix(slashes);
  // A backslash ends the authority for special schemes only. With no delimiter, end is npos and
  // substr takes the whole rest.
  const std::size_t end = rest.find_first_of(special ? "/\\?#" : "/?#");
  std::string_view authority = rest.substr(0, end);
  // The last '@' counts, so an '@' inside a password stays out of the host.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  // A bracketed IPv6 host has colons of its own, so the closing bracket, not the first colon, ends
  // it; the brackets stay in the result.
  if (!host.empty() && host.front() == '[') {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return {};
    const std::string_view after = host.substr(close + 1);
    if (!after.empty() && after.front() != ':') return {};
    host = host.substr(0, close + 1);
  } else if (const auto port_colon = host.find(':'); port_colon != std::string_view::npos) {
    const std::string_view port = host.substr(port_colon + 1);
    // Digits and length are checked before std::stoul, which would throw on text without digits or
    // on a number out of range. An empty port, as in "host:", is accepted; 65536 is refused.
    if (!std::all_of(port.begin(), port.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) ||
        (port.size() > 5) || (!port.empty() && std::stoul(std::string(port)) > 65535))
      return {};
    host = host.substr(0, port_colon);
  }
  if (host.empty()) {
    // A special scheme other than "file" needs a host; the rest are still reported with the scheme
    // alone.
    if (special && lower_scheme != "file") return {};
    parts.scheme = lower_scheme;
    return parts;
  }
  // Forbidden host code points make the whole URL fail to parse.
  for (char c : host) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == '<' || c == '>' || c == '^' || c == '|') return {};
  }
  parts.scheme = lower_scheme;
  parts.host = special ? ascii::lower(host) : std::string(host);
  return parts;
}

std::vector<std::string> proxy_env_keys(const EnvPresence& env) {
  std::vector<std::string> keys;
  for (const char* name : kProxyNames) {
    if (!env(name)) continue;
    const std::string upper = ascii::upper(name);
    // Compares without regard to case, so a pair set in both spellings is listed once, under the
    // spelling that comes first in kProxyNames: HTTPS_PROXY and https_proxy give HTTPS_PROXY. On
    // Windows, where names ignore case, both lookups find the same variable.
    if (std::any_of(keys.begin(), keys.end(), [&](const std::string& k) { return ascii::upper(k) == upper; })) continue;
    keys.emplace_back(name);
  }
  return keys;
}

NetworkErrorDiagnostics build_network_diagnostics(const std::optional<std::string>& url, std::string_view error_text,
                                                  const std::vector<std::string>& source_chain,
                                                  const EnvPresence& env) {
  NetworkErrorDiagnostics d;
  d.category = classify_network_error(error_text, source_chain);
  // Without a URL, or with one that does not parse, both fields stay empty and the log writes
  // "unknown".
  if (url) {
    UrlParts parts = reduce_url(*url);
    d.url_scheme = std::move(parts.scheme);
    d.url_host = std::move(parts.host);
  }
  d.proxy_env_keys = proxy_env_keys(env);
  d.source_chain = source_chain;
  return d;
}

NetworkErrorDiagnostics collect_update_network_diagnostics(const std::optional<std::string>& url,
                                                           const UpdateError& error, const EnvPresence& env) {
  return build_network_diagnostics(url, error.text, error_source_chain(error), env);
}

// The remaining categories, "tls", "request" and "unknown", are logged as errors.
bool is_transient_category(std::string_view category) {
  return category == "timeout" || category == "dns" || category == "proxy" || category == "connect";
}

std::string list_form(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += '"';
    // Read as unsigned char so that bytes of 0x80 and above fail the control test below and pass
    // through, which leaves UTF-8 text intact.
    for (unsigned char c : items[i]) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20 || c == 0x7f) {
            char buf[12];
            std::snprintf(buf, sizeof buf, "\\u{%x}", c);
            out += buf;
          } else {
            out += static_cast<char>(c);
          }
      }
    }
    out += '"';
  }
  out += "]";
  return out;
}

void log_failed_update_check(const UpdateError& error, const NetworkErrorDiagnostics& d) {
  const bool transient = is_transient_category(d.category);
  log::Fields fields{{"error", error.text},
                     {"network_error_category", d.category},
                     {"network_url_host", d.url_host.value_or("unknown")},
                     {"network_url_scheme", d.url_scheme.value_or("unknown")},
                     {"network_proxy_env_keys", list_form(d.proxy_env_keys)},
                     {"network_source_chain", list_form(d.source_chain)}};
  if (transient) log::warn(kTarget, "Update check failed due to transient network transport", std::move(fields));
  else log::error(kTarget, "Update check failed", std::move(fields));
}

std::string redact_url(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url.substr(0, url.find_first_of("?#")));
  std::string_view rest = url.substr(scheme_end + 3);
  const auto auth_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, auth_end);
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  // With no delimiter after the authority the path is empty; the case is split off because substr
  // throws when its start is npos.
  std::string_view path = auth_end == std::string_view::npos ? std::string_view() : rest.substr(auth_end);
  path = path.substr(0, path.find_first_of("?#"));
  return std::string(url.substr(0, scheme_end + 3)) + std::string(authority) + std::string(path);
}

}  // namespace tovrane::updates
