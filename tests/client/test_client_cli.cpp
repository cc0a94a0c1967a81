#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

#include "client/connector_fixture.hpp"
#include "client/game_settings.hpp"
#include "fakes/game_settings_stand_in.hpp"

using namespace vantrel;
using fakes::Reply;

namespace {

TEST(ClientCli, StatusAgainstStandInServers) {
  test::ConnectorRig rig;
  rig.serve_champion_summary();
  rig.lcu.set("GET", "/lol-gameflow/v1/gameflow-phase", Reply::json("InProgress"));
  ojson session = fakes::client_fixture("lcu/gameflow-session.json");
  session["gameData"]["teamOne"][0]["championId"] = 62;
  rig.lcu.set("GET", "/lol-gameflow/v1/session", Reply::json(session));
  fakes::serve_live_match(rig.live, 6, true);

  const std::string env = "VANTREL_HOME=" + std::string(VANTREL_SOURCE_DIR) + " VANTREL_LCU_INSTALL_PATHS=/nonexistent:" +
                          rig.install.path().string() + " VANTREL_LIVE_CLIENT_URL=" + rig.live.base_url() + " ";
  const std::string out = test::run_command(env + VANTREL_CLIENT_TOOL + " status --json");
  const ojson j = ojson::parse(out);
  EXPECT_EQ(j["found"], true);
  EXPECT_EQ(j["found_via"], "lockfile");
  EXPECT_EQ(j["port"], std::to_string(rig.lcu.port()));
  EXPECT_EQ(j["summoner_id"], 777);
  EXPECT_EQ(j["gameflow_phase"], "InProgress");
  EXPECT_EQ(j["champion"], (ojson{{"name", "齐天大圣"}, {"source", "GameFlow"}}));
  EXPECT_EQ(j["live_player"]["level"], 6);
  EXPECT_EQ(j["live_player"]["is_dead"], true);
  EXPECT_EQ(j["live_player"]["respawn_timer"], 9.5);
  EXPECT_EQ(j["in_live_game"], true);
  EXPECT_TRUE(j.contains("window_mode") && j["window_mode"].is_null());  // no game settings, no game.cfg: unknown

  const std::string plain = test::run_command(env + VANTREL_CLIENT_TOOL + " status");
  EXPECT_NE(plain.find("当前英雄: 齐天大圣（来源 GameFlow）"), std::string::npos) << plain;
  EXPECT_NE(plain.find("对局内: 是"), std::string::npos) << plain;
  EXPECT_EQ((out + plain).find(test::LCU_PASSWORD), std::string::npos);

  // Nothing running: says so, exits cleanly.
  rig.live.stop();
  const std::string none = test::run_command("VANTREL_HOME=" + std::string(VANTREL_SOURCE_DIR) +
                               " VANTREL_LCU_INSTALL_PATHS=/nonexistent VANTREL_LIVE_CLIENT_URL=" + rig.live.base_url() +
                               " " + VANTREL_CLIENT_TOOL + " status --json");
  const ojson n = ojson::parse(none);
  EXPECT_EQ(n["found"], false);
  EXPECT_TRUE(n["port"].is_null());
  EXPECT_TRUE(n["live_player"].is_null());
  EXPECT_EQ(n["in_live_game"], false);
  EXPECT_TRUE(n.contains("window_mode") && n["window_mode"].is_null());
}

// An address that does not answer is reported as no connection, promptly: a lockfile left by a
// crashed client (the port refuses) and a port that takes the connection but never speaks TLS.
TEST(ClientCli, StatusAgainstADeadAddress) {
  fakes::FakeServer live;
  live.stop();
  struct Case {
    const char* name;
    std::function<int()> port;
    double bound;  // seconds; generous, only to show that nothing hangs
  };
  std::unique_ptr<fakes::FakeServer> crashed;
  std::unique_ptr<fakes::SilentListener> silent;
  const Case cases[] = {
      {"stale lockfile", [&] { crashed = std::make_unique<fakes::FakeServer>(std::string("pw")); crashed->stop(); return crashed->port(); }, 2.5},
      {"never speaks TLS", [&] { silent = std::make_unique<fakes::SilentListener>(); return silent->port(); }, 6.0},
  };
  for (const auto& c : cases) {
    test::TempDir install;
    test::write_lockfile(install.path(), c.port(), "pw");
    const std::string env = "VANTREL_HOME=" + std::string(VANTREL_SOURCE_DIR) + " VANTREL_LCU_INSTALL_PATHS=" +
                            install.path().string() + " VANTREL_LIVE_CLIENT_URL=" + live.base_url() + " ";
    const auto t0 = std::chrono::steady_clock::now();
    const std::string out = test::run_command(env + VANTREL_CLIENT_TOOL + " status --json");
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(elapsed, c.bound) << c.name;
    const ojson j = ojson::parse(out);
    EXPECT_EQ(j["connected"], false) << c.name;
    EXPECT_EQ(j["found"], false) << c.name;
    EXPECT_TRUE(j["port"].is_null()) << c.name;
    EXPECT_EQ(j["in_live_game"], false) << c.name;
    for (const auto& m : j["messages"]) EXPECT_EQ(m.get<std::string>().find("[OK] 已连接客户端"), std::string::npos) << c.name;
    std::cout << "[dead address] " << c.name << ": vantrel-client status --json took " << elapsed << " s\n";
  }
}

}  // namespace

