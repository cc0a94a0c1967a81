#include <openssl/evp.h>

#include <stdexcept>

#include "platform/digest.hpp"

namespace vantrel::platform {

std::array<std::uint8_t, 20> sha1(std::string_view data) {
  std::array<std::uint8_t, 20> out{};
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &size, EVP_sha1(), nullptr) != 1 || size != out.size())
    throw std::runtime_error("SHA-1 计算失败");
  return out;
}

}  // namespace vantrel::platform
