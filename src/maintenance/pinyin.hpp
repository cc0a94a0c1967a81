#pragma once
// Chinese to pinyin initials for the champion index. Readings come from libime's Simplified
// Chinese dictionary (words with their readings and log-probabilities), so that a character is
// read as it is read in the word it belongs to (牛头酋长: 酋长 qiu zhang, not chang); characters the
// dictionary lacks are read by ICU's Han-Latin transliterator.
// Builds without libime and ICU (Windows) read a pinyin table instead: the same dictionary and
// ICU's readings of every other Chinese character, written by a Linux build (export_pinyin_table)
// and kept beside the executable, so that both builds give the same readings.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vantrel::maintenance {

struct PinyinError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Where Debian's libime-data puts the dictionary.
inline constexpr const char* DEFAULT_PINYIN_DICTIONARY = "/usr/share/libime/sc.dict";

// One word's most probable reading: syllables in plain letters, no tones.
struct WordReading {
  std::vector<std::string> syllables;
  float cost = 0;  // log-probability; higher is more probable
};

// Words of the dictionary (UTF-8) -> their most probable reading.
class PinyinDictionary {
 public:
  // Adds a reading "pin'yin" of `word`; the more probable reading stays, the first one on a tie.
  void add(std::string_view word, std::string_view reading, float cost);
  const WordReading* find(std::string_view word) const;
  std::size_t size() const { return words_.size(); }
  std::size_t longest_word() const { return longest_; }  // in characters
  const std::unordered_map<std::string, WordReading>& words() const { return words_; }

  // Reads libime's binary dictionary. Throws PinyinError when it cannot (missing file, a build
  // without libime).
  static PinyinDictionary load_libime(const std::filesystem::path& path = DEFAULT_PINYIN_DICTIONARY);
  // Reads the text form "词 pin'yin cost" (one word a line), as libime writes it.
  static PinyinDictionary parse_text(std::string_view text);
  void add_line(std::string_view line);  // one line of that form; a malformed one is ignored

 private:
  std::unordered_map<std::string, WordReading> words_;
  std::size_t longest_ = 0;
};

// Reading of one character the dictionary lacks (ICU Han-Latin, lower case, no tones); absent
// when there is none. An empty reader: no fallback.
using CharacterReader = std::function<std::optional<std::string>(char32_t)>;
std::optional<std::string> icu_reading(char32_t character);

// The pinyin table file name, beside the executable of a build without libime.
inline constexpr const char* PINYIN_TABLE_FILE = "pinyin.table";

class PinyinConverter {
 public:
  explicit PinyinConverter(PinyinDictionary dictionary, CharacterReader fallback = &icu_reading);
  // libime's dictionary at its usual place and ICU; in a build without libime the pinyin table
  // beside the executable. Throws PinyinError.
  static PinyinConverter load_default();
  // Reads a pinyin table (export_pinyin_table). Throws PinyinError when it is missing or damaged.
  static PinyinConverter load_table(const std::filesystem::path& path);

  // One item per Chinese character (its reading chosen in the context of the dictionary word it
  // belongs to), and one item per run of Latin letters and digits. Other characters (the middle
  // dot and blanks of 奥瑞利安·索尔) give nothing. A character with no reading at all is passed
  // through as it is.
  std::vector<std::string> convert(std::string_view text) const;
  // The first letter of every item, lower case, run together: 暗夜猎手 -> ayls.
  std::string initials(std::string_view text) const;

 private:
  std::vector<std::string> convert_han_run(const std::u32string& run) const;

  PinyinDictionary dictionary_;
  CharacterReader fallback_;
};

bool is_han_character(char32_t cp);

// Every word of `dictionary` with its reading, and `fallback`'s reading of every Chinese character
// the dictionary lacks, zlib-compressed: what load_table reads.
std::string export_pinyin_table(const PinyinDictionary& dictionary, const CharacterReader& fallback);

}  // namespace vantrel::maintenance
