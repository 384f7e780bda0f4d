#pragma once
// Crash-report breadcrumbs as the shell writes them: category, message, level and data. They go
// to whatever the crash-reporting client plugs in with set_breadcrumb_sink and are dropped
// while nothing is plugged in.
#include "logging/logging.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <string_view>

namespace tovrane {

struct Breadcrumb {
  std::string category;
  std::string message;
  log::Level level = log::Level::Info;
  nlohmann::ordered_json data = nlohmann::ordered_json::object();
};

using BreadcrumbSink = std::function<void(const Breadcrumb&)>;
void set_breadcrumb_sink(BreadcrumbSink sink);
void add_breadcrumb(Breadcrumb breadcrumb);

// "<label> <action> (<reason>)" in the category "window_action".
void add_window_action_breadcrumb(std::string_view label, std::string_view action, std::string_view reason);

}  // namespace tovrane
