/*
 * Sends the updater's GET requests and turns each outcome into a body, a plain success or a
 * chained UpdateError. fetch_text and download_stream take the same path: require_https checks the
 * address, request_for builds the request, perform runs it on a client of its own, and answered
 * judges the result. They differ in the Accept header, in where the body goes and in the wording
 * of two errors. In a chained error the outer text is the general one and the nested ones add the
 * detail.
 */
#include "updates/http_fetch.h"

#include "updates/network_diagnostics.h"

#include <fmt/format.h>

namespace tovrane::updates {

namespace {

// "30 minutes", "1 minute", "45 seconds".
std::string duration_text(long seconds) {
  // Only whole minutes are given as minutes: 1800 becomes "30 minutes" and 60 becomes "1 minute",
  // but 90 stays "90 seconds" so that nothing is rounded away.
  if (seconds >= 60 && seconds % 60 == 0) {
    const long minutes = seconds / 60;
    return fmt::format("{} minute{}", minutes, minutes == 1 ? "" : "s");
  }
  return fmt::format("{} second{}", seconds, seconds == 1 ? "" : "s");
}

}  // namespace

std::string time_limit_text(net::TimeLimit limit, const HttpOptions& options, std::string_view url) {
  const std::string where = redact_url(url);
  switch (limit) {
    case net::TimeLimit::Connect:
      return fmt::format("no connection to {} within its time limit of {}", where,
                         duration_text(options.connect_timeout_seconds));
    case net::TimeLimit::Stall:
      return fmt::format("the transfer from {} was given up after {} without any data", where,
                         duration_text(options.stall_timeout_seconds));
    // These two share the text after the switch, so a result that names no particular limit is
    // worded as the whole-exchange limit.
    case net::TimeLimit::Whole:
    case net::TimeLimit::None:
      break;
  }
  return fmt::format("the transfer from {} was given up at its time limit of {}", where,
                     duration_text(options.total_timeout_seconds));
}

namespace {

// Most failures become three levels: the request with its redacted address, the kind of failure,
// and the client's own detail. The log's classification relies on the wording of the kinds, so a
// change to those texts must be matched there.
UpdateError transport_error(net::Failure failure, const std::string& detail, const std::string& url) {
  const std::string outer = fmt::format("error sending request for url ({})", redact_url(url));
  switch (failure) {
    case net::Failure::NameLookup:
      return UpdateError(outer, UpdateError("dns error", UpdateError("failed to lookup address information: " + detail)));
    case net::Failure::ProxyLookup:
      return UpdateError(outer, UpdateError("proxy error", UpdateError(detail)));
    case net::Failure::Connect:
      return UpdateError(outer, UpdateError("tcp connect error", UpdateError(detail)));
    case net::Failure::Tls:
      return UpdateError(outer, UpdateError("tls handshake failed: invalid peer certificate", UpdateError(detail)));
    case net::Failure::BadUrl:
      return UpdateError("builder error: invalid url", UpdateError(detail));
    // The exchange had already reached the body here, so the error speaks of decoding the response
    // instead of sending the request, and it leaves out the address.
    case net::Failure::CutShort:
      return UpdateError("error decoding response body", UpdateError("connection closed before the body was complete: " + detail));
    default:
      return UpdateError(outer, UpdateError(detail));
  }
}

// A status with a known phrase reads like "404 Not Found"; one without is the bare number.
std::string status_text(long status) {
  const auto reason = net::reason_phrase(status);
  return reason ? fmt::format("{} {}", status, *reason) : std::to_string(status);
}

// Success for a 2xx answer; otherwise the failure, worded for what was being fetched.
runtime::Result<void, UpdateError> answered(const net::Result& r, const HttpOptions& options, const std::string& url,
                                            const std::string& too_large, const std::string& bad_status) {
  switch (r.failure) {
    case net::Failure::None:
      // Both ends of the range count as success, so 200 and 299 pass while 304 and 404 fail. The
      // caller's text already ends in a space, and the status is appended to it directly.
      if (r.status < 200 || r.status > 299) return runtime::failure(UpdateError(bad_status + status_text(r.status)));
      return {};
    case net::Failure::NoClient:
      return runtime::failure(UpdateError("builder error: the HTTP client could not be created"));
    case net::Failure::TooLarge:
      return runtime::failure(UpdateError(too_large));
    case net::Failure::OutOfTime:
    // Only OutOfTime gets its detail composed here, from the configured total; TimedOut passes on
    // the detail that came with the result.
    case net::Failure::TimedOut: {
      // The text a page shows names the limit; the chain keeps libcurl's own words.
      const std::string detail = r.failure == net::Failure::OutOfTime
                                     ? fmt::format("the transfer took longer than {} seconds", options.total_timeout_seconds)
                                     : r.detail;
      return runtime::failure(
          UpdateError(time_limit_text(r.limit, options, url), UpdateError("operation timed out", UpdateError(detail))));
    }
    // The transfer ends this way when the sink answers false. The text speaks of the disk because
    // the one request with a sink is the package download.
    case net::Failure::Stopped:
      return runtime::failure(UpdateError("the package could not be written to disk"));
    default:
      return runtime::failure(transport_error(r.failure, r.detail, url));
  }
}

net::Result perform(const net::Request& request, const HttpOptions& options) {
  net::Client::Options o;
  o.protocols = "https";
  o.max_redirects = 10;
  o.user_agent = "tovrane-updater";
  o.ca_file = options.ca_file;
  o.connect_timeout = std::chrono::seconds(options.connect_timeout_seconds);
  o.stall_timeout = std::chrono::seconds(options.stall_timeout_seconds);
  // With the default of 0 neither a timeout nor a clock is set, leaving the connect and stall
  // limits to end a transfer. A value of 1800 caps the whole exchange at 30 minutes, measured by
  // the steady clock unless the options bring their own.
  if (options.total_timeout_seconds > 0) {
    o.timeout = std::chrono::seconds(options.total_timeout_seconds);
    o.clock = options.clock ? options.clock : [] { return std::chrono::steady_clock::now(); };
  }
  auto client = net::Client::create(std::move(o));
  if (client) return client->perform(request);
  // A client that cannot be created is reported as an ordinary result, so answered stays the one
  // place that words failures.
  net::Result none;
  none.failure = net::Failure::NoClient;
  return none;
}

// A GET of what the updater asks for; an error body is of no use to it.
net::Request request_for(const std::string& url, const char* accept, std::uint64_t max_bytes) {
  net::Request request;
  request.url = url;
  request.headers = {{"Accept", accept}};
  request.max_bytes = max_bytes;
  request.keep_error_body = false;
  return request;
}

}  // namespace

runtime::Result<void, UpdateError> require_https(std::string_view url) {
  const auto parts = reduce_url(url);
  if (!parts.scheme || !parts.host)
    return runtime::failure(UpdateError("builder error: invalid url", UpdateError("the address cannot be parsed")));
  if (*parts.scheme != "https")
    return runtime::failure(UpdateError("builder error: invalid url", UpdateError("only https addresses are accepted")));
  return {};
}

runtime::Result<std::string, UpdateError> fetch_text(const std::string& url, std::uint64_t max_bytes,
                                                     const HttpOptions& options) {
  if (auto https = require_https(url); !https) return runtime::failure(std::move(https).error());
  auto result = perform(request_for(url, "application/json", max_bytes), options);
  auto ok = answered(result, options, url, fmt::format("the update manifest is larger than {} bytes", max_bytes),
                     "the update server answered with status: ");
  if (!ok) return runtime::failure(std::move(ok).error());
  // answered only reads the result, so the body is still whole here and can be moved out instead
  // of copied.
  return std::move(result.body);
}

runtime::Result<void, UpdateError> download_stream(const std::string& url, std::uint64_t max_bytes,
                                                   const HttpOptions& options, const ChunkSink& on_chunk) {
  // The check has the same result type as this function, so its error is returned as it is;
  // fetch_text returns a string and has to wrap the error anew.
  if (auto https = require_https(url); !https) return https;
  net::Request request = request_for(url, "application/octet-stream", max_bytes);
  request.sink = on_chunk;
  // A failure can come after chunks have reached the sink, for instance when the connection is cut
  // or the received bytes pass the cap. What the sink has collected counts as a package only on
  // success.
  return answered(perform(request, options), options, url,
                  fmt::format("the package is larger than the allowed {} bytes", max_bytes),
                  "Download request failed with status: ");
}

}  // namespace tovrane::updates
