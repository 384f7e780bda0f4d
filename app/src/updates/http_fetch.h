#pragma once
// The updater's use of the HTTP client: https only, redirects followed, a small document
// fetched whole under a size cap, and a package streamed chunk by chunk to a sink. Proxies come
// from the process environment (either case). Error texts name the kind of failure ("timed
// out", "dns error", "tls", "proxy", "tcp connect error") so the update check's log can
// classify them; a URL in an error text has no user information, query or fragment.
#include "net/http.h"
#include "runtime/result.h"
#include "updates/update_error.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tovrane::updates {

struct HttpOptions {
  // A certificate-authority file to trust instead of the system's; none in a normal build.
  std::optional<std::string> ca_file;
  long connect_timeout_seconds = 30;
  // A transfer slower than one byte per second for this long is given up.
  long stall_timeout_seconds = 60;
  // The whole exchange, however steadily the bytes come; 0 for none. A server that sends just
  // enough to pass the stall check must not hold a transfer (and the install slot) for hours.
  long total_timeout_seconds = 0;
  // What the whole-exchange limit is measured with; none for the steady clock. Tests move it.
  std::function<std::chrono::steady_clock::time_point()> clock;
};

// The text of a request given up at one of its time limits, naming the limit and the address
// (as redact_url leaves it), e.g. "the download from https://host/pkg was given up at its time
// limit of 30 minutes".
std::string time_limit_text(net::TimeLimit limit, const HttpOptions& options, std::string_view url);

// Success for an https:// address; the reason otherwise.
runtime::Result<void, UpdateError> require_https(std::string_view url);

// A GET whose body must be at most `max_bytes`; answers the body of a 2xx response.
runtime::Result<std::string, UpdateError> fetch_text(const std::string& url, std::uint64_t max_bytes,
                                                     const HttpOptions& options);

// A GET streamed to `on_chunk`, which gets each chunk with the announced total
// ("Content-Length", none when absent or not a number) and answers false to stop. A status
// outside 2xx ends it before any chunk with "Download request failed with status: <code>
// <reason>"; a body over `max_bytes` (announced or received) ends it too.
using ChunkSink = net::ChunkSink;
runtime::Result<void, UpdateError> download_stream(const std::string& url, std::uint64_t max_bytes,
                                                   const HttpOptions& options, const ChunkSink& on_chunk);

}  // namespace tovrane::updates
