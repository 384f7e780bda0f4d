#pragma once
// The updater section the program is built with: the manifest's address and the minisign
// public key, both build-time options and empty by default, which leaves the updater off and
// the program silent on the network. A test build (TOVRANE_UPDATER_TEST_OVERRIDES) may take
// both, and a certificate authority to trust, from the environment instead, so end-to-end tests
// can point one build at a loopback server with a key made at test time.
#include <optional>
#include <string>
#include <vector>

namespace tovrane::updates {

struct BuiltInUpdaterSection {
  std::vector<std::string> endpoints;
  std::string pubkey;
};

// None when the build has no endpoint (and no test override gives one).
std::optional<BuiltInUpdaterSection> built_in_updater_section();

// The certificate authority a test build trusts instead of the system's; none otherwise.
std::optional<std::string> test_ca_file();

// Whether this build takes the test overrides.
bool test_overrides_enabled();

// True when some text holds a character outside Unicode White_Space (UTF-8).
bool has_non_blank(const std::string& text);

}  // namespace tovrane::updates
