/*
 * Takes a snapshot of the sound server's sources and recording streams and answers questions from
 * it. pulse_snapshot opens a private connection and requests the two lists one after the other,
 * while callbacks fill the snapshot as the main loop runs. pulse_microphones and
 * pulse_microphone_in_use work on a finished snapshot alone and need no server. Without the
 * PulseAudio header at build time, pulse_snapshot is a version that always fails.
 */
#include "platform/linux/capture_pulse.h"

#include <algorithm>
#include <string_view>

#if __has_include(<pulse/pulseaudio.h>)
#define TOVRANE_HAVE_PULSE 1
#include <pulse/pulseaudio.h>
#endif

namespace tovrane::platform {

DeviceList pulse_microphones(const PulseSnapshot& snapshot) {
  DeviceList out;
  for (const PulseSource& s : snapshot.sources) {
    // A monitor source carries what an output plays, not what a microphone picks up.
    if (s.is_monitor) continue;
    // The id is built from the name, and pulse_microphone_in_use strips the same prefix to find
    // the source again, so the two must change together.
    out.push_back(MediaDevice{kPulseIdPrefix + s.name, s.description.empty() ? s.name : s.description,
                              MediaDeviceType::Microphone});
  }
  return out;
}

runtime::Result<bool> pulse_microphone_in_use(const PulseSnapshot& snapshot, const std::string& device_id) {
  const std::string_view prefix = kPulseIdPrefix;
  if (device_id.compare(0, prefix.size(), prefix) != 0) {
    return runtime::failure("Not a PulseAudio source id: " + device_id);
  }
  const std::string name = device_id.substr(prefix.size());
  const auto it = std::find_if(snapshot.sources.begin(), snapshot.sources.end(),
                               [&](const PulseSource& s) { return s.name == name; });
  // A source that went away since the last listing records nothing.
  if (it == snapshot.sources.end()) return false;
  // Streams refer to their source by index, so the name is resolved to an index within the same
  // snapshot. Several streams on one source repeat its index, which does not alter the answer.
  const bool in_use = std::find(snapshot.recording_sources.begin(), snapshot.recording_sources.end(),
                                it->index) != snapshot.recording_sources.end();
  return in_use;
}

#ifdef TOVRANE_HAVE_PULSE
namespace {

using Clock = std::chrono::steady_clock;

// A private main loop driven here until each request completes or the time runs out.
class PulseConnection {
 public:
  PulseConnection() : loop_(pa_mainloop_new()) {}
  // The context works through the loop's API, so it must be released before the loop is freed.
  // Either pointer may be null after a connect that failed early.
  ~PulseConnection() {
    if (context_) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (loop_) pa_mainloop_free(loop_);
  }
  // A copy would release the same context and loop twice.
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  std::string connect(const char* server, Clock::time_point deadline) {
    if (!loop_) return "Cannot create a PulseAudio main loop";
    context_ = pa_context_new(pa_mainloop_get_api(loop_), "Tovrane meeting detector");
    if (!context_) return "Cannot create a PulseAudio context";
    // This only starts the connection; its state advances while run_until drives the loop. The
    // flag keeps the query from starting a sound server where none runs.
    if (pa_context_connect(context_, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return std::string("Cannot connect to the sound server: ") + pa_strerror(pa_context_errno(context_));
    }
    const bool settled = run_until(deadline, [&] {
      const pa_context_state_t st = pa_context_get_state(context_);
      // The "good" states include those still connecting, so the wait ends on ready or on failure,
      // and the check after it tells which.
      return st == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(st);
    });
    if (!settled) return "The sound server did not answer in time";
    if (pa_context_get_state(context_) != PA_CONTEXT_READY) {
      return std::string("Cannot connect to the sound server: ") + pa_strerror(pa_context_errno(context_));
    }
    return {};
  }

  // Waits for `op` to finish; false on time-out or a broken connection.
  bool wait(pa_operation* op, Clock::time_point deadline) {
    if (!op) return false;
    const bool done = run_until(deadline, [&] {
      return pa_operation_get_state(op) != PA_OPERATION_RUNNING ||
             !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_));
    });
    const bool ok = done && pa_operation_get_state(op) == PA_OPERATION_DONE;
    // Drops the reference the request handed over, after a time-out as well.
    pa_operation_unref(op);
    return ok;
  }

  pa_context* context() { return context_; }

 private:
  template <class Pred>
  bool run_until(Clock::time_point deadline, Pred done) {
    while (!done()) {
      const auto now = Clock::now();
      if (now >= deadline) return false;
      const auto us = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now).count();
      // Each turn waits at most one second, which keeps the microseconds within an int. With 2.5 s
      // left and nothing happening, the turns wait about 1, 1 and 0.5 s.
      if (pa_mainloop_prepare(loop_, static_cast<int>(std::min<long long>(us, 1'000'000))) < 0) return false;
      if (pa_mainloop_poll(loop_) < 0) return false;
      if (pa_mainloop_dispatch(loop_) < 0) return false;
    }
    return true;
  }

  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

void on_source(pa_context*, const pa_source_info* info, int eol, void* userdata) {
  // The list ends with an extra call whose `eol` is not zero and which carries no entry; a
  // negative value reports an error.
  if (eol != 0 || !info) return;
  auto* out = static_cast<PulseSnapshot*>(userdata);
  PulseSource s;
  s.index = info->index;
  s.name = info->name ? info->name : "";
  s.description = info->description ? info->description : "";
  s.is_monitor = info->monitor_of_sink != PA_INVALID_INDEX;
  out->sources.push_back(std::move(s));
}

void on_source_output(pa_context*, const pa_source_output_info* info, int eol, void* userdata) {
  if (eol != 0 || !info) return;
  static_cast<PulseSnapshot*>(userdata)->recording_sources.push_back(info->source);
}

}  // namespace

runtime::Result<PulseSnapshot> pulse_snapshot(const char* server, std::chrono::milliseconds timeout) {
  // One deadline covers all three steps: if connecting takes 700 of 1000 ms, the two lists share
  // the remaining 300.
  const auto deadline = Clock::now() + timeout;
  PulseConnection conn;
  if (std::string error = conn.connect(server, deadline); !error.empty()) {
    return runtime::failure(std::move(error));
  }
  PulseSnapshot snapshot;
  if (!conn.wait(pa_context_get_source_info_list(conn.context(), on_source, &snapshot), deadline)) {
    return runtime::failure("Cannot list the sound server's sources");
  }
  if (!conn.wait(pa_context_get_source_output_info_list(conn.context(), on_source_output, &snapshot),
                 deadline)) {
    return runtime::failure("Cannot list the sound server's recording streams");
  }
  return snapshot;
}
#else
runtime::Result<PulseSnapshot> pulse_snapshot(const char*, std::chrono::milliseconds) {
  return runtime::failure("Built without PulseAudio support");
}
#endif

}  // namespace tovrane::platform
