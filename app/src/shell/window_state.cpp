/*
 * Keeps a map from window label to position, filled from a JSON object at construction and written
 * back on request. Recording a position changes the map and raises a dirty flag, and save writes
 * only while that flag is up. One mutex guards both, so a move can be recorded on one thread while
 * another saves.
 */
#include "shell/window_state.h"

#include "files/files.h"
#include "logging/logging.h"
#include "shell/file_io.h"

#include <nlohmann/json.hpp>

namespace tovrane::shell {

WindowStateStore::WindowStateStore(std::filesystem::path file, Filter filter)
    : file_(std::move(file)), filter_(std::move(filter)) {
  // A file that is not there (or cannot be opened) just means no saved positions. One that is
  // there but is no regular file, or is far too large, is as unusable as one that does not parse.
  files::ReadResult read = files::read_file(file_, files::Links::Follow);
  if (!read && !read.error().found) return;
  // Starting out as discarded sends a file that was found but not read down the same warning path
  // as one that fails to parse.
  nlohmann::json doc(nlohmann::json::value_t::discarded);
  if (read) doc = nlohmann::json::parse(read.value(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    log::warn("tovrane_lib::window_state", "Window-state file is unreadable; starting without saved positions",
              {{"path", file_.string()}});
    return;
  }
  for (auto& [label, state] : doc.items()) {
    if (!tracks(label) || !state.is_object()) continue;
    auto x = state.find("x");
    auto y = state.find("y");
    if (x == state.end() || y == state.end() || !x->is_number_integer() || !y->is_number_integer()) continue;
    positions_[label] = PhysicalPoint{x->get<std::int32_t>(), y->get<std::int32_t>()};
  }
}

bool WindowStateStore::record_position(std::string_view label, PhysicalPoint position) {
  if (!tracks(label)) return false;
  std::lock_guard lock(mutex_);
  auto it = positions_.find(label);
  // An unchanged position leaves the flag alone, so it causes no write.
  if (it != positions_.end() && it->second == position) return true;
  positions_[std::string(label)] = position;
  dirty_ = true;
  return true;
}

std::optional<PhysicalPoint> WindowStateStore::saved_position(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = positions_.find(label);
  if (it == positions_.end()) return std::nullopt;
  return it->second;
}

Status WindowStateStore::save() {
  std::string text;
  {
    std::lock_guard lock(mutex_);
    if (!dirty_) return success();
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    for (const auto& [label, p] : positions_) doc[label] = {{"x", p.x}, {"y", p.y}};
    text = doc.dump();
    // Cleared before the write, which runs without the lock: a move recorded meanwhile raises the
    // flag again and is not lost. A failed write raises it below, so the next save tries again.
    dirty_ = false;
  }
  Status s = write_file_atomically(file_, text);
  if (!s) {
    std::lock_guard lock(mutex_);
    dirty_ = true;
  }
  return s;
}

}  // namespace tovrane::shell
