#include "maintenance/pinyin.hpp"

#include <algorithm>
#include <cctype>
#include <limits>
#include <map>
#include <sstream>

#include <fmt/format.h>
#include <zlib.h>

#include "core/json_io.hpp"
#include "core/text.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"

#if defined(VANTREL_HAVE_LIBIME)
#include <libime/pinyin/pinyindictionary.h>
#endif
#if defined(VANTREL_HAVE_ICU)
#include <unicode/translit.h>
#include <unicode/unistr.h>
#include <mutex>
#endif

namespace vantrel::maintenance {

namespace {

std::vector<std::string> split_reading(std::string_view reading) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= reading.size()) {
    const auto end = reading.find('\'', start);
    const auto piece = reading.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!piece.empty()) out.emplace_back(piece);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

bool is_ascii_alnum(char32_t cp) {
  return (cp >= U'a' && cp <= U'z') || (cp >= U'A' && cp <= U'Z') || (cp >= U'0' && cp <= U'9');
}

}  // namespace

bool is_han_character(char32_t cp) {
  return (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0xF900 && cp <= 0xFAFF) ||
         (cp >= 0x20000 && cp <= 0x3134F) || cp == 0x3007;  // 〇
}

void PinyinDictionary::add(std::string_view word, std::string_view reading, float cost) {
  const std::u32string chars = utf8_to_u32(word);
  std::vector<std::string> syllables = split_reading(reading);
  // A reading that does not give one syllable per character cannot be lined up with the word.
  if (chars.empty() || syllables.size() != chars.size()) return;
  auto [it, inserted] = words_.try_emplace(std::string(word));
  if (inserted || cost > it->second.cost) it->second = WordReading{std::move(syllables), cost};
  if (chars.size() > longest_) longest_ = chars.size();
}

const WordReading* PinyinDictionary::find(std::string_view word) const {
  const auto it = words_.find(std::string(word));
  return it == words_.end() ? nullptr : &it->second;
}

PinyinDictionary PinyinDictionary::parse_text(std::string_view text) {
  PinyinDictionary dict;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    dict.add_line(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return dict;
}

void PinyinDictionary::add_line(std::string_view line) {
  const auto a = line.find(' ');
  if (a == std::string_view::npos) return;
  const auto b = line.find(' ', a + 1);
  const std::string_view word = line.substr(0, a);
  const std::string_view reading = line.substr(a + 1, b == std::string_view::npos ? std::string_view::npos : b - a - 1);
  float cost = 0;
  if (b != std::string_view::npos) {
    try {
      cost = std::stof(std::string(line.substr(b + 1)));
    } catch (const std::exception&) {
      return;
    }
  }
  add(word, reading, cost);
}

PinyinDictionary PinyinDictionary::load_libime(const std::filesystem::path& path) {
#if defined(VANTREL_HAVE_LIBIME)
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec))
    throw PinyinError("找不到拼音词典 " + path.string() + "（Debian 软件包 libime-data）");
  std::ostringstream text;
  try {
    libime::PinyinDictionary dict;
    dict.load(libime::PinyinDictionary::SystemDict, path.string().c_str(), libime::PinyinDictFormat::Binary);
    dict.save(libime::PinyinDictionary::SystemDict, text, libime::PinyinDictFormat::Text);
  } catch (const std::exception& e) {
    throw PinyinError("拼音词典 " + path.string() + " 无法读取: " + e.what());
  }
  PinyinDictionary out = parse_text(text.str());
  if (out.size() == 0) throw PinyinError("拼音词典 " + path.string() + " 是空的");
  return out;
#else
  throw PinyinError("此版本未带拼音词典支持（构建时缺少 libime）");
#endif
}

