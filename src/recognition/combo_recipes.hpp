#pragma once
// Combo recipe hints from the hand-edited combo_recipes.json: play routes whose core or linked
// augments are on offer, and augments with a random outcome. The file is re-read whenever its
// modification time changes; a missing or broken file gives no hints.
#include <cstdint>
#include <filesystem>
#include <functional>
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

// A hand-written recipe file is a few kilobytes; a larger one is refused like a broken one.
inline constexpr std::uintmax_t MAX_RECIPES_BYTES = 1u << 20;
// A hint is a line or two on the overlay: longer texts are cut, on a code point, ending in "…".
inline constexpr std::size_t MAX_HINT_CHARS = 200;

// A random source that analyses running at once may share: every draw takes its lock.
class RouteRandom {
 public:
  // Draws from `source` when given (tests pass a seeded one), else from its own seeded generator.
  explicit RouteRandom(std::mt19937* source = nullptr);
  RouteRandom(const RouteRandom&) = delete;
  RouteRandom& operator=(const RouteRandom&) = delete;
  // Uniform in [0, n); n > 0.
  std::size_t below(std::size_t n);

 private:
  std::mutex mutex_;
  std::mt19937 own_;
  std::mt19937* source_;
};

class ComboRecipes {
 public:
  explicit ComboRecipes(std::filesystem::path file) : file_(std::move(file)) {}

  // The shared instance for a recipe file (one cache per file for the whole process).
  static ComboRecipes& for_file(const std::filesystem::path& file);

  // Throws std::runtime_error when the content has an unexpected shape.
  std::vector<RouteMatch> match_routes(const std::set<std::string>& api_names);
  std::string format_route_hint(const RouteMatch& match) const;
  // With `rng` the caller owns it and keeps it to one thread; without, a process-wide locked source.
  std::optional<ojson> pick_route_hint(const std::set<std::string>& api_names, std::mt19937* rng = nullptr);
  std::optional<ojson> pick_route_hint(const std::set<std::string>& api_names, RouteRandom& random);
  std::optional<ojson> detect_gamble(const std::set<std::string>& api_names);
  OfferHints analyze_offers(const std::set<std::string>& api_names, std::mt19937* rng = nullptr);
  OfferHints analyze_offers(const std::set<std::string>& api_names, RouteRandom& random);

  const std::filesystem::path& file() const { return file_; }

 private:
  ojson load();
  std::optional<ojson> pick_with(const std::set<std::string>& api_names,
                                 const std::function<std::size_t(std::size_t)>& below);

  std::filesystem::path file_;
  std::mutex mutex_;
  std::filesystem::file_time_type cached_time_{};
  std::uintmax_t cached_size_ = 0;
  ojson cached_ = ojson::object();
};

}  // namespace vantrel
