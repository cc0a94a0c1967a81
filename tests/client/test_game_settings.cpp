#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "client/connector_fixture.hpp"
#include "client/game_settings.hpp"
#include "fakes/game_settings_stand_in.hpp"

using namespace vantrel;
using fakes::Reply;
namespace fs = std::filesystem;

namespace {

std::string said(const SwitchOutcome& out) {
  std::string all;
  for (const auto& l : out.lines) all += l + "\n";
  return all;
}

// Runs `f` on a thread of its own, as the program's workers do: the thread's HTTP handle and its
// kept connection end with it, so the stand-in stops at once instead of waiting for that
// connection's idle time-out.
template <typename F>
auto apart(F f) -> decltype(f()) {
  std::optional<decltype(f())> out;
  std::thread([&] { out = f(); }).join();
  return std::move(*out);
}

std::string game_cfg_fixture() { return test::read_file(test::fixture("game/game-fullscreen-crlf.cfg")); }

// The text with `from` replaced by `to` once: what a one-value change must give.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(GameCfg, ReadsAndRewritesOnlyTheWindowMode) {
  const std::string game = game_cfg_fixture();
  struct Case {
    const char* name;
    std::string text;
    std::optional<long long> mode;  // as read
    std::string borderless;         // the text after setting 2
  };
  const Case cases[] = {
      {"the game's own file: CRLF, other sections kept byte for byte", game, 0,
       replaced(game, "WindowMode=0\r\n", "WindowMode=2\r\n")},
      {"LF and blanks around the key", "[General]\nWidth=1280\n WindowMode = 1\n[HUD]\nGlobalScale=0.5\n", 1,
       "[General]\nWidth=1280\n WindowMode =2\n[HUD]\nGlobalScale=0.5\n"},
      {"a byte-order mark before the section", "\xEF\xBB\xBF[General]\r\nWindowMode=0\r\n", 0,
       "\xEF\xBB\xBF[General]\r\nWindowMode=2\r\n"},
      {"the key in another section is not the game's mode", "[Replay]\r\nWindowMode=0\r\n[General]\r\nWidth=800\r\n",
       std::nullopt, "[Replay]\r\nWindowMode=0\r\n[General]\r\nWindowMode=2\r\nWidth=800\r\n"},
      {"no General section: appended with the file's line ending", "[HUD]\r\nFlipMiniMap=1", std::nullopt,
       "[HUD]\r\nFlipMiniMap=1\r\n[General]\r\nWindowMode=2\r\n"},
      {"a value that is no number", "[General]\nWindowMode=full\n", std::nullopt, "[General]\nWindowMode=2\n"},
      {"empty file", "", std::nullopt, "[General]\r\nWindowMode=2\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(game_cfg_window_mode(c.text), c.mode) << c.name;
    const std::string after = game_cfg_with_window_mode(c.text, 2);
    EXPECT_EQ(after, c.borderless) << c.name;
    EXPECT_EQ(game_cfg_window_mode(after), 2) << c.name;
  }
}

// The two layouts players have, with Chinese folder names and blanks: the client's folder (where
// the lockfile is) holds Config/game.cfg, or the Chinese client's LeagueClient/ sits beside Game/.
TEST(GameCfg, FoundBesideTheClientInBothLayouts) {
  test::TempDir root;
  const fs::path global = root / "Riot Games/League of Legends";
  const fs::path chinese = root / "腾讯游戏/英雄联盟 正式服";
  test::write_file(global / "Config/game.cfg", game_cfg_fixture());
  test::write_file(chinese / "Game/Config/game.cfg", game_cfg_fixture());
  fs::create_directories(chinese / "LeagueClient");
  EXPECT_EQ(find_game_cfg(global), global / "Config/game.cfg");
  EXPECT_EQ(find_game_cfg(chinese / "LeagueClient"), chinese / "Game/Config/game.cfg");
  EXPECT_EQ(find_game_cfg(chinese), std::nullopt);  // the install root itself holds no Config/
  // Both present: the client's own folder first.
  test::write_file(chinese / "LeagueClient/Config/game.cfg", "[General]\r\nWindowMode=1\r\n");
  EXPECT_EQ(find_game_cfg(chinese / "LeagueClient"), chinese / "LeagueClient/Config/game.cfg");
}

TEST(WindowModeMonitor, TellsFullscreenOnceAndEveryChangeAfter) {
  using M = WindowMode;
  struct Step {
    std::optional<M> reading;
    bool change;
    const char* line_has;  // empty: nothing told
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"fullscreen from the start, then switched",
       {{M::Fullscreen, true, "全屏"}, {M::Fullscreen, false, ""}, {std::nullopt, false, ""}, {M::Fullscreen, false, ""},
        {M::Borderless, true, "无边框"}, {M::Borderless, false, ""}, {M::Fullscreen, true, "全屏"}}},
      {"borderless from the start: nothing to tell", {{M::Borderless, true, ""}, {M::Borderless, false, ""}}},
      {"unknown first, fullscreen later", {{std::nullopt, false, ""}, {M::Fullscreen, true, "无边框"}}},
      {"windowed to fullscreen", {{M::Windowed, true, ""}, {M::Fullscreen, true, "全屏"}}},
  };
  for (const auto& c : cases) {
    WindowModeMonitor monitor;
    int i = 0;
    for (const auto& s : c.steps) {
      const auto change = monitor.observe(s.reading);
      SCOPED_TRACE(std::string(c.name) + " step " + std::to_string(i++));
      ASSERT_EQ(change.has_value(), s.change);
      if (!change) continue;
      EXPECT_EQ(change->mode, *s.reading);
      if (std::string(s.line_has).empty()) {
        EXPECT_FALSE(change->line) << *change->line;
      } else {
        ASSERT_TRUE(change->line);
        EXPECT_NE(change->line->find(s.line_has), std::string::npos) << *change->line;
      }
    }
  }
}

