#pragma once
// Microphones from the PulseAudio (or pipewire-pulse) server: its capture sources, without the
// monitor sources that mirror an output. A microphone is in use while some application records
// from it (a source output attached to that source).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/capture_devices.h"

namespace tovrane::platform {

struct PulseSource {
  std::uint32_t index = 0;
  std::string name;         // stable, e.g. "alsa_input.usb-Logi_C920-02.analog-stereo"
  std::string description;  // shown to the user
  bool is_monitor = false;
};

struct PulseSnapshot {
  std::vector<PulseSource> sources;
  std::vector<std::uint32_t> recording_sources;  // source index of every source output
};

// Prefix of the microphone ids: "pulse:" + source name.
inline constexpr char kPulseIdPrefix[] = "pulse:";

// One short connection to the server (the default one, or `server` when given); answers the
// sources and what records from them, or why the server could not be asked.
runtime::Result<PulseSnapshot> pulse_snapshot(
    const char* server = nullptr,
    std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

// The rules on a snapshot, kept apart so they can be tested without a server.
DeviceList pulse_microphones(const PulseSnapshot& snapshot);
runtime::Result<bool> pulse_microphone_in_use(const PulseSnapshot& snapshot, const std::string& device_id);

}  // namespace tovrane::platform
