#pragma once
// Message digests from the system's own crypto library: OpenSSL's libcrypto on Linux, CNG (bcrypt)
// on Windows, so that the Windows build needs no OpenSSL of its own.
#include <array>
#include <cstdint>
#include <string_view>

namespace vantrel::platform {

// SHA-1 of `data`. Throws std::runtime_error when the library refuses.
std::array<std::uint8_t, 20> sha1(std::string_view data);
// SHA-256 of `data`. Throws std::runtime_error when the library refuses.
std::array<std::uint8_t, 32> sha256(std::string_view data);

}  // namespace vantrel::platform