namespace {

// The Chinese client's layout with Chinese folder names and a blank: LeagueClient/ (the lockfile)
// beside Game/ (game.cfg), the game set to fullscreen in the client's settings and in the file.
TEST(ClientCli, AFullscreenGameIsToldAndSwitchedOnlyBeforeAMatch) {
  fakes::FakeServer lcu{std::string(test::LCU_PASSWORD)};
  fakes::FakeServer live;
  fakes::serve_client_basics(lcu);
  fakes::serve_phase(lcu, "InProgress");
  auto settings = std::make_unique<fakes::GameSettingsStandIn>(lcu, 0);
  test::TempDir root;
  const auto install = root / "腾讯游戏/英雄联盟 国服";
  test::write_lockfile(install / "LeagueClient", lcu.port(), test::LCU_PASSWORD);
  const auto cfg = install / "Game/Config/game.cfg";
  const std::string original = test::read_file(test::fixture("game/game-fullscreen-crlf.cfg"));
  test::write_file(cfg, original);
  const std::string env = "VANTREL_HOME=" + std::string(VANTREL_SOURCE_DIR) + " VANTREL_LCU_INSTALL_PATHS='" +
                          install.string() + "' VANTREL_LIVE_CLIENT_URL=" + live.base_url() + " ";
  const std::string tool = std::string(VANTREL_CLIENT_TOOL);
  auto run = [&](const std::string& args, const std::string& prefix = "") {
    return test::run_command(prefix + env + tool + " " + args + " 2>&1; echo \"exit=$?\"");
  };

  const std::string status = run("status");
  EXPECT_NE(status.find("游戏窗口模式: 全屏（来自客户端设置）"), std::string::npos) << status;
  EXPECT_NE(status.find("悬浮窗无法显示在全屏游戏上"), std::string::npos) << status;
  EXPECT_NE(status.find("窗口模式 → 无边框"), std::string::npos) << status;
  const ojson j = ojson::parse(test::run_command(env + tool + " status --json"));
  EXPECT_EQ(j["window_mode"], "fullscreen");

  // During the match: refused, nothing changed.
  const std::string refused = run("borderless");
  EXPECT_NE(refused.find("exit=1"), std::string::npos) << refused;
  EXPECT_NE(refused.find("对局进行中"), std::string::npos) << refused;
  EXPECT_NE(refused.find("视频 → 窗口模式"), std::string::npos) << refused;
  EXPECT_EQ(test::read_file(cfg), original);
  EXPECT_EQ(lcu.count("PATCH", "/lol-game-settings/v1/game-settings"), 0u);

  // A file that cannot be written (here: a user who may not write it): named, nothing changed.
  fakes::serve_phase(lcu, "Lobby");
  std::string as_player;
  if (geteuid() == 0) as_player = "setpriv --reuid=65534 --regid=65534 --clear-groups env ";
  else chmod(cfg.c_str(), 0444);
  const std::string unwritable = run("borderless", as_player);
  chmod(cfg.c_str(), 0644);
  EXPECT_NE(unwritable.find("exit=1"), std::string::npos) << unwritable;
  EXPECT_NE(unwritable.find("无法写入 " + cfg.string()), std::string::npos) << unwritable;
  EXPECT_EQ(test::read_file(cfg), original);
  EXPECT_EQ(lcu.count("PATCH", "/lol-game-settings/v1/game-settings"), 0u);

  // Before the match: switched, both read back, the JSON status says so.
  const std::string switched = run("borderless");
  EXPECT_NE(switched.find("exit=0"), std::string::npos) << switched;
  EXPECT_EQ(settings->settings()["General"]["WindowMode"], 2);
  EXPECT_EQ(settings->saves(), 1);
  EXPECT_EQ(game_cfg_window_mode(test::read_file(cfg)), 2);
  fakes::serve_phase(lcu, "None");
  settings.reset();  // the client no longer serves them (404): only the file tells now
  const ojson after = ojson::parse(test::run_command(env + tool + " status --json"));
  EXPECT_EQ(after["window_mode"], "borderless");
  EXPECT_EQ((status + refused + switched).find(test::LCU_PASSWORD), std::string::npos);
}

}  // namespace
