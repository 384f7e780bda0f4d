#pragma once
// Sends envelopes to the crash-report service over HTTPS from a worker thread of its own.
// Delivery failures (network, rate limits) stay here: nothing is logged or retried.
#include <memory>

#include "diagnostics/crash_client.h"

namespace tovrane::crash {

class HttpTransport final : public Transport {
 public:
  // At most this many envelopes wait; more are dropped.
  static constexpr std::size_t kQueueLimit = 64;

  explicit HttpTransport(Dsn dsn);
  ~HttpTransport() override;

  void send(std::string envelope) override;
  bool flush(std::chrono::milliseconds timeout) override;
  void shutdown(std::chrono::milliseconds timeout) override;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tovrane::crash
