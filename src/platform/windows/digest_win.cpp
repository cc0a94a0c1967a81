#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <stdexcept>

#include "platform/digest.hpp"

namespace vantrel::platform {

namespace {

struct Algorithm {
  BCRYPT_ALG_HANDLE handle = nullptr;
  ~Algorithm() {
    if (handle) BCryptCloseAlgorithmProvider(handle, 0);
  }
};

struct Hash {
  BCRYPT_HASH_HANDLE handle = nullptr;
  ~Hash() {
    if (handle) BCryptDestroyHash(handle);
  }
};

bool ok(NTSTATUS status) { return status >= 0; }

}  // namespace

namespace {

template <std::size_t N>
std::array<std::uint8_t, N> digest(std::string_view data, LPCWSTR algorithm, const char* failure) {
  std::array<std::uint8_t, N> out{};
  Algorithm alg;
  Hash hash;
  // BCryptHashData takes a ULONG length: feed larger inputs in pieces.
  bool good = ok(BCryptOpenAlgorithmProvider(&alg.handle, algorithm, nullptr, 0)) &&
              ok(BCryptCreateHash(alg.handle, &hash.handle, nullptr, 0, nullptr, 0, 0));
  for (std::size_t pos = 0; good && pos < data.size();) {
    const ULONG n = static_cast<ULONG>(std::min<std::size_t>(data.size() - pos, 1u << 30));
    good = ok(BCryptHashData(hash.handle, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data() + pos)), n, 0));
    pos += n;
  }
  if (!good || !ok(BCryptFinishHash(hash.handle, out.data(), static_cast<ULONG>(out.size()), 0)))
    throw std::runtime_error(failure);
  return out;
}

}  // namespace

std::array<std::uint8_t, 20> sha1(std::string_view data) {
  return digest<20>(data, BCRYPT_SHA1_ALGORITHM, "SHA-1 计算失败");
}

std::array<std::uint8_t, 32> sha256(std::string_view data) {
  return digest<32>(data, BCRYPT_SHA256_ALGORITHM, "SHA-256 计算失败");
}

}  // namespace vantrel::platform
