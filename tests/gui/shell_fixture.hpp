#pragma once
// What the desktop shell's tests share: a data folder of their own and the stand-in client (a match
// in progress with 探险家) with an analyzer whose OCR reads nothing.
#include <filesystem>
#include <memory>
#include <string>

#include "client/lcu_connector.hpp"
#include "core/data_manager.hpp"
#include "fakes/client_fixtures.hpp"
#include "fakes/fake_server.hpp"
#include "fakes/perks_stand_in.hpp"
#include "recognition/game_analyzer.hpp"
#include "recognition/scripted.hpp"
#include "support/test_support.hpp"

namespace vantrel::test {

// The shipped champion map, pinyin index and rune file, and statistics for three champions.
inline void write_shell_data(const std::filesystem::path& base, bool with_stats = true) {
  const std::filesystem::path shipped = std::filesystem::path(VANTREL_SOURCE_DIR) / "data";
  std::filesystem::create_directories(base / "data");
  for (const char* f : {"champions.json", "pinyin_map.json", "aram_runes.json", "champion_titles.json"})
    std::filesystem::copy_file(shipped / f, base / "data" / f, std::filesystem::copy_options::overwrite_existing);
  if (!with_stats) return;
  write_file(base / "data/hero_augments.csv",
             "\xEF\xBB\xBF中文名,英文名,等级,总排名,等级内序号,海克斯名称\r\n"
             "探险家,Ezreal,棱彩,1,1,术士果汁盒\r\n"
             "探险家,Ezreal,白银,3,1,大力士\r\n"
             "九尾妖狐,Ahri,黄金,2,1,海克斯核心\r\n"
             "齐天大圣,MonkeyKing,黄金,4,1,大力士\r\n");
}

// The League client and the running match, found through a lockfile.
struct StandInClient {
  TempDir install;
  fakes::FakeServer lcu{std::string("stand-in-pw")};
  fakes::FakeServer live;

  fakes::PerksStandIn perks{lcu};  // the player's rune pages

  StandInClient() {
    write_file(install / "lockfile", "LeagueClient:4242:" + std::to_string(lcu.port()) + ":stand-in-pw:https");
    fakes::serve_client_basics(lcu);
    fakes::serve_phase(lcu, "InProgress");
    fakes::serve_live_match(live, 3, false);
  }

  LCUOptions options() const {
    LCUOptions o;
    o.install_paths = {install.path()};
    o.live_client_url = live.base_url();
    o.scan_processes = false;
    return o;
  }
};

// An analyzer on the scripted screen whose OCR reads nothing.
inline std::unique_ptr<GameAnalyzer> silent_analyzer(std::shared_ptr<const DataManager> dm) {
  GameAnalyzer::Deps deps;
  deps.ocr = std::make_shared<ScriptedOcr>();
  deps.screen = std::make_shared<ScriptedScreen>();
  return std::make_unique<GameAnalyzer>(dm, std::move(deps));
}

}  // namespace vantrel::test
