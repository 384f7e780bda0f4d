/*
 * Posts queued envelopes one at a time from a detached worker, so send never waits for the
 * network. Callers and worker meet in a shared state under one mutex and one condition variable.
 * Shutdown first refuses new envelopes, then lets the queue drain for a while, and last stops the
 * worker.
 */
#include "diagnostics/crash_transport.h"

#include <condition_variable>
#include <thread>

#include "diagnostics/utils.h"
#include "net/http.h"

namespace tovrane::crash {

// Shared with the worker, so a worker still stuck in a request after shut-down can be left
// to finish on its own.
struct HttpTransport::State {
  Dsn dsn;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> queue;
  // Covers the envelope already taken off the queue; without it flush would report completion
  // during a request.
  bool in_flight = false;
  bool stopping = false;
  bool accepting = true;
  std::shared_ptr<net::Client> http;

  void run() {
    for (;;) {
      std::string envelope;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return stopping || !queue.empty(); });
        // An empty queue after the wait means stopping was set.
        if (queue.empty()) return;
        envelope = std::move(queue.front());
        queue.pop_front();
        in_flight = true;
      }
      if (http) {
        net::Request request;
        request.method = net::Method::Post;
        request.url = dsn.envelope_url();
        request.headers = {{"Content-Type", "application/x-sentry-envelope"}, {"X-Sentry-Auth", dsn.auth_header()}};
        // The outcome is ignored and nothing is retried.
        request.body = envelope;
        request.keep_success_body = false;
        (void)http->perform(request);
      }
      {
        std::lock_guard lock(mutex);
        in_flight = false;
      }
      changed.notify_all();
    }
  }
};

HttpTransport::HttpTransport(Dsn dsn) : state_(std::make_shared<State>()) {
  state_->dsn = std::move(dsn);
  net::Client::Options options;
  options.timeout = std::chrono::seconds(30);
  options.no_expect = true;
  options.env = utils::read_env;
  state_->http = net::Client::create(options);
  // The thread holds its own reference to the state, which therefore outlives the transport.
  std::thread([state = state_] { state->run(); }).detach();
}

HttpTransport::~HttpTransport() { shutdown(std::chrono::milliseconds(0)); }

void HttpTransport::send(std::string envelope) {
  {
    std::lock_guard lock(state_->mutex);
    // When the queue is full the new envelope is dropped and the older ones stay.
    if (!state_->accepting || state_->queue.size() >= kQueueLimit) return;
    state_->queue.push_back(std::move(envelope));
  }
  state_->changed.notify_all();
}

// True means nothing is left to send, not that delivery succeeded.
bool HttpTransport::flush(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->queue.empty() && !state_->in_flight; });
}

void HttpTransport::shutdown(std::chrono::milliseconds timeout) {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->accepting) return;
    state_->accepting = false;
  }
  // Called without the lock, which flush takes itself.
  flush(timeout);
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    state_->queue.clear();  // what did not make it in time is given up
  }
  state_->changed.notify_all();
}

}  // namespace tovrane::crash
