#include <gtest/gtest.h>

#include "client/connector_fixture.hpp"

using namespace vantrel;
using fakes::Reply;

namespace {

TEST(ProcessDiscovery, ClientCommandLine) {
  fakes::FakeServer lcu(std::string("a=b"));
  lcu.set("GET", "/lol-summoner/v1/current-summoner", Reply::json({{"summonerId", 42}}));
  // A decoy with the right name but no port, then the client itself (as under Wine, a Windows path).
  fakes::FakeClientProcess decoy({"LeagueClientUx.exe", "--remoting-auth-token=zzz"});
  fakes::FakeClientProcess client({"C:\\Riot Games\\League of Legends\\LeagueClientUx.exe", "--app-port=1",
                                   "--app-port=" + std::to_string(lcu.port()), "--remoting-auth-token=a=b",
                                   "--region=TENCENT"});
  test::TempDir prefix;
  test::EnvVar wine("WINEPREFIX", prefix.path().string());
  LCUOptions options;
  options.install_paths = {};
  test::LogCapture log;
  LCUConnector c(test::shipped_champions(), options);
  ASSERT_TRUE(c.connect());
  EXPECT_EQ(c.found_via(), "process");
  // The client's folder (where the game's settings are looked for beside it): the executable's, in the prefix.
  EXPECT_EQ(c.install_folder(), prefix / "drive_c/Riot Games/League of Legends");
  EXPECT_EQ(c.port(), std::to_string(lcu.port()));  // the later argument wins
  EXPECT_EQ(c.connection()->auth_token, "a=b");     // split at the first "=" only
  EXPECT_EQ(c.summoner_id(), 42);
  EXPECT_EQ(lcu.count("GET", "/lol-summoner/v1/current-summoner"), 1u);
  for (const auto& r : lcu.requests()) EXPECT_TRUE(r.authorized);
}

TEST(ProcessDiscovery, ProcessWinsOverLockfile) {
  fakes::FakeServer lcu(std::string("p1"));
  test::TempDir install;
  test::write_lockfile(install.path(), 1, "other");
  fakes::FakeClientProcess client(
      {"LeagueClientUx.exe", "--app-port=" + std::to_string(lcu.port()), "--remoting-auth-token=p1"});
  LCUOptions options;
  options.install_paths = {install.path()};
  test::LogCapture log;
  LCUConnector c(test::shipped_champions(), options);
  ASSERT_TRUE(c.connect());
  EXPECT_EQ(c.found_via(), "process");
  EXPECT_EQ(c.connection()->auth_token, "p1");
}

// A client whose command line gives no credentials (as when it runs elevated): its lockfile is
// found beside its executable, here the Chinese layout under Wine, before any install folder.
TEST(ProcessDiscovery, LockfileBesideTheRunningExecutable) {
  fakes::FakeServer lcu(std::string("pw"));
  lcu.set("GET", "/lol-summoner/v1/current-summoner", Reply::json({{"summonerId", 7}}));
  test::TempDir prefix, elsewhere;
  test::EnvVar wine("WINEPREFIX", prefix.path().string());
  test::write_lockfile(prefix / "drive_c/WeGameApps/英雄联盟/LeagueClient", lcu.port(), "pw");
  test::write_lockfile(elsewhere.path(), 1, "stale");  // an install folder, looked at only afterwards
  fakes::FakeClientProcess render({"C:\\elsewhere\\LeagueClientUxRender.exe"});  // not the client: no folder from it
  test::write_lockfile(prefix / "drive_c/elsewhere", 2, "render");
  fakes::FakeClientProcess ux({"C:\\WeGameApps\\英雄联盟\\LeagueClient\\LeagueClientUx.exe", "--region=TENCENT"});
  LCUOptions options;
  options.install_paths = {elsewhere.path()};
  test::LogCapture log;
  LCUConnector c(test::shipped_champions(), options);
  ASSERT_TRUE(c.connect());
  EXPECT_EQ(c.found_via(), "lockfile");
  EXPECT_EQ(c.install_folder(), prefix / "drive_c/WeGameApps/英雄联盟/LeagueClient");
  EXPECT_EQ(c.port(), std::to_string(lcu.port()));
  EXPECT_EQ(c.summoner_id(), 7);
}

}  // namespace
