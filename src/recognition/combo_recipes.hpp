#pragma once
// Combo recipe hints from the hand-edited combo_recipes.json: play routes whose core or linked
// augments are on offer, and augments with a random outcome. The file is re-read whenever its
// modification time changes; a missing or broken file gives no hints.
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/json_io.hpp"

namespace vantrel {

struct RouteMatch {
  ojson route;
  std::string level;  // "core" or "linked"
  std::vector<std::string> hits;  // ascending
};

struct OfferHints {
  std::optional<ojson> gamble;
  std::optional<ojson> route;
};

class ComboRecipes {
 public:
  explicit ComboRecipes(std::filesystem::path file) : file_(std::move(file)) {}

  // The shared instance for a recipe file (one cache per file for the whole process).
  static ComboRecipes& for_file(const std::filesystem::path& file);

  // Throws std::runtime_error when the content has an unexpected shape.
  std::vector<RouteMatch> match_routes(const std::set<std::string>& api_names);
  std::string format_route_hint(const RouteMatch& match) const;
  std::optional<ojson> pick_route_hint(const std::set<std::string>& api_names, std::mt19937* rng = nullptr);
  std::optional<ojson> detect_gamble(const std::set<std::string>& api_names);
  OfferHints analyze_offers(const std::set<std::string>& api_names, std::mt19937* rng = nullptr);

  const std::filesystem::path& file() const { return file_; }

 private:
  ojson load();

  std::filesystem::path file_;
  std::mutex mutex_;
  std::filesystem::file_time_type cached_time_{};
  ojson cached_ = ojson::object();
};

}  // namespace vantrel
