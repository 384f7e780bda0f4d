#pragma once
// The fixed configuration the shell starts with: identity, the one window declared ahead of
// time, the updater section and which windows may use which of the shell's own services.
// Compiled in; nothing is read from disk to build it.
#include "shell/host.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tovrane {

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;
  bool disabled = false;
};

// One capability: the windows it covers (a trailing '*' matches any rest of the label) and the
// operations it grants, per shell service.
struct Capability {
  std::vector<std::string> windows;
  std::map<std::string, std::set<std::string>, std::less<>> grants;
};

struct AppContext {
  std::string identifier;
  std::string product_name;
  std::string version;
  std::string authors;
  std::string description;
  std::string package_name;
  std::vector<shell::WindowConfig> windows;  // created at start-up, in this order
  bool global_interface = true;              // the pages get the shell's global object
  std::optional<UpdaterConfig> updater;      // absent: the updater is not used
  Capability capability;

  // True when some pattern of the capability matches the label and the service grants the
  // operation. The program's own named commands never go through this check.
  bool is_allowed(std::string_view label, std::string_view service, std::string_view operation) const;
};

// Builds the context. Called once at start-up on the context thread.
AppContext build_app_context();

// True when the pattern matches the label exactly or, for a pattern ending in '*', by prefix.
bool window_pattern_matches(std::string_view pattern, std::string_view label);

}  // namespace tovrane
