// The update worker with the real update functions bound to a base folder, against a stand-in
// data repository on 127.0.0.1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fakes/static_server.hpp"
#include "gui/update_job.hpp"
#include "support/test_support.hpp"

using namespace vantrel;

namespace {

// The real download bound to a base folder, from a stand-in data repository: a complete download
// reloads the data, a damaged file leaves the local one and reports a partial failure.
TEST(UpdateJob, RepositoryDownloadOnABaseFolder) {
  const char* old_repo = std::getenv("VANTREL_REPO_URL");
  const std::string saved_repo = old_repo ? old_repo : "";
  unsetenv("VANTREL_REPO_URL");  // the environment would win over the folder's endpoints

  test::TempDir served, base;
  const std::vector<std::pair<std::string, std::string>> files = {
      {"hero_augments.csv", "中文名,英文名,等级,总排名,等级内序号,海克斯名称\r\n探险家,Ezreal,棱彩,1,1,术士果汁盒\r\n"},
      {"champions.json", "{\"探险家\": \"Ezreal\"}"},
      {"pinyin_map.json", "{\"探险家\": \"txj\"}"},
      {"augments_official.json",
       R"({"augments": [{"apiName": "ARAM_Juice", "nameZh": "术士果汁盒", "inAramPool": true}]})"},
      {"augment_alias_zh.json", R"({"术士果汁盒": "ARAM_Juice"})"},
  };
  for (const auto& [name, body] : files) {
    test::write_file(served / "repo" / "data" / name, body);
    test::write_file(base / "data" / name, "local");
  }
  fakes::StaticServer repo(served.path());
  test::write_file(base / "data" / "endpoints.json", "{\"repo\": \"" + repo.base_url() + "/repo\"}");

  struct Case {
    bool damaged;
    std::string result_line;
    std::vector<std::string> events;
  };
  for (const Case& c : {Case{false, "✅ 更新完成!", {"reload_data", "update_done"}},
                        Case{true, "⚠ 更新完成 (部分失败)", {"update_done"}}}) {
    SCOPED_TRACE(c.result_line);
    if (c.damaged) {
      test::write_file(base / "data" / "champions.json", "local");
      test::write_file(served / "repo" / "data" / "champions.json", "<html>登录</html>");
    }
    GuiQueue queue;
    std::vector<std::string> lines;
    std::mutex m;
    std::thread worker = start_update_job(
        "github", {},
        [&](std::string line) {
          std::lock_guard lock(m);
          lines.push_back(std::move(line));
        },
        queue, real_update_functions(base.path()));
    worker.join();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.result_line);
    EXPECT_GT(lines.size(), 2u);  // the download's own lines came through the same log
    std::vector<std::string> events;
    for (const auto& e : queue.drain()) events.push_back(e.event);
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(test::read_file(base / "data" / "hero_augments.csv"), files[0].second);
    EXPECT_EQ(test::read_file(base / "data" / "champions.json"), c.damaged ? "local" : files[1].second);
  }
  if (old_repo) setenv("VANTREL_REPO_URL", saved_repo.c_str(), 1);
}

}  // namespace
