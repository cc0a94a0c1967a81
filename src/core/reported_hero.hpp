#pragma once
// The champion that the League client names, as this program calls it.
#include <optional>
#include <string>

#include "core/data_manager.hpp"
#include "core/text.hpp"

namespace vantrel {

// A name the client reports is the champion, with statistics or without: it is never replaced by
// a look-alike from the statistics (that would be another champion; fuzzy matching is for what a
// player types). Only another spelling that the index knows exactly (an English key) is turned
// into the statistics' name. Empty: absent.
inline std::optional<std::string> reported_hero(const DataManager& dm, const std::string& name) {
  std::string hero = trim(name);
  if (hero.empty()) return std::nullopt;
  if (dm.hero_data.empty() || dm.has_stats(hero)) return hero;
  const auto [matches, exact] = dm.search_hero(hero);
  if (exact && matches.size() == 1 && dm.has_stats(matches.front())) return matches.front();
  return hero;
}

}  // namespace vantrel
