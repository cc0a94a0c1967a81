#pragma once
// Rune pages: a recommendation per champion from data/aram_runes.json (champion page, then role
// page, then the file's default, then a page built in), formatted for the overlay and the main
// window, and written into the client as the current page on request.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "client/lcu_connector.hpp"
#include "core/datafiles.hpp"
#include "core/json_io.hpp"

namespace vantrel {

using RunePage = ojson;

// Pages this program writes are named "{PAGE_PREFIX}-…"; it recognises its own pages by that.
inline constexpr const char* PAGE_PREFIX = "Vantrel";
// Six runes and three stat shards.
inline constexpr std::size_t PERK_ID_COUNT = 9;
std::string own_page_prefix();
bool is_own_page_name(std::string_view name);
// The page used when the rune file gives no default.
const RunePage& builtin_rune_page();

class RuneService {
 public:
  // `rune_file` defaults to ARAM_RUNES_FILE; the champion map is read from the same folder.
  // The service shares the connector: an apply keeps the one it started with until it ends, even
  // when set_lcu hands over another meanwhile and nothing else holds the old one.
  explicit RuneService(std::shared_ptr<LCUConnector> lcu = nullptr,
                       std::optional<std::filesystem::path> rune_file = std::nullopt,
                       std::optional<std::filesystem::path> champions_file = std::nullopt);

  void set_lcu(std::shared_ptr<LCUConnector> lcu);
  void reload();

  // (page, source text); the page is a copy.
  std::pair<RunePage, std::string> recommend(const std::string& hero) const;
  // The role whose hint list matches the hero, or absent.
  std::optional<std::string> guess_role(const std::string& hero) const;

  static std::string format_strip_line(const RunePage& page);
  static std::string format_summary(const RunePage& page, const std::string& source = "");

  // Writes the page into the client and makes it current: over a page this program wrote before,
  // else as a new page when there is room, else over the current page when it may be edited; never
  // deleting a page. (success, message)
  std::pair<bool, std::string> apply(const RunePage& page);

  const ojson& data() const { return data_; }

 private:
  mutable std::mutex mutex_;  // guards lcu_ and the loaded files against set_lcu/reload
  std::mutex apply_mutex_;
  std::shared_ptr<LCUConnector> lcu_;
  std::filesystem::path rune_file_;
  std::filesystem::path champions_file_;
  ojson data_ = ojson::object();
  NameMap champions_;
};

}  // namespace vantrel
