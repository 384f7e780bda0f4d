#pragma once
// The shell's desktop services as the back end uses them, without Qt: desktop notifications,
// the user's browser and file manager, and native dialogs. The Qt implementations are made by
// the factories below once the application exists.
#include "shell/host.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrane::shell {

// Desktop notifications (org.freedesktop.Notifications).
class Notifier {
 public:
  virtual ~Notifier() = default;
  // Sends the notification without waiting for the notification service.
  virtual Status notify(std::string_view title, std::string_view body) = 0;
};

// The user's browser and file manager.
class LinkOpener {
 public:
  virtual ~LinkOpener() = default;
  // Only web and mail addresses (http, https, mailto) are handed on.
  virtual Status open_url(std::string_view url) = 0;
  // Opens the folder that holds the item.
  virtual Status reveal_item(const std::filesystem::path& item) = 0;
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct OpenDialogOptions {
  std::string title;
  std::optional<std::string> default_path;
  std::vector<FileFilter> filters;
  bool directory = false;
  bool multiple = false;
};

// Native message and file dialogs. They never block the event loop: the answer comes later.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // The chosen paths (empty when cancelled), on the main thread.
  virtual void open(const OpenDialogOptions& options, std::function<void(std::vector<std::string>)> done) = 0;
  virtual void message(std::string_view title, std::string_view text) = 0;
  // true for OK, false for Cancel, on the main thread.
  virtual void confirm(std::string_view title, std::string_view text, std::function<void(bool)> done) = 0;
};

std::shared_ptr<Notifier> make_desktop_notifier(std::string app_name);
std::shared_ptr<LinkOpener> make_desktop_link_opener();
std::shared_ptr<Dialogs> make_native_dialogs();

}  // namespace tovrane::shell
