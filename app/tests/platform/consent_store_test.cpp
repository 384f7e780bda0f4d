/*
 * Tests the consent store's in-use rules against a registry built in memory. FixtureKey is the
 * tree of keys and values; FixtureHive and FixtureRegistryKey present it through the RegistryHive
 * and RegistryKey interfaces that the code under test takes. A test builds keys with path() and
 * child(), records start and stop times with set_times, then asks whether a device is in use.
 * Nodes are shared, so a key changed between two questions shows its new state in the second.
 */
#include <gtest/gtest.h>

#include <map>

#include "logging/logging_testing.h"
#include "platform/consent_store.h"

namespace tovrane::platform::consent {
namespace {

// A registry fixture: a tree of keys with values; keys can be made unopenable and enumeration
// entries can fail.
struct FixtureKey {
  std::vector<std::pair<std::string, std::shared_ptr<FixtureKey>>> children;  // in order
  std::map<std::string, RegistryValue> values;
  bool openable = true;
  int failing_entries = 0;  // enumeration entries that fail before the real ones

  // Finds or creates: naming a key twice gives the same node, so a test can come back to it and
  // change it. New keys go to the end, which keeps enumeration in the order of creation.
  std::shared_ptr<FixtureKey> child(const std::string& name) {
    for (auto& [n, k] : children)
      if (n == name) return k;
    auto k = std::make_shared<FixtureKey>();
    children.emplace_back(name, k);
    return k;
  }
  // Builds missing keys on the way down, so "A\B" makes A and then B below it. FixtureHive::open
  // walks a path the same way but creates nothing.
  std::shared_ptr<FixtureKey> path(const std::string& p) {
    std::shared_ptr<FixtureKey> key = nullptr;
    FixtureKey* at = this;
    std::size_t start = 0;
    while (start <= p.size()) {
      const std::size_t end = p.find('\\', start);
      const std::string part = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
      key = at->child(part);
      at = key.get();
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return key;
  }
};

class FixtureRegistryKey final : public RegistryKey {
 public:
  explicit FixtureRegistryKey(std::shared_ptr<FixtureKey> k) : k_(std::move(k)) {}
  std::vector<std::optional<std::string>> subkey_names() const override {
    // The sized constructor makes that many empty optionals, which stand for failed entries ahead
    // of the real names: two failures and one child give {nullopt, nullopt, name}.
    std::vector<std::optional<std::string>> out(static_cast<std::size_t>(k_->failing_entries));
    for (const auto& [n, _] : k_->children) out.emplace_back(n);
    return out;
  }
  // A key that is not openable gives null just as a missing one does, yet subkey_names still lists
  // it.
  std::unique_ptr<RegistryKey> open(std::string_view name) const override {
    for (const auto& [n, k] : k_->children)
      if (n == name && k->openable) return std::make_unique<FixtureRegistryKey>(k);
    return nullptr;
  }
  std::optional<RegistryValue> value(std::string_view name) const override {
    auto it = k_->values.find(std::string(name));
    if (it == k_->values.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::shared_ptr<FixtureKey> k_;
};

class FixtureHive final : public RegistryHive {
 public:
  std::unique_ptr<RegistryKey> open(std::string_view path) const override {
    std::shared_ptr<FixtureKey> key;
    const FixtureKey* at = &root;
    std::size_t start = 0;
    const std::string p(path);
    while (true) {
      const std::size_t end = p.find('\\', start);
      const std::string part = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
      key = nullptr;
      for (const auto& [n, k] : at->children)
        if (n == part) key = k;
      // Each key along the path must be openable, not just the last, so locking a parent hides
      // what lies below it.
      if (!key || !key->openable) return nullptr;
      at = key.get();
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return std::make_unique<FixtureRegistryKey>(key);
  }
  FixtureKey root;
};

// Stores the lowest byte first, the order read_qword expects: 300 (0x12C) becomes 0x2C, 0x01 and
// six zeros.
RegistryValue qword(std::uint64_t v) {
  RegistryValue r;
  r.type = kRegQword;
  for (int i = 0; i < 8; ++i) r.data.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return r;
}

// An absent time leaves the stored value as it is; it does not erase one set earlier.
void set_times(FixtureKey& app, std::optional<std::uint64_t> start, std::optional<std::uint64_t> stop) {
  if (start) app.values[kLastUsedTimeStart] = qword(*start);
  if (stop) app.values[kLastUsedTimeStop] = qword(*stop);
}

// The expected answers all fit one rule: in use when start is greater than stop, where a missing
// or malformed value counts as 0. So 7 against a malformed stop is in use, while 150 against 150
// is not.
TEST(ConsentStore, OneApplicationKey) {
  struct Case {
    const char* name;
    std::optional<RegistryValue> start;
    std::optional<RegistryValue> stop;
    bool in_use;
  };
  RegistryValue dword{4, {1, 0, 0, 0}};
  // The right type with four bytes instead of eight, so that only the size check can turn it down.
  RegistryValue short_qword{kRegQword, {1, 2, 3, 4}};
  const Case cases[] = {
      {"never used", qword(0), qword(5), false},
      {"started, never stopped", qword(133'000'000'000'000'000), std::nullopt, true},
      {"started after the last stop", qword(200), qword(100), true},
      {"stopped after starting", qword(100), qword(200), false},
      {"start equals stop", qword(150), qword(150), false},
      {"start of another type counts as 0", dword, std::nullopt, false},
      {"start of the wrong size counts as 0", short_qword, std::nullopt, false},
      {"stop of another type counts as 0", qword(7), dword, true},
      {"nothing recorded", std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = std::make_shared<FixtureKey>();
    if (c.start) key->values[kLastUsedTimeStart] = *c.start;
    if (c.stop) key->values[kLastUsedTimeStop] = *c.stop;
    FixtureRegistryKey k(key);
    EXPECT_EQ(app_is_using_device(k, "app"), c.in_use);
  }
}

TEST(ConsentStore, QwordIsLittleEndian) {
  auto key = std::make_shared<FixtureKey>();
  // The first two bytes give 0x0201 and the last lands in the top byte as 0x80, so a reader that
  // swapped the order or lost the top bit would fail.
  key->values["v"] = RegistryValue{kRegQword, {0x01, 0x02, 0, 0, 0, 0, 0, 0x80}};
  EXPECT_EQ(read_qword(FixtureRegistryKey(key), "v"), 0x8000'0000'0000'0201ull);
}

TEST(ConsentStore, UnpackagedApplicationsAreTested) {
  FixtureHive hive;
  auto apps = hive.root.path(std::string(kMicrophoneKey) + "\\" + kNonPackagedApps);
  set_times(*apps->child("C:#Program Files#Idle#idle.exe"), 100, 200);
  EXPECT_FALSE(consent_store_device_in_use(hive, "mmdev:x", MediaDeviceType::Microphone));
  set_times(*apps->child("C:#Program Files#Meet#meet.exe"), 300, 200);
  // The capture starts after the first question, so the message found below comes from the second
  // one.
  log::testing::CaptureSink logs;
  EXPECT_TRUE(consent_store_device_in_use(hive, "mmdev:x", MediaDeviceType::Microphone));
  EXPECT_TRUE(logs.contains(log::Level::Debug, "tovrane_lib::meeting_detector::windows_impl",
                            "Device detected as in use via ConsentStore"));
  // The camera's records are separate.
  EXPECT_FALSE(consent_store_device_in_use(hive, "mfdev:y", MediaDeviceType::Camera));
}

// Both applications have start 300 and stop 0, which would count as in use; only the underscore in
// the name separates them.
TEST(ConsentStore, PackagedApplicationsNeedAnUnderscore) {
  FixtureHive hive;
  auto webcam = hive.root.path(kWebcamKey);
  set_times(*webcam->child("NoUnderscoreApp"), 300, 0);
  EXPECT_FALSE(consent_store_device_in_use(hive, "mfdev:a", MediaDeviceType::Camera));
  set_times(*webcam->child("Microsoft.Teams_8wekyb3d8bbwe"), 300, 0);
  EXPECT_TRUE(consent_store_device_in_use(hive, "mfdev:a", MediaDeviceType::Camera));
  // Every device of the kind gets the same answer.
  EXPECT_TRUE(consent_store_device_in_use(hive, "mfdev:b", MediaDeviceType::Camera));
}

TEST(ConsentStore, NonPackagedKeyIsNotTakenForAPackage) {
  FixtureHive hive;
  auto mic = hive.root.path(kMicrophoneKey);
  // Values directly on "NonPackagedApps" belong to no application.
  set_times(*mic->child(kNonPackagedApps), 300, 0);
  EXPECT_FALSE(consent_store_device_in_use(hive, "mmdev:x", MediaDeviceType::Microphone));
}

TEST(ConsentStore, UnreadableKeysAndEntriesAreSkipped) {
  FixtureHive hive;
  EXPECT_FALSE(consent_store_device_in_use(hive, "mmdev:x", MediaDeviceType::Microphone)) << "no keys at all";
  auto mic = hive.root.path(kMicrophoneKey);
  // The failing entries come before the real ones, so a reader that gave up at the first failure
  // would miss Open_App further down.
  mic->failing_entries = 2;
  auto locked = mic->child("Locked_App");
  set_times(*locked, 300, 0);
  // Its times say in use, so the false answer below comes from the key being closed to the reader.
  locked->openable = false;
  EXPECT_FALSE(consent_store_device_in_use(hive, "mmdev:x", MediaDeviceType::Microphone));
  set_times(*mic->child("Open_App"), 300, 0);
  EXPECT_TRUE(consent_store_device_in_use(hive, "mmdev:x", MediaDeviceType::Microphone));
  // An unopenable NonPackagedApps key does not stop the packaged test.
  mic->child(kNonPackagedApps)->openable = false;
  EXPECT_TRUE(consent_store_device_in_use(hive, "mmdev:x", MediaDeviceType::Microphone));
}

// The fallback names keep the first eight characters of the id, braces and dots included, or the
// whole id when it is shorter. registry_microphone_id adds braces around a bare id, while
// wasapi_microphone_id takes the id as it comes.
TEST(ConsentStore, DeviceNamesAndIds) {
  EXPECT_EQ(fallback_audio_device_name("{0.0.1.00000000}.{abc}"), "Audio Device {0.0.1.0");
  EXPECT_EQ(fallback_audio_device_name("short"), "Audio Device short");
  EXPECT_EQ(fallback_audio_input_name("{8d5f2c1e-aaaa}"), "Audio Input {8d5f2c1");
  EXPECT_EQ(registry_microphone_id("8d5f2c1e-aaaa"), "mmdev:{8d5f2c1e-aaaa}");
  EXPECT_EQ(wasapi_microphone_id("{0.0.1}.{x}"), "mmdev:{0.0.1}.{x}");
  EXPECT_EQ(camera_id("\\\\?\\usb#vid_046d"), "mfdev:\\\\?\\usb#vid_046d");
  // In UTF-8 ñ and ú take two bytes each, so a cut after eight bytes would split the second ñ.
  EXPECT_EQ(first_chars("ñandúñandú", 8), "ñandúñan") << "characters, not bytes";
}

}  // namespace
}  // namespace tovrane::platform::consent
