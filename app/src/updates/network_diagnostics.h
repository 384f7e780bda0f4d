#pragma once
// What a failed update check's log line says about the network: a category word for the kind
// of failure, the fetched URL's scheme and host (nothing else of it), which proxy variables are
// set (names only, never values) and the texts of the error's causes.
#include "updates/update_error.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrane::updates {

struct NetworkErrorDiagnostics {
  std::string category;  // "timeout", "dns", "tls", "proxy", "connect", "request" or "unknown"
  std::optional<std::string> url_host;
  std::optional<std::string> url_scheme;
  std::vector<std::string> proxy_env_keys;
  std::vector<std::string> source_chain;
};

// Whether a variable of that name is set (any value, also empty). The process environment by
// default; tests give their own.
using EnvPresence = std::function<bool(const char* name)>;
bool process_env_has(const char* name);

std::string classify_network_error(std::string_view error_text, const std::vector<std::string>& source_chain);
// Scheme (lower case) and host (without port or user information) of an absolute URL; both
// absent when it does not parse.
struct UrlParts {
  std::optional<std::string> scheme;
  std::optional<std::string> host;
};
UrlParts reduce_url(std::string_view url);
std::vector<std::string> proxy_env_keys(const EnvPresence& env = process_env_has);

NetworkErrorDiagnostics build_network_diagnostics(const std::optional<std::string>& url, std::string_view error_text,
                                                  const std::vector<std::string>& source_chain,
                                                  const EnvPresence& env = process_env_has);
NetworkErrorDiagnostics collect_update_network_diagnostics(const std::optional<std::string>& url,
                                                           const UpdateError& error,
                                                           const EnvPresence& env = process_env_has);

// The transient categories: "timeout", "dns", "proxy" and "connect".
bool is_transient_category(std::string_view category);

// A list as the log shows it: ["a", "b"], items quoted and escaped; [] when empty.
std::string list_form(const std::vector<std::string>& items);

// Writes the one log event of a failed update check (warning for a transient category, error
// otherwise) under the update commands' target.
void log_failed_update_check(const UpdateError& error, const NetworkErrorDiagnostics& diagnostics);

// A URL as it may appear in a log line or a report: user information, query and fragment
// removed.
std::string redact_url(std::string_view url);

}  // namespace tovrane::updates
