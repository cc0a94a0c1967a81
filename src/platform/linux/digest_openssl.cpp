#include <openssl/evp.h>

#include <stdexcept>

#include "platform/digest.hpp"

namespace vantrel::platform {

namespace {

template <std::size_t N>
std::array<std::uint8_t, N> digest(std::string_view data, const EVP_MD* md, const char* failure) {
  std::array<std::uint8_t, N> out{};
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &size, md, nullptr) != 1 || size != out.size())
    throw std::runtime_error(failure);
  return out;
}

}  // namespace

std::array<std::uint8_t, 20> sha1(std::string_view data) { return digest<20>(data, EVP_sha1(), "SHA-1 计算失败"); }

std::array<std::uint8_t, 32> sha256(std::string_view data) { return digest<32>(data, EVP_sha256(), "SHA-256 计算失败"); }

}  // namespace vantrel::platform