// A client in one of the two layouts, its lockfile in the client's folder, served by a stand-in.
struct GameRig {
  fakes::FakeServer lcu{std::string(test::LCU_PASSWORD)};
  fakes::FakeServer live;
  test::TempDir root;
  fs::path client;  // the lockfile's folder
  fs::path cfg;     // the game's settings file
  test::LogCapture log;
  std::unique_ptr<LCUConnector> connector;

  explicit GameRig(bool chinese_layout) {
    const fs::path install = root / (chinese_layout ? "WeGameApps/英雄联盟 国服" : "Riot Games/League of Legends");
    client = chinese_layout ? install / "LeagueClient" : install;
    cfg = chinese_layout ? install / "Game/Config/game.cfg" : install / "Config/game.cfg";
    fs::create_directories(client);
    test::write_lockfile(client, lcu.port(), test::LCU_PASSWORD);
    fakes::serve_client_basics(lcu);
    fakes::serve_phase(lcu, "Lobby");
    LCUOptions options;
    options.install_paths = {install};  // the Chinese client's LeagueClient/ is looked into too
    options.live_client_url = live.base_url();
    options.scan_processes = false;
    options.event_stream = false;
    connector = std::make_unique<LCUConnector>(test::shipped_champions(), options);
  }
  std::size_t patches() const { return lcu.count("PATCH", ENDPOINT_GAME_SETTINGS); }
};

TEST(WindowModeReading, ClientFirstThenGameCfgThenUnknown) {
  for (const bool chinese : {false, true}) {
    SCOPED_TRACE(chinese ? "Chinese layout" : "global layout");
    {
      GameRig rig(chinese);
      test::write_file(rig.cfg, "[General]\r\nWindowMode=1\r\n");
      fakes::GameSettingsStandIn settings(rig.lcu, 0);
      ASSERT_TRUE(apart([&] { return rig.connector->connect(); }));
      EXPECT_EQ(rig.connector->install_folder(), rig.client);
      const auto r = apart([&] { return read_window_mode(*rig.connector); });
      EXPECT_EQ(r.mode, WindowMode::Fullscreen);
      EXPECT_EQ(r.source, "client");
      EXPECT_EQ(r.game_cfg, rig.cfg);
    }
    {
      // The client does not serve them (404 as from the client): the file.
      GameRig rig(chinese);
      test::write_file(rig.cfg, game_cfg_fixture());
      ASSERT_TRUE(apart([&] { return rig.connector->connect(); }));
      const auto r = apart([&] { return read_window_mode(*rig.connector); });
      EXPECT_EQ(r.mode, WindowMode::Fullscreen);
      EXPECT_EQ(r.source, "game.cfg");
    }
    {
      // The client's record without the key, and no file: unknown, no guess.
      GameRig rig(chinese);
      rig.lcu.set("GET", ENDPOINT_GAME_SETTINGS, Reply::json({{"General", {{"EnableAudio", true}}}}));
      ASSERT_TRUE(apart([&] { return rig.connector->connect(); }));
      const auto r = apart([&] { return read_window_mode(*rig.connector); });
      EXPECT_FALSE(r.mode);
      EXPECT_EQ(r.source, "");
    }
  }
}

