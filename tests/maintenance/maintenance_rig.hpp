#pragma once
// A data directory, stand-in Data Dragon and CommunityDragon servers and a maintenance context
// pointed at them, with the pauses, progress lines and log lines recorded instead of happening.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json_io.hpp"
#include "fakes/static_server.hpp"
#include "maintenance/context.hpp"
#include "support/test_support.hpp"

namespace vantrel::test {

inline std::filesystem::path standin(const std::string& tree) { return fixture("standin") / tree; }

// CommunityDragon paths of the sources, as the builder asks for them.
inline const std::string LISTS_PATH = "/latest/plugins/rcp-be-lol-game-data/global/zh_cn/v1/augment-lists.json";
inline const std::string TABLE_PATH = "/latest/plugins/rcp-be-lol-game-data/global/zh_cn/v1/cherry-augments.json";
inline const std::string TABLE_EN_PATH = "/latest/plugins/rcp-be-lol-game-data/global/default/v1/cherry-augments.json";
inline const std::string MODE_DATA_PATH = "/latest/game/maps/modespecificdata/kiwi.bin.json";
inline const std::string STRINGS_PATH = "/latest/game/zh_cn/data/menu/en_us/lol.stringtable.json";

struct MaintenanceRig {
  TempDir home;
  fakes::StaticServer cdragon;
  fakes::StaticServer ddragon;
  std::vector<std::chrono::milliseconds> pauses;
  std::vector<std::string> progress;
  LogCapture log;
  maintenance::MaintenanceContext ctx;

  explicit MaintenanceRig(const std::filesystem::path& cdragon_root = {},
                          const std::filesystem::path& ddragon_root = standin("ddragon"))
      : cdragon(cdragon_root), ddragon(ddragon_root) {
    std::filesystem::create_directories(home / "data");
    ctx.base_dir = home.path();
    ctx.data_dir = home / "data";
    ctx.endpoints.cdragon = cdragon.base_url();
    ctx.endpoints.ddragon = ddragon.base_url();
    ctx.endpoints.repo.clear();
    ctx.sleep = [this](std::chrono::milliseconds d) { pauses.push_back(d); };
    ctx.progress = [this](std::string_view line) { progress.emplace_back(line); };
  }

  std::filesystem::path data(const std::string& name) const { return home / "data" / name; }
};

inline ojson parse(const std::string& text) { return parse_json_text(text); }

}  // namespace vantrel::test
