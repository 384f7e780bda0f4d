// System sounds through libcanberra: the desktop's sound theme, played by the sound server
// (PulseAudio or PipeWire's pulse server) or straight to ALSA.
#include "platform/sound.h"

#include <canberra.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace tovrane::platform {

namespace {

// The theme folders libcanberra looks in, after the XDG rules.
std::vector<std::filesystem::path> sound_roots() {
  std::vector<std::filesystem::path> roots;
  if (const char* home_data = std::getenv("XDG_DATA_HOME"); home_data && *home_data) {
    roots.emplace_back(home_data);
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    roots.emplace_back(std::filesystem::path(home) / ".local/share");
  }
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t end = list.find(':', start);
    std::string dir = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty()) roots.emplace_back(dir);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return roots;
}

// Whether some installed theme has a file for the event. libcanberra's ALSA backend answers
// "not found" both for an unknown sound and for a missing output device; this tells them apart.
bool theme_has_sound(std::string_view event_id) {
  std::error_code ec;
  for (const auto& root : sound_roots()) {
    const auto sounds = root / "sounds";
    if (!std::filesystem::is_directory(sounds, ec)) continue;
    for (const auto& theme : std::filesystem::directory_iterator(sounds, ec)) {
      for (const char* ext : {".oga", ".ogg", ".wav"}) {
        const auto file = theme.path() / "stereo" / (std::string(event_id) + ext);
        if (std::filesystem::exists(file, ec)) return true;
      }
    }
  }
  return false;
}

bool is_output_missing(int error) {
  switch (error) {
    case CA_ERROR_NODRIVER:
    case CA_ERROR_NOTAVAILABLE:
    case CA_ERROR_DISCONNECTED:
    case CA_ERROR_ACCESS:
    case CA_ERROR_IO:
    case CA_ERROR_SYSTEM:
    case CA_ERROR_FORKED:
    case CA_ERROR_DISABLED:
      return true;
    default:
      return false;
  }
}

// Full level is 0 dB; a share p of it is 20·log10(p) dB (never below -60 dB).
std::string volume_db(std::uint32_t percent) {
  const double share = std::max(0.001, std::min<std::uint32_t>(percent, 100) / 100.0);
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", 20.0 * std::log10(share));
  return text;
}

class CanberraSoundPlayer final : public SoundPlayer {
 public:
  ~CanberraSoundPlayer() override {
    std::lock_guard lock(mutex_);
    close_locked();
  }

  SoundPlayResult play_event(std::string_view event_id, std::uint32_t volume_percent) override {
    std::lock_guard lock(mutex_);
    if (!context_) {
      if (int r = open_locked(); r != CA_SUCCESS) return outcome(r, event_id);
    }
    const std::string id(event_id);
    const std::string volume = volume_db(volume_percent);
    const int r = ca_context_play(context_, 0, CA_PROP_EVENT_ID, id.c_str(), CA_PROP_CANBERRA_VOLUME, volume.c_str(),
                                  CA_PROP_MEDIA_ROLE, "event", nullptr);
    if (r != CA_SUCCESS && is_output_missing(r)) close_locked();  // try the server afresh next time
    return outcome(r, event_id);
  }

 private:
  int open_locked() {
    ca_context* c = nullptr;
    if (int r = ca_context_create(&c); r != CA_SUCCESS) return r;
    ca_context_change_props(c, CA_PROP_APPLICATION_NAME, "Tovrane", CA_PROP_APPLICATION_ID, "app.tovrane.tovrane",
                            nullptr);
    if (int r = ca_context_open(c); r != CA_SUCCESS) {
      ca_context_destroy(c);
      return r;
    }
    context_ = c;
    return CA_SUCCESS;
  }

  void close_locked() {
    if (context_) ca_context_destroy(context_);
    context_ = nullptr;
  }

  static SoundPlayResult outcome(int r, std::string_view event_id) {
    if (r == CA_SUCCESS) return {SoundPlayResult::Status::Played, {}};
    std::string detail = ca_strerror(r);
    if (is_output_missing(r) || (r == CA_ERROR_NOTFOUND && theme_has_sound(event_id))) {
      return {SoundPlayResult::Status::NoOutput, std::move(detail)};
    }
    return {SoundPlayResult::Status::Failed, std::move(detail)};
  }

  std::mutex mutex_;
  ca_context* context_ = nullptr;
};

}  // namespace

std::shared_ptr<SoundPlayer> make_system_sound_player() { return std::make_shared<CanberraSoundPlayer>(); }

std::shared_ptr<SoundPlayer> system_sound_player() {
  static const std::shared_ptr<SoundPlayer> player = make_system_sound_player();
  return player;
}

}  // namespace tovrane::platform
