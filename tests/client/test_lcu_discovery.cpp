#include <gtest/gtest.h>

#include "client/connector_fixture.hpp"
#include "client/lcu_discovery.hpp"

using namespace vantrel;
namespace fs = std::filesystem;

namespace {

using Found = std::optional<std::pair<std::string, std::string>>;

Found pair_of(const std::optional<LcuCredentials>& c) {
  return c ? Found(std::make_pair(c->port, c->password)) : std::nullopt;
}

TEST(LcuDiscovery, LockfileFieldsAreChecked) {
  const std::pair<const char*, Found> cases[] = {
      {"LeagueClient:4242:50123:pw-_AbZ09:https", std::make_pair("50123", "pw-_AbZ09")},
      {"  LeagueClient:4242:65535:pw:https\r\n", std::make_pair("65535", "pw")},
      {"LeagueClient:4242:1:pw:https:extra", std::make_pair("1", "pw")},
      {"LeagueClient:4242:50123:pw", std::nullopt},  // four fields
      {"LeagueClient:4242:abc:pw:https", std::nullopt},
      {"LeagueClient:4242:1@0.0.0.0:pw:https", std::nullopt},
      {"LeagueClient:4242:0:pw:https", std::nullopt},
      {"LeagueClient:4242:65536:pw:https", std::nullopt},
      {"LeagueClient:4242:123456:pw:https", std::nullopt},
      {"LeagueClient:4242:-80:pw:https", std::nullopt},
      {"LeagueClient:4242:+80:pw:https", std::nullopt},
      {"LeagueClient:4242: 80:pw:https", std::nullopt},
      {"LeagueClient:4242::pw:https", std::nullopt},
      {"LeagueClient:4242:80::https", std::nullopt},  // empty password
      {"LeagueClient:4242:80:p w:https", std::nullopt},
      {"LeagueClient:4242:80:p\tw:https", std::nullopt},
      {"LeagueClient:4242:80:p\x01w:https", std::nullopt},
      {"LeagueClient:4242:80:p\x7fw:https", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(pair_of(credentials_from_lockfile(text)), expected) << text;
}

TEST(LcuDiscovery, CommandLineFieldsAreChecked) {
  using Args = std::vector<std::string>;
  const std::pair<Args, Found> cases[] = {
      {{"LeagueClientUx.exe", "--app-port=1", "--app-port=50123", "--remoting-auth-token=a=b"}, std::make_pair("50123", "a=b")},
      {{"LeagueClientUx.exe", "--app-port=abc", "--remoting-auth-token=tok"}, std::nullopt},
      {{"LeagueClientUx.exe", "--app-port=1@0.0.0.0", "--remoting-auth-token=tok"}, std::nullopt},
      {{"LeagueClientUx.exe", "--app-port=50123", "--remoting-auth-token="}, std::nullopt},
      {{"LeagueClientUx.exe", "--app-port=50123", "--remoting-auth-token=t k"}, std::nullopt},
      // the later argument wins, also when it is the malformed one
      {{"LeagueClientUx.exe", "--app-port=50123", "--remoting-auth-token=tok", "--app-port=x"}, std::nullopt},
      {{"LeagueClientUx.exe", "--remoting-auth-token=tok"}, std::nullopt},
  };
  for (const auto& [args, expected] : cases) EXPECT_EQ(pair_of(credentials_from_args(args)), expected) << args[1];
}

TEST(LcuDiscovery, LockfileFolders) {
  test::TempDir prefix;
  test::EnvVar wine("WINEPREFIX", prefix.path().string());
  auto process = [](const char* name, const char* image) {
    platform::ProcessInfo p;
    p.name = name;
    p.image_path = image;
    return p;
  };
  const std::vector<platform::ProcessInfo> processes = {
      process("notepad.exe", "C:\\Windows\\notepad.exe"),
      process("LeagueClientUx.exe", "C:\\Riot Games\\英雄联盟\\LeagueClient\\LeagueClientUx.exe"),
      process("LeagueClient.exe", "D:/Games/LoL/LeagueClient.exe"),
      process("LeagueClientUx.exe", "/opt/lol/LeagueClientUx.exe"),
      process("LeagueClientUx.exe", "LeagueClientUx.exe"),  // no folder to name
      process("LeagueClientUx.exe", ""),
  };
  const fs::path p = prefix.path();
  const fs::path chinese = p / "drive_c/Riot Games/英雄联盟/LeagueClient";
  const std::vector<fs::path> expected = {
      chinese, p / "dosdevices/d:/Games/LoL", "/opt/lol", "/srv/a", "/srv/a/LeagueClient",
      p / "drive_c/Riot Games/英雄联盟",  // the install folder; its LeagueClient subfolder came first already
  };
  EXPECT_EQ(lockfile_folders(processes, {"/srv/a", p / "drive_c/Riot Games/英雄联盟"}), expected);

  // The default folders, inside the same prefix.
  const auto defaults = default_install_paths();
  ASSERT_EQ(defaults.size(), COMMON_INSTALL_PATHS.size());
  EXPECT_EQ(defaults[0], p / "drive_c/Riot Games/League of Legends");
  EXPECT_EQ(defaults[1], p / "dosdevices/d:/Riot Games/League of Legends");
}

TEST(LcuDiscovery, MalformedAndNestedLockfiles) {
  test::TempDir a, b, c;
  test::write_file(a / "lockfile", "LeagueClient:1:abc:pw:https");
  test::write_file(b / "lockfile", "LeagueClient:1:50123::https");
  test::write_file(c / "LeagueClient/lockfile", "LeagueClient:1:50124:good:https");  // the Chinese layout
  const auto found = discover_client({a.path(), b.path(), c.path()}, false);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->via, "lockfile");
  EXPECT_EQ(found->credentials.port, "50124");
  EXPECT_EQ(found->credentials.password, "good");

  // A lockfile far larger than any real one is passed over, not read into memory.
  test::write_file(c / "LeagueClient/lockfile", "LeagueClient:1:50124:good:https" + std::string(MAX_LOCKFILE_BYTES, ' '));
  EXPECT_FALSE(discover_client({a.path(), b.path(), c.path()}, false).has_value());
}

}  // namespace