std::optional<std::string> icu_reading(char32_t character) {
#if defined(VANTREL_HAVE_ICU)
  static std::mutex mutex;
  static std::unique_ptr<icu::Transliterator> translit;
  static bool tried = false;
  std::lock_guard lock(mutex);
  if (!tried) {
    tried = true;
    UErrorCode status = U_ZERO_ERROR;
    translit.reset(icu::Transliterator::createInstance("Han-Latin; Latin-ASCII; Lower", UTRANS_FORWARD, status));
    if (U_FAILURE(status)) translit.reset();
  }
  if (!translit) return std::nullopt;
  icu::UnicodeString s(static_cast<UChar32>(character));
  translit->transliterate(s);
  std::string out;
  s.toUTF8String(out);
  std::string letters;
  for (char c : out)
    if (c >= 'a' && c <= 'z') letters.push_back(c);
  // Nothing Latin came out: ICU has no reading for it either.
  if (letters.empty()) return std::nullopt;
  return letters;
#else
  (void)character;
  return std::nullopt;
#endif
}

PinyinConverter::PinyinConverter(PinyinDictionary dictionary, CharacterReader fallback)
    : dictionary_(std::move(dictionary)), fallback_(fallback) {}

PinyinConverter PinyinConverter::load_default() {
#if defined(VANTREL_HAVE_LIBIME)
  return PinyinConverter(PinyinDictionary::load_libime());
#else
  return load_table(platform::executable_path().parent_path() / PINYIN_TABLE_FILE);
#endif
}

namespace {

constexpr std::string_view TABLE_HEADER = "# vantrel pinyin table 1\n";
constexpr std::uintmax_t TABLE_MAX_BYTES = 64u << 20;

// Ranges is_han_character accepts, for the fallback part of the table.
constexpr std::pair<char32_t, char32_t> HAN_RANGES[] = {
    {0x3007, 0x3007}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xF900, 0xFAFF}, {0x20000, 0x3134F}};

std::string inflate_all(const std::string& packed) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) throw PinyinError("zlib 初始化失败");
  std::string out;
  char buffer[1 << 16];
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  zs.avail_in = static_cast<uInt>(packed.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buffer);
    zs.avail_out = sizeof buffer;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - zs.avail_out);
    if (out.size() > TABLE_MAX_BYTES) rc = Z_DATA_ERROR;
  }
  inflateEnd(&zs);
  if (rc != Z_STREAM_END) throw PinyinError("损坏");
  return out;
}

}  // namespace

std::string export_pinyin_table(const PinyinDictionary& dictionary, const CharacterReader& fallback) {
  // Sorted, so that the same dictionary always gives the same file; costs with 9 digits, so that
  // they read back as the same floats and ties break the same way.
  std::map<std::string, const WordReading*> sorted;
  for (const auto& [word, reading] : dictionary.words()) sorted.emplace(word, &reading);
  std::string text(TABLE_HEADER);
  for (const auto& [word, reading] : sorted) {
    std::string joined;
    for (const auto& s : reading->syllables) joined += (joined.empty() ? "" : "'") + s;
    text += fmt::format("W {} {} {:.9g}\n", word, joined, reading->cost);
  }
  if (fallback) {
    for (const auto& [first, last] : HAN_RANGES) {
      for (char32_t c = first; c <= last; ++c) {
        const std::string ch = u32_to_utf8(std::u32string(1, c));
        if (dictionary.find(ch)) continue;
        if (const auto reading = fallback(c)) text += fmt::format("C {} {}\n", ch, *reading);
      }
    }
  }
  uLongf size = compressBound(static_cast<uLong>(text.size()));
  std::string packed(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
                static_cast<uLong>(text.size()), 9) != Z_OK)
    throw PinyinError("拼音表压缩失败");
  packed.resize(size);
  return packed;
}

