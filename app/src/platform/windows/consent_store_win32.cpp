/*
 * Reads the Windows registry behind the consent::RegistryKey interface, converting between UTF-8
 * outside and UTF-16 for the system calls. A hive opens a first key by path, and that key can list
 * its subkeys, open one or read a value. Keys are opened for reading only, and a failed open or
 * value read gives null or nullopt.
 */
#include "platform/windows/consent_store_win32.h"

#include <vector>

namespace tovrane::platform::windows {

// The first call measures and the second fills. The explicit length leaves out a terminator: "é"
// is 2 bytes in and 1 unit out. Empty input returns early because the API rejects a length of 0.
std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

namespace {

// Owns the handle it is given. A subkey has its own handle, so it may outlive the key it was
// opened from.
class Win32RegistryKey final : public consent::RegistryKey {
 public:
  explicit Win32RegistryKey(HKEY key) : key_(key) {}
  ~Win32RegistryKey() override { RegCloseKey(key_); }
  Win32RegistryKey(const Win32RegistryKey&) = delete;
  Win32RegistryKey& operator=(const Win32RegistryKey&) = delete;

  std::vector<std::optional<std::string>> subkey_names() const override {
    std::vector<std::optional<std::string>> names;
    for (DWORD i = 0;; ++i) {
      wchar_t buf[256];
      // Key names have at most 255 characters, so the buffer holds one with its null. The call
      // overwrites `len` with the name's length, hence the reset on each turn.
      DWORD len = 256;
      const LONG rc = RegEnumKeyExW(key_, i, buf, &len, nullptr, nullptr, nullptr, nullptr);
      if (rc == ERROR_NO_MORE_ITEMS) break;
      if (rc != ERROR_SUCCESS) {
        names.emplace_back(std::nullopt);
        continue;
      }
      names.emplace_back(narrow(std::wstring_view(buf, len)));
    }
    return names;
  }

  std::unique_ptr<consent::RegistryKey> open(std::string_view name) const override {
    HKEY sub = nullptr;
    if (RegOpenKeyExW(key_, widen(name).c_str(), 0, KEY_READ, &sub) != ERROR_SUCCESS) return nullptr;
    return std::make_unique<Win32RegistryKey>(sub);
  }

  std::optional<consent::RegistryValue> value(std::string_view name) const override {
    const std::wstring wname = widen(name);
    DWORD type = 0;
    DWORD size = 0;
    // Asks for the type and size only. If the value grows before the second call, that call fails
    // and the result is nullopt. A value of zero bytes is returned with empty data.
    if (RegQueryValueExW(key_, wname.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    consent::RegistryValue v;
    v.type = type;
    v.data.resize(size);
    if (size > 0 &&
        RegQueryValueExW(key_, wname.c_str(), nullptr, &type, v.data.data(), &size) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    // The second call sets `size` to the bytes really read, which can be fewer than were measured.
    v.data.resize(size);
    return v;
  }

 private:
  HKEY key_;
};

}  // namespace

std::unique_ptr<consent::RegistryKey> Win32RegistryHive::open(std::string_view path) const {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root_, widen(path).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return nullptr;
  return std::make_unique<Win32RegistryKey>(key);
}

}  // namespace tovrane::platform::windows
