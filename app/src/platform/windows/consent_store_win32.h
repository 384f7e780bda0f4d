#pragma once
// The registry behind the consent-store rules: read-only keys of a Win32 hive.
#include <windows.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/consent_store.h"

namespace tovrane::platform::windows {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);

class Win32RegistryHive final : public consent::RegistryHive {
 public:
  explicit Win32RegistryHive(HKEY root) : root_(root) {}
  std::unique_ptr<consent::RegistryKey> open(std::string_view path) const override;

 private:
  HKEY root_;
};

}  // namespace tovrane::platform::windows
