#pragma once
// A zip archive in the layout of the driver download service's packages, made in the test.
#include <cstdint>
#include <string>
#include <zlib.h>

namespace vantrel::testing_support {

// A zip archive with one member, stored or deflated, as the download service packs drivers.
inline std::string make_zip(const std::string& name, const std::string& body, bool compress) {
  std::string packed = body;
  if (compress) {
    z_stream zs{};
    deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    packed.assign(deflateBound(&zs, body.size()), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    zs.avail_in = static_cast<uInt>(body.size());
    zs.next_out = reinterpret_cast<Bytef*>(packed.data());
    zs.avail_out = static_cast<uInt>(packed.size());
    deflate(&zs, Z_FINISH);
    packed.resize(zs.total_out);
    deflateEnd(&zs);
  }
  const auto crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
  auto u16 = [](std::string& s, unsigned v) { s += char(v & 0xff); s += char((v >> 8) & 0xff); };
  auto u32 = [&](std::string& s, std::uint32_t v) { u16(s, v & 0xffff); u16(s, v >> 16); };
  const unsigned method = compress ? 8 : 0;
  std::string zip;
  u32(zip, 0x04034b50); u16(zip, 20); u16(zip, 0); u16(zip, method); u16(zip, 0); u16(zip, 0);
  u32(zip, crc); u32(zip, static_cast<std::uint32_t>(packed.size())); u32(zip, static_cast<std::uint32_t>(body.size()));
  u16(zip, static_cast<unsigned>(name.size())); u16(zip, 0);
  zip += name + packed;
  const auto central = static_cast<std::uint32_t>(zip.size());
  u32(zip, 0x02014b50); u16(zip, 20); u16(zip, 20); u16(zip, 0); u16(zip, method); u16(zip, 0); u16(zip, 0);
  u32(zip, crc); u32(zip, static_cast<std::uint32_t>(packed.size())); u32(zip, static_cast<std::uint32_t>(body.size()));
  u16(zip, static_cast<unsigned>(name.size())); u16(zip, 0); u16(zip, 0); u16(zip, 0); u16(zip, 0); u32(zip, 0); u32(zip, 0);
  zip += name;
  const auto central_size = static_cast<std::uint32_t>(zip.size()) - central;
  u32(zip, 0x06054b50); u16(zip, 0); u16(zip, 0); u16(zip, 1); u16(zip, 1); u32(zip, central_size); u32(zip, central); u16(zip, 0);
  return zip;
}


}  // namespace vantrel::testing_support
