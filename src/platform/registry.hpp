#pragma once
// Read-only access to the system's registry (Windows). Linux has none: every read is absent.
#include <optional>
#include <string>

namespace vantrel::platform {

enum class RegistryHive { LocalMachine, CurrentUser };

// The text of `value` under `key` (a string value; an expandable one with its variables expanded),
// in UTF-8. Absent when the key cannot be opened, the value is missing or holds no text.
std::optional<std::string> read_registry_text(RegistryHive hive, const std::string& key, const std::string& value);

}  // namespace vantrel::platform