TEST(BorderlessSwitch, PatchesTheClientAndRewritesGameCfgOnce) {
  for (const bool chinese : {false, true}) {
    SCOPED_TRACE(chinese ? "Chinese layout" : "global layout");
    GameRig rig(chinese);
    const std::string original = game_cfg_fixture();
    test::write_file(rig.cfg, original);
    fakes::GameSettingsStandIn settings(rig.lcu, 0);
    fakes::fixture_json untouched = settings.settings();

    const auto out = apart([&] { return switch_to_borderless(*rig.connector, [] { return false; }); });
    ASSERT_EQ(out.exit_code, 0) << said(out);
    std::string body;
    for (const auto& r : rig.lcu.requests())
      if (r.method == "PATCH") body = r.body;
    EXPECT_EQ(ojson::parse(body), (ojson{{"General", {{"WindowMode", 2}}}}));
    EXPECT_EQ(settings.saves(), 1);
    untouched["General"]["WindowMode"] = 2;
    EXPECT_EQ(settings.settings(), untouched);  // nothing else of the client's record changed
    EXPECT_EQ(test::read_file(rig.cfg), replaced(original, "WindowMode=0\r\n", "WindowMode=2\r\n"));
    fs::path backup = rig.cfg;
    backup += ".vantrel-bak";
    EXPECT_EQ(test::read_file(backup), original);
    // Nothing else left in the folder (no temporary file).
    int files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(rig.cfg.parent_path())) ++files;
    EXPECT_EQ(files, 2);
    EXPECT_NE(said(out).find("客户端的游戏设置已改为无边框"), std::string::npos) << said(out);
    EXPECT_NE(said(out).find("WindowMode 从 0 改为 2"), std::string::npos) << said(out);

    // The player went back to fullscreen in the game: the next switch keeps the first backup.
    test::write_file(rig.cfg, replaced(original, "Width=1920", "Width=2560"));
    const auto again = apart([&] { return switch_to_borderless(*rig.connector, [] { return false; }); });
    EXPECT_EQ(again.exit_code, 0);
    EXPECT_EQ(test::read_file(backup), original);
    EXPECT_EQ(game_cfg_window_mode(test::read_file(rig.cfg)), 2);
    // Already borderless everywhere: nothing written, said so.
    const auto third = apart([&] { return switch_to_borderless(*rig.connector, [] { return false; }); });
    EXPECT_EQ(third.exit_code, 0);
    EXPECT_EQ(rig.patches(), 1u);
    EXPECT_NE(said(third).find("已是无边框"), std::string::npos) << said(third);
  }
}

// While a game runs nothing is changed: the game writes its settings back when it exits.
TEST(BorderlessSwitch, RefusedWhileAGameRuns) {
  struct Case {
    const char* phase;
    bool game_process;
  };
  const Case cases[] = {{"InProgress", false}, {"GameStart", false},  {"Reconnect", false},  {"WaitingForStats", false},
                        {"PreEndOfGame", false}, {"Lobby", true},   {"EndOfGame", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.phase) + (c.game_process ? " with the game's process" : ""));
    GameRig rig(true);
    const std::string original = game_cfg_fixture();
    test::write_file(rig.cfg, original);
    fakes::GameSettingsStandIn settings(rig.lcu, 0);
    fakes::serve_phase(rig.lcu, c.phase);
    const auto out = apart([&] { return switch_to_borderless(*rig.connector, [&] { return c.game_process; }); });
    EXPECT_EQ(out.exit_code, 1);
    EXPECT_EQ(rig.patches(), 0u);
    EXPECT_EQ(settings.saves(), 0);
    EXPECT_EQ(test::read_file(rig.cfg), original);
    EXPECT_FALSE(fs::exists(fs::path(rig.cfg).concat(".vantrel-bak")));
    EXPECT_NE(said(out).find("视频 → 窗口模式 → 无边框"), std::string::npos) << said(out);
  }
}

}  // namespace
