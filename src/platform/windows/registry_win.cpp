#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>

#include "platform/registry.hpp"
#include "platform/windows/wide.hpp"

namespace vantrel::platform {

std::optional<std::string> read_registry_text(RegistryHive hive, const std::string& key, const std::string& value) {
  HKEY root = hive == RegistryHive::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  HKEY handle = nullptr;
  if (RegOpenKeyExW(root, widen(key).c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return std::nullopt;
  const std::wstring name = widen(value);
  std::optional<std::string> result;
  // The value may change size between the two calls; try again a few times.
  for (int attempt = 0; attempt < 3 && !result; ++attempt) {
    DWORD bytes = 0;
    // String types only, with the ending NUL guaranteed. RRF_RT_REG_SZ alone also takes a
    // REG_EXPAND_SZ and expands it; naming RRF_RT_REG_EXPAND_SZ without RRF_NOEXPAND makes every
    // call fail with ERROR_INVALID_PARAMETER.
    const DWORD flags = RRF_RT_REG_SZ;
    if (RegGetValueW(handle, nullptr, name.c_str(), flags, nullptr, nullptr, &bytes) != ERROR_SUCCESS) break;
    std::wstring buf(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
    const LSTATUS rc = RegGetValueW(handle, nullptr, name.c_str(), flags, nullptr, buf.data(), &bytes);
    if (rc == ERROR_MORE_DATA) continue;
    if (rc != ERROR_SUCCESS) break;
    buf.resize(wcsnlen(buf.c_str(), buf.size()));
    result = narrow(buf);
  }
  RegCloseKey(handle);
  return result;
}

}  // namespace vantrel::platform