PinyinConverter PinyinConverter::load_table(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) throw PinyinError("找不到拼音表 " + platform::path_utf8(path));
  std::string text;
  try {
    text = inflate_all(read_file_bytes(path, TABLE_MAX_BYTES));
  } catch (const std::exception& e) {
    throw PinyinError("拼音表 " + platform::path_utf8(path) + " 无法读取: " + e.what());
  }
  if (text.compare(0, TABLE_HEADER.size(), TABLE_HEADER) != 0)
    throw PinyinError("拼音表 " + platform::path_utf8(path) + " 格式不对");
  PinyinDictionary dict;
  auto chars = std::make_shared<std::unordered_map<char32_t, std::string>>();
  std::size_t pos = TABLE_HEADER.size();
  while (pos < text.size()) {
    auto end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + pos, end - pos);
    pos = end + 1;
    if (line.size() < 2 || line[1] != ' ') continue;
    if (line[0] == 'W') {
      dict.add_line(line.substr(2));
    } else if (line[0] == 'C') {
      const auto sp = line.find(' ', 2);
      if (sp == std::string_view::npos) continue;
      const std::u32string c = utf8_to_u32(line.substr(2, sp - 2));
      if (c.size() == 1) chars->emplace(c[0], std::string(line.substr(sp + 1)));
    }
  }
  if (dict.size() == 0) throw PinyinError("拼音表 " + platform::path_utf8(path) + " 是空的");
  return PinyinConverter(std::move(dict), [chars](char32_t c) -> std::optional<std::string> {
    const auto it = chars->find(c);
    if (it == chars->end()) return std::nullopt;
    return it->second;
  });
}

// Splits a run of Chinese characters into dictionary words: the fewest words, and among those the
// most probable (largest summed log-probability). A character the dictionary lacks stands alone.
std::vector<std::string> PinyinConverter::convert_han_run(const std::u32string& run) const {
  const std::size_t n = run.size();
  constexpr float UNKNOWN_COST = -100.0f;
  struct Best {
    std::size_t words = std::numeric_limits<std::size_t>::max();
    float cost = 0;
    std::size_t from = 0;
    const WordReading* reading = nullptr;
  };
  std::vector<Best> best(n + 1);
  best[0].words = 0;
  const std::size_t longest = std::max<std::size_t>(1, dictionary_.longest_word());
  for (std::size_t end = 1; end <= n; ++end) {
    for (std::size_t len = 1; len <= std::min(longest, end); ++len) {
      const std::size_t from = end - len;
      if (best[from].words == std::numeric_limits<std::size_t>::max()) continue;
      const WordReading* reading = dictionary_.find(u32_to_utf8(run.substr(from, len)));
      if (!reading && len > 1) continue;
      const std::size_t words = best[from].words + 1;
      const float cost = best[from].cost + (reading ? reading->cost : UNKNOWN_COST);
      if (words < best[end].words || (words == best[end].words && cost > best[end].cost))
        best[end] = Best{words, cost, from, reading};
    }
  }
  std::vector<std::vector<std::string>> pieces;
  for (std::size_t end = n; end > 0; end = best[end].from) {
    const Best& b = best[end];
    if (b.reading) {
      pieces.push_back(b.reading->syllables);
    } else {
      const char32_t c = run[b.from];
      const auto reading = fallback_ ? fallback_(c) : std::nullopt;
      pieces.push_back({reading ? *reading : u32_to_utf8(std::u32string(1, c))});
    }
  }
  std::vector<std::string> out;
  for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) out.insert(out.end(), it->begin(), it->end());
  return out;
}

std::vector<std::string> PinyinConverter::convert(std::string_view text) const {
  const std::u32string chars = utf8_to_u32(text);
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < chars.size()) {
    std::size_t j = i;
    if (is_han_character(chars[i])) {
      while (j < chars.size() && is_han_character(chars[j])) ++j;
      const auto items = convert_han_run(chars.substr(i, j - i));
      out.insert(out.end(), items.begin(), items.end());
    } else if (is_ascii_alnum(chars[i])) {
      while (j < chars.size() && is_ascii_alnum(chars[j])) ++j;
      out.push_back(u32_to_utf8(chars.substr(i, j - i)));
    } else {
      j = i + 1;  // punctuation and blanks carry no letter
    }
    i = j;
  }
  return out;
}

std::string PinyinConverter::initials(std::string_view text) const {
  std::string out;
  for (const auto& item : convert(text)) {
    if (item.empty()) continue;
    const unsigned char c = static_cast<unsigned char>(item[0]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(std::tolower(c)));
    } else {
      // A character passed through (no reading anywhere) keeps its whole first code point.
      const std::u32string cps = utf8_to_u32(item);
      out += u32_to_utf8(cps.substr(0, 1));
    }
  }
  return out;
}

}  // namespace vantrel::maintenance
