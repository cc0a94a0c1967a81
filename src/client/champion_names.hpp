#pragma once
// Champion names: the Chinese name of a champion from whatever the client, the game or the user
// calls it (numeric id, English key, Chinese name, other spellings).
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/datafiles.hpp"
#include "core/json_io.hpp"

namespace vantrel {

class ChampionNames {
 public:
  ChampionNames() = default;
  // Loads champions.json (see load); a missing or damaged file leaves the maps empty or partial.
  explicit ChampionNames(const std::filesystem::path& champions_file);
  ChampionNames(const ChampionNames&) = delete;
  ChampionNames& operator=(const ChampionNames&) = delete;

  // Fills the three name maps from the file and the alias table and logs how many were loaded.
  void load(const std::filesystem::path& champions_file);

  // Exact resolution: the stripped name as it is, the lower-cased key, the normalised key, aliases.
  std::optional<std::string> resolve(std::string_view raw_name) const;
  // The best WRatio match among the ASCII keys of en_to_cn, when it scores at least `threshold`.
  std::optional<std::string> fuzzy(std::string_view raw_name, double threshold = 70) const;
  // A name the game reports: a Chinese name as it is, else exact, else fuzzy resolution.
  std::optional<std::string> resolve_reported(std::string_view name, double threshold = 70) const;

  // The Chinese name of a record of the client's champion summary, from its "alias" and "name".
  std::optional<std::string> name_of_summary_record(const std::string& alias, const std::string& name) const;
  // Adds every usable record of the client's champion summary (a JSON list) to the id map; ids
  // already known are overwritten one by one, none is removed. Stops at the first record that is
  // not an object.
  void add_ids_from_summary(const ojson& summary);
  std::optional<std::string> by_id(int id) const;
  std::size_t id_count() const;

  NameMap cn_to_en;                                       // Chinese name -> English id, file order
  std::unordered_map<std::string, std::string> en_to_cn;  // English id (lower-cased, normalised), aliases
  std::unordered_map<std::string, std::string> norm_to_cn;

 private:
  void index_fuzzy_keys();

  mutable std::shared_mutex id_mutex_;
  std::map<int, std::string> id_to_cn_;
  std::vector<std::u32string> fuzzy_choices_;
  std::vector<std::string> fuzzy_keys_;
};

}  // namespace vantrel
