#include "platform/registry.hpp"

namespace vantrel::platform {

// No registry here. (A program under Wine keeps one in the prefix's .reg files, but what it knows
// of an install is found as quickly by looking at the install folders.)
std::optional<std::string> read_registry_text(RegistryHive, const std::string&, const std::string&) {
  return std::nullopt;
}

}  // namespace vantrel::platform
