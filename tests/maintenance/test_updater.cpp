#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include <sys/resource.h>

#include <csignal>

#include "core/config.hpp"
#include "core/datafiles.hpp"
#include "core/endpoints.hpp"
#include "maintenance/augment_builder.hpp"
#include "maintenance/hero_stats_update.hpp"
#include "maintenance/maintenance_rig.hpp"
#include "maintenance/updater.hpp"

using namespace vantrel;
using namespace vantrel::maintenance;
using namespace std::chrono_literals;
using fakes::Reply;

namespace {

constexpr std::time_t NOW = 1767225600;  // 2026-01-01

// The self-check against the stand-in CommunityDragon; the log function's lines and the builder's
// own printed lines are kept apart.
struct SelfCheckRig : test::MaintenanceRig {
  std::vector<std::string> lines;
  LogSink sink = [this](std::string_view l) { lines.emplace_back(l); };
  // The rig's clock. Tests add to it to let hours pass, so due and not-due cases need no real
  // waiting.
  std::chrono::system_clock::time_point now = std::chrono::system_clock::from_time_t(NOW);

  // Both this lambda and the sink capture `this`, so the rig has to stay where it was built: a
  // copied or moved rig would still read the clock and fill the lines of the old object.
  SelfCheckRig() : test::MaintenanceRig(test::standin("cdragon")) {
    ctx.now = [this] { return now; };
  }
  // The 3 is the interval in days. The result is true when the local library was replaced; not
  // due, already current and failed all give false, so tests tell those apart by the logged lines
  // and the state file.
  bool check(bool force = false) { return auto_check_official_augments(ctx, sink, 3, force); }
  std::string state_text() const { return test::read_file(data(SYNC_STATE_FILENAME)); }
  ojson state() const { return test::parse(state_text()); }
};

TEST(SelfCheck, NotDueReturnsAtOnceWithoutALineOrARequest) {
  SelfCheckRig rig;
  // Two days have passed, which is less than the three-day interval. The following expectations
  // then show that the decision is made from the state file alone, before any log line, request or
  // build.
  test::write_file(rig.data(SYNC_STATE_FILENAME), R"({"last_check": )" + std::to_string(NOW - 2 * 86400) + "}");
  EXPECT_FALSE(rig.check());
  EXPECT_TRUE(rig.lines.empty());
  EXPECT_TRUE(rig.log.lines.empty());
  EXPECT_EQ(rig.cdragon.total_requests(), 0u);
  EXPECT_FALSE(std::filesystem::exists(rig.data(AUGMENTS_FILENAME)));
}

TEST(SelfCheck, DueCheckReplacesOnlyAChangedPool) {
  SelfCheckRig rig;
  // Four days is past the interval. The extra key "mine" is not one the check writes, so finding
  // it again further down proves that the state is updated in place and not rebuilt from nothing.
  test::write_file(rig.data(SYNC_STATE_FILENAME), R"({"last_check": )" + std::to_string(NOW - 4 * 86400) + R"(, "mine": 1})");

  // No local database: the fresh one counts as different.
  EXPECT_TRUE(rig.check());
  const ojson db = test::parse(test::read_file(rig.data(AUGMENTS_FILENAME)));
  const auto pool = db["counts"]["aramPool"].get<int>();
  EXPECT_EQ(pool, 33);  // the pool members with an invented Chinese name in the stand-in's table
  EXPECT_EQ(db["source"], LIGHT_BUILD_SOURCE);
  EXPECT_EQ(rig.lines, (std::vector<std::string>{"🔎 正在自检官方海克斯库（CommunityDragon）…",
                                                 "⬆ 官方海克斯库已更新 → 16.15.1（33 个海克斯）"}));
  // The alias index on disk has to match one built from the stored database. A replaced pool with
  // an old index would leave the two files describing different augments.
  EXPECT_EQ(test::parse(test::read_file(rig.data(AUGMENT_ALIAS_FILENAME))), build_alias_index(db));
  // The whole state is compared, so an added or lost key fails here. On a replacement last_check
  // and last_update take the same time, and sig holds the signature of the pool just stored.
  EXPECT_EQ(rig.state(), test::parse(R"({"last_check": 1767225600.0, "mine": 1, "last_update": 1767225600.0,
      "patch": "16.15.1", "aramPool": 33, "sig": ")" + pool_signature(db) + "\"}"));
  EXPECT_TRUE(std::filesystem::exists(rig.home / "_augdata" / "cherry-augments.json"));
  // The light build must get by without requesting this path at all.
  EXPECT_EQ(rig.cdragon.count(test::MODE_DATA_PATH), 0u);

  // The same pool with other fields changed: "已是最新", only the state moves.
  ojson local = db;
  // Neither a description nor the generation time is part of the pool signature. Changing both
  // makes the local bytes differ while the signature stays equal, which separates a comparison by
  // signature from one by file content.
  local["augments"][0]["descZh"] = "本地描述";
  local["generatedAt"] = "2020-01-01 00:00:00";
  std::string error;
  ASSERT_TRUE(write_augments_official(rig.data(AUGMENTS_FILENAME), local, error));
  const std::string local_text = test::read_file(rig.data(AUGMENTS_FILENAME));
  const std::string alias_text = test::read_file(rig.data(AUGMENT_ALIAS_FILENAME));
  // Only an hour has passed since the last check, so the next call needs force to run at all.
  rig.now += 1h;
  rig.lines.clear();
  EXPECT_FALSE(rig.check(/*force=*/true));
  EXPECT_EQ(rig.lines.back(), "✅ 官方海克斯库已是最新（33 个海克斯）");
  EXPECT_EQ(test::read_file(rig.data(AUGMENTS_FILENAME)), local_text);
  EXPECT_EQ(test::read_file(rig.data(AUGMENT_ALIAS_FILENAME)), alias_text);
  // A check that finds nothing new moves last_check to NOW + 3600 but leaves last_update at NOW,
  // the time of the last real replacement.
  EXPECT_EQ(rig.state()["last_check"], NOW + 3600.0);
  EXPECT_EQ(rig.state()["last_update"], NOW + 0.0);

  // Within three days of that check nothing happens.
  rig.now += 71h;
  rig.lines.clear();
  EXPECT_FALSE(rig.check());
  EXPECT_TRUE(rig.lines.empty());

  // A Chinese name changed upstream: replaced, descriptions kept from the local database.
  rig.now += 2h;
  ojson table = test::parse(test::read_file(test::standin("cdragon") / test::TABLE_PATH.substr(1)));
  for (auto& row : table)
    if (row["augmentNameId"] == "ARAM_BladeWaltz") row["nameTRA"] = "新刀锋";
  rig.cdragon.set(test::TABLE_PATH, Reply::json(table));
  EXPECT_TRUE(rig.check());
  const ojson replaced = test::parse(test::read_file(rig.data(AUGMENTS_FILENAME)));
  EXPECT_NE(pool_signature(replaced), pool_signature(db));
  // The replacement comes from a fresh build, yet the text written into the local file above
  // survives, which shows that the old database is read and merged before it is overwritten.
  EXPECT_EQ(replaced["augments"][0]["descZh"], "本地描述");
  EXPECT_EQ(rig.state()["sig"], pool_signature(replaced));
}

TEST(SelfCheck, NetworkDownLeavesEverythingAsItWas) {
  SelfCheckRig rig;
  // A last_check of 5 seconds after the epoch is long overdue, so the check really starts and the
  // failure comes from the network and not from the interval.
  const std::string state = R"({"last_check": 5})";
  test::write_file(rig.data(SYNC_STATE_FILENAME), state);
  test::write_file(rig.data(AUGMENTS_FILENAME), R"({"augments": []})");
  rig.cdragon.stop();
  EXPECT_FALSE(rig.check());
  // Two lines are the start message and the failure warning. This is an ASSERT because the next
  // statement indexes lines[1].
  ASSERT_EQ(rig.lines.size(), 2u);
  EXPECT_EQ(rig.lines[1], "⚠ 官方库自检失败（忽略，不影响使用）: 下载失败：127.0.0.1（无法连接），已试 4 次");
  EXPECT_EQ(rig.state_text(), state);
  EXPECT_EQ(test::read_file(rig.data(AUGMENTS_FILENAME)), R"({"augments": []})");
  EXPECT_EQ(rig.pauses.size(), 4u);  // the builder's retries, not real waits here
}

// Sources that would empty or shrink the pool: the check fails, nothing moves, not even last_check.
TEST(SelfCheck, ANewPoolThatIsEmptyOrMuchSmallerReplacesNothing) {
  SelfCheckRig seed;
  ASSERT_TRUE(seed.check());
  const std::string db_text = test::read_file(seed.data(AUGMENTS_FILENAME));
  const std::string alias_text = test::read_file(seed.data(AUGMENT_ALIAS_FILENAME));
  const std::string state_text = R"({"last_check": 5})";

  ojson lists = test::parse(test::read_file(test::standin("cdragon") / test::LISTS_PATH.substr(1)));
  // 60 % of the named pool augments leave the lists.
  std::set<std::string> named;
  for (const auto& row : test::parse(test::read_file(test::standin("cdragon") / test::TABLE_PATH.substr(1))))
    named.insert(row["augmentNameId"].get<std::string>());
  std::set<std::string> dropped;
  // Compares in whole numbers to avoid rounding. With 10 names, insertion goes on while dropped *
  // 10 < 60, so it stops at 6; for sizes that do not divide evenly the count is rounded up.
  for (const auto& api : named)
    if (dropped.size() * 10 < named.size() * 6) dropped.insert(api);
  ojson shrunk_lists = lists;
  for (auto& entry : shrunk_lists) {
    ojson kept = ojson::array();
    // The lists hold paths while the table holds names, so each path is converted with path_to_api
    // before it is looked up. Each list keeps its entry and only loses items, so the document
    // stays well-formed and the refusal must come from the pool's size.
    for (const auto& item : entry["augmentList"])
      if (!dropped.count(path_to_api(item.get<std::string>()))) kept.push_back(item);
    entry["augmentList"] = kept;
  }
  struct Case {
    const char* what;
    ojson lists;
  } cases[] = {{"augment-lists.json is []", ojson::array()}, {"60 % of the pool gone", shrunk_lists}};
  for (const auto& c : cases) {
    SelfCheckRig rig;
    test::write_file(rig.data(AUGMENTS_FILENAME), db_text);
    test::write_file(rig.data(AUGMENT_ALIAS_FILENAME), alias_text);
    // The state is overdue so that the check runs, and its exact text is compared afterwards. If a
    // failed check moved last_check, the next attempt would be put off by three days.
    test::write_file(rig.data(SYNC_STATE_FILENAME), state_text);
    rig.cdragon.set(test::LISTS_PATH, Reply::json(c.lists));
    EXPECT_FALSE(rig.check()) << c.what;
    ASSERT_EQ(rig.lines.size(), 2u) << c.what;
    // Only the start of the warning is compared, since the rest depends on the case. The prefix is
    // enough to show that the refusal concerns the new pool and not a download error.
    EXPECT_TRUE(rig.lines[1].starts_with("⚠ 官方库自检失败（忽略，不影响使用）: 新数据库的海克斯池")) << rig.lines[1];
    EXPECT_EQ(test::read_file(rig.data(AUGMENTS_FILENAME)), db_text) << c.what;
    EXPECT_EQ(test::read_file(rig.data(AUGMENT_ALIAS_FILENAME)), alias_text) << c.what;
    EXPECT_EQ(rig.state_text(), state_text) << c.what;  // the next start checks again
  }
}

TEST(SelfCheck, ALastCheckInTheFutureIsDue) {
  SelfCheckRig rig;
  // A clock that was once set wrong can leave such a value. Here the elapsed time is minus 365
  // days; a plain "less than three days" test would skip the check for over a year.
  test::write_file(rig.data(SYNC_STATE_FILENAME), R"({"last_check": )" + std::to_string(NOW + 365 * 86400) + "}");
  EXPECT_TRUE(rig.check());
  EXPECT_EQ(rig.state()["last_check"], NOW + 0.0);
  rig.lines.clear();
  EXPECT_FALSE(rig.check());  // and then it is not due again for three days
  EXPECT_TRUE(rig.lines.empty());
}

TEST(SelfCheck, StateFileShapes) {
  // Text that does not parse, null, an empty array, an empty object and an object behind a byte
  // order mark all count as no state. A non-empty array, a string, or a last_check that is not a
  // number makes the call throw.
  struct Case {
    const char* state;
    bool throws;
  } cases[] = {
      {"not json", false}, {"null", false}, {"[]", false}, {"{}", false}, {"\xEF\xBB\xBF{}", false},
      {"[1]", true},       {"\"x\"", true}, {R"({"last_check": "yesterday"})", true},
  };
  for (const auto& c : cases) {
    SelfCheckRig rig;
    test::write_file(rig.data(SYNC_STATE_FILENAME), c.state);
    if (c.throws) {
      EXPECT_THROW(rig.check(), std::runtime_error) << c.state;
      // The exception has to come from reading the state, before the first request goes out.
      EXPECT_EQ(rig.cdragon.total_requests(), 0u) << c.state;
    } else {
      EXPECT_TRUE(rig.check()) << c.state;  // an empty or unreadable state: check at once
    }
  }
}

// Whole files of each kind as the repository holds them: ten champions, two rows each.
std::map<std::string, std::string> repository_bodies() {
  // Ten champions make the loss checks easy to count: a file with six of them is missing four, one
  // with eight is missing two.
  const std::pair<const char*, const char*> heroes[] = {
      {"探险家", "Ezreal"}, {"复仇焰魂", "Brand"}, {"九尾妖狐", "Ahri"}, {"影流之主", "Zed"}, {"暗夜猎手", "Vayne"},
      {"牛头酋长", "Alistar"}, {"齐天大圣", "MonkeyKing"}, {"暗裔剑魔", "Aatrox"}, {"正义天使", "Kayle"}, {"离群之刺", "Akali"}};
  std::string csv = "\xEF\xBB\xBF中文名,英文名,等级,总排名,等级内序号,海克斯名称\r\n";
  ojson champions = ojson::object(), pinyin = ojson::object();
  for (const auto& [cn, en] : heroes) {
    // Two rows for each champion give 20 data rows in all. Rows end in CRLF because the acceptance
    // check refuses a file with bare LF line ends.
    csv += fmt::format("{},{},棱彩,1,1,术士果汁盒\r\n{},{},黄金,2,1,坦克引擎\r\n", cn, en, cn, en);
    champions[cn] = en;
    pinyin[cn] = std::string(en).substr(0, 2);
  }
  return {{"hero_augments.csv", csv},
          {"champions.json", dump_json(champions, 4)},
          {"pinyin_map.json", dump_json(pinyin, 4)},
          {"augments_official.json", test::read_file(test::standin("golden") / "augments_official.json")},
          {"augment_alias_zh.json", test::read_file(test::standin("golden") / "augment_alias_zh.json")}};
}

// The repository download against a stand-in repository.
struct RepoRig : test::MaintenanceRig {
  // The server lives as long as the rig and is separate from the one in the base class, so a test
  // can stop or alter the repository alone.
  fakes::StaticServer repo;
  std::vector<std::string> lines;
  LogSink sink = [this](std::string_view l) { lines.emplace_back(l); };
  std::map<std::string, std::string> bodies = repository_bodies();
  RepoRig() {
    ctx.endpoints.repo = repo.base_url() + "/owner/data/main";
    for (const auto& [name, body] : bodies) {
      repo.set(path(name), Reply::text(body));
      // The placeholder is neither a valid table nor JSON, so it offers no champions or pool for a
      // download to be measured against. It also makes an untouched file easy to recognise. Tests
      // of the loss rules overwrite it with the real bodies first.
      test::write_file(data(name), "local " + name);
    }
  }
  static std::string path(const std::string& name) { return "/owner/data/main/data/" + name; }
  std::string local(const std::string& name) const { return test::read_file(data(name)); }
  // True when at least one line begins with the given text. It suits messages whose tail varies,
  // and it does not depend on where in the log the line stands.
  bool said(const std::string& start) const {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(start); });
  }
};

TEST(RepositoryDownload, AllFilesReplacedByteForByte) {
  RepoRig rig;
  // With no file names given, all five files are fetched, and the result is true only because each
  // of them succeeded.
  EXPECT_TRUE(download_from_github(rig.ctx, rig.sink));
  for (const auto& [name, body] : rig.bodies) EXPECT_EQ(rig.local(name), body) << name;
  EXPECT_EQ(rig.lines.front(), "下载中 [1/5]: 英雄海克斯数据...");
  EXPECT_EQ(rig.lines[1], fmt::format("✅ 英雄海克斯数据 下载成功 ({} bytes)", rig.bodies["hero_augments.csv"].size()));
  EXPECT_EQ(rig.lines.back(), "下载完成: 5/5 成功");
}

TEST(RepositoryDownload, EachFileFailsAlone) {
  RepoRig rig;
  // Four of the five files now fail, each for a different reason: an HTTP error, a page that is
  // not JSON, a wrong table header, and JSON without the augments list. Only the alias index
  // remains good, hence the 1/5 below.
  rig.repo.set("/owner/data/main/data/pinyin_map.json", Reply::text("gone", 404));
  // A network login portal answers 200 with its own page; a cut-off statistics file has no header.
  rig.repo.set("/owner/data/main/data/champions.json",
               Reply::make(200, "<!DOCTYPE html><html><body>请先登录</body></html>", "text/html"));
  rig.repo.set("/owner/data/main/data/hero_augments.csv", Reply::text("<html>login</html>\r\n"));
  rig.repo.set("/owner/data/main/data/augments_official.json", Reply::text(R"({"schema": "x"})"));
  EXPECT_FALSE(download_from_github(rig.ctx, rig.sink));
  for (const char* name : {"pinyin_map.json", "champions.json", "hero_augments.csv", "augments_official.json"})
    EXPECT_EQ(rig.local(name), std::string("local ") + name) << name;
  EXPECT_EQ(rig.local("augment_alias_zh.json"), rig.bodies["augment_alias_zh.json"]);
  const auto has = [&](const std::string& line) {
    return std::find(rig.lines.begin(), rig.lines.end(), line) != rig.lines.end();
  };
  EXPECT_TRUE(has("❌ 拼音检索索引 下载失败：127.0.0.1（HTTP 404）"));
  EXPECT_TRUE(has("❌ 英雄名称映射 下载失败 (内容不是有效的 JSON，本地文件未改动)"));
  EXPECT_TRUE(has("❌ 英雄海克斯数据 下载失败 (内容不是海克斯统计表（表头不符），本地文件未改动)"));
  EXPECT_TRUE(has("❌ 官方海克斯数据库 下载失败 (内容没有 augments 列表，本地文件未改动)"));
  EXPECT_EQ(rig.lines.back(), "下载完成: 1/5 成功");

  rig.lines.clear();
  for (const char* name : {"champions.json", "hero_augments.csv", "augments_official.json"})
    rig.repo.set(std::string("/owner/data/main/data/") + name, Reply::text(rig.bodies[name]));
  // Three of the four bad replies are repaired, so four files succeed. The result is still false
  // because the pinyin file keeps answering 404: one failure is enough to fail the whole call,
  // though the others are stored.
  EXPECT_FALSE(download_from_github(rig.ctx, rig.sink));
  EXPECT_EQ(rig.lines.back(), "下载完成: 4/5 成功");
  EXPECT_EQ(rig.local("pinyin_map.json"), "local pinyin_map.json");
}

TEST(RepositoryDownload, NamedFilesUnreachableAndUnconfigured) {
  RepoRig rig;
  // Naming files narrows the run, and the counters follow the requested number, 1/1 and not 1/5.
  // The pinyin file checked below keeps its placeholder because it was not asked for.
  EXPECT_TRUE(download_from_github(rig.ctx, rig.sink, {"champions.json"}));
  EXPECT_EQ(rig.lines, (std::vector<std::string>{"下载中 [1/1]: 英雄名称映射...",
                                                 "✅ 英雄名称映射 下载成功 (" +
                                                     std::to_string(rig.bodies["champions.json"].size()) + " bytes)",
                                                 "下载完成: 1/1 成功"}));
  EXPECT_EQ(rig.local("pinyin_map.json"), "local pinyin_map.json");

  rig.lines.clear();
  rig.repo.stop();
  EXPECT_FALSE(download_from_github(rig.ctx, rig.sink));
  // Index 0 is the "下载中" line of the first file, so its failure stands at index 1. The run then
  // goes on to the other files, which is why the summary still counts five.
  EXPECT_EQ(rig.lines[1], "❌ 英雄海克斯数据 下载失败：127.0.0.1（无法连接）");
  EXPECT_EQ(rig.lines.back(), "下载完成: 0/5 成功");

  rig.lines.clear();
  rig.ctx.endpoints.repo.clear();
  EXPECT_FALSE(download_from_github(rig.ctx, rig.sink));
  // With no repository address there is a single explanatory line, with no progress line for a
  // file and no summary. The line must name the environment variable that sets the address.
  ASSERT_EQ(rig.lines.size(), 1u);
  EXPECT_NE(rig.lines[0].find("未配置数据仓库地址"), std::string::npos);
  EXPECT_NE(rig.lines[0].find("VANTREL_REPO_URL"), std::string::npos);
}

// Answers of the right shape that would put less in place of good local files: each is refused
// with a "❌" line and leaves every local file byte for byte as it was.
TEST(RepositoryDownload, HostileAnswersLeaveGoodFilesAlone) {
  const auto bodies = repository_bodies();
  const std::string& csv = bodies.at("hero_augments.csv");
  const std::string header = "\xEF\xBB\xBF中文名,英文名,等级,总排名,等级内序号,海克斯名称\r\n";
  ojson db = test::parse(bodies.at("augments_official.json"));
  ojson shrunk = db;  // 60 % of the pool gone
  const std::size_t pool = usable_pool_size(db);
  std::size_t dropped = 0;
  for (auto& rec : shrunk["augments"])
    if (is_usable_pool_record(rec) && dropped * 10 < pool * 6) {
      // The flag is cleared and the record kept, so the augments array is as long as before. Only
      // a check that counts usable pool records can notice the loss.
      rec["inAramPool"] = false;
      ++dropped;
    }
  ojson one_champion = ojson::object();
  one_champion["探险家"] = "Ezreal";
  // Cutting at a third plus 5 bytes lands inside a row, and without a declared length the transfer
  // itself looks complete. Only the content can show that the file was cut.
  Reply cut_without_length = Reply::text(csv.substr(0, csv.size() / 3 + 5));  // ends mid-row
  cut_without_length.no_length = true;
  Reply cut_with_length = Reply::text(csv.substr(0, csv.size() - 40));
  // The opposite case: the header promises the full size but 40 bytes never arrive, so the
  // mismatch in length gives the cut away.
  cut_with_length.declared_length = csv.size();
  // Finds the first row end after a quarter of the bytes and adds 2 to keep its CRLF. Every row
  // left is valid, so only a comparison with the local file can refuse it.
  std::string tail_cut = csv.substr(0, csv.find("\r\n", csv.size() / 4) + 2);  // whole rows, a quarter
  // The cases fall into three groups: replies broken in form, replies valid in form but holding
  // far less than the local file, and one that is too large. The last has 3u << 20, or 3,145,728,
  // spaces before its braces.
  struct Case {
    const char* what;
    const char* file;
    Reply reply;
  } cases[] = {
      {"header-only CSV", "hero_augments.csv", Reply::text(header)},
      {"CSV cut mid-row, no Content-Length", "hero_augments.csv", cut_without_length},
      {"CSV shorter than its Content-Length", "hero_augments.csv", cut_with_length},
      {"CSV cut to a quarter of its rows", "hero_augments.csv", Reply::text(tail_cut)},
      {"CSV with LF line ends", "hero_augments.csv", Reply::text(header + "探险家,Ezreal,棱彩,1,1,术士果汁盒\n")},
      {"CSV row with five fields", "hero_augments.csv", Reply::text(header + "探险家,Ezreal,棱彩,1,术士果汁盒\r\n")},
      {"{} champion map", "champions.json", Reply::text("{}")},
      {"one-champion map", "champions.json", Reply::json(one_champion)},
      {"{} pinyin map", "pinyin_map.json", Reply::text("{}")},
      {"{} name index", "augment_alias_zh.json", Reply::text("{}")},
      {"empty pool", "augments_official.json", Reply::text(R"({"augments": []})")},
      {"pool shrunk by 60 %", "augments_official.json", Reply::json(shrunk)},
      {"larger than its kind's cap", "champions.json", Reply::text(std::string(3u << 20, ' ') + "{}")},
  };
  for (const auto& c : cases) {
    RepoRig rig;
    // Overwrites the rig's placeholders with good files, because a reply that holds too little can
    // be recognised only beside a fuller local copy.
    for (const auto& [name, body] : rig.bodies) test::write_file(rig.data(name), body);
    rig.repo.set(RepoRig::path(c.file), c.reply);
    EXPECT_FALSE(download_from_github(rig.ctx, rig.sink, {c.file})) << c.what;
    // Checks all five files, not just the requested one, so that a refusal with side effects on a
    // neighbouring file would show up too.
    for (const auto& [name, body] : rig.bodies) EXPECT_EQ(rig.local(name), body) << c.what << ": " << name;
    EXPECT_TRUE(rig.said("❌ ")) << c.what << "\n" << ::testing::PrintToString(rig.lines);
    EXPECT_EQ(rig.lines.back(), "下载完成: 0/1 成功") << c.what;
  }

  // Genuine changes pass: two champions retired, a pool grown, a statistics file half as long
  // (every champion, one row each).
  RepoRig rig;
  for (const auto& [name, body] : rig.bodies) test::write_file(rig.data(name), body);
  ojson fewer = test::parse(bodies.at("champions.json"));
  fewer.erase("探险家");
  fewer.erase("复仇焰魂");
  rig.repo.set(RepoRig::path("champions.json"), Reply::json(fewer));
  // Eight champions come from the reduced list and the two retired ones are added by hand, giving
  // ten champions with one row each: 10 rows against 20 local ones, exactly half, which is still
  // accepted.
  std::string half = header;
  for (const auto& [cn, en] : fewer.items()) half += cn + "," + en.get<std::string>() + ",棱彩,1,1,术士果汁盒\r\n";
  for (const char* gone : {"探险家,Ezreal", "复仇焰魂,Brand"}) half += std::string(gone) + ",棱彩,1,1,术士果汁盒\r\n";
  // Makes sure the new file has less than two thirds of the old file's bytes. Without this the
  // test could pass while the file was hardly shorter, and would say nothing about tolerating a
  // shorter one.
  ASSERT_LT(half.size() * 3, csv.size() * 2);
  rig.repo.set(RepoRig::path("hero_augments.csv"), Reply::text(half));
  EXPECT_TRUE(download_from_github(rig.ctx, rig.sink, {"champions.json", "hero_augments.csv"}))
      << ::testing::PrintToString(rig.lines);
  EXPECT_EQ(test::parse(rig.local("champions.json")).size(), 8u);
}

// The statistics of the first `count` champions of the repository's champion list, `rows` rows each.
std::string repository_statistics(std::size_t count, int rows) {
  static const ojson champions = test::parse(repository_bodies().at("champions.json"));
  std::string out = "\xEF\xBB\xBF中文名,英文名,等级,总排名,等级内序号,海克斯名称\r\n";
  std::size_t n = 0;
  for (const auto& [cn, en] : champions.items()) {
    // The counter is compared before it is raised, so a count of 6 writes exactly six champions. A
    // count above the list's size simply writes them all. The row number serves as both ranks and
    // as part of the augment name, which keeps a champion's rows distinct.
    if (n++ == count) break;
    for (int r = 1; r <= rows; ++r) out += fmt::format("{},{},黄金,{},{},海克斯{}\r\n", cn, en.get<std::string>(), r, r, r);
  }
  return out;
}

// The statistics are measured in champions: a file with 60 % of the champions and more rows each
// is still a loss. A local statistics file that is damaged, unreadable or missing is no reason to
// take less: the champions it still shows and the local champion list are the measure.
TEST(RepositoryDownload, StatisticsAreMeasuredInChampionsNotRows) {
  const auto bodies = repository_bodies();
  const auto statistics = repository_statistics;
  const std::string& local_csv = bodies.at("hero_augments.csv");  // ten champions, two rows each
  const std::string six_of_ten = statistics(6, 5);                 // 30 rows against 20
  // The position just after the first row end past the middle, so a damaged row can be put between
  // two whole ones. Its unclosed quote can spoil the rows that follow it, while those before it
  // remain readable.
  const std::size_t cut = local_csv.find("\r\n", local_csv.size() / 2) + 2;
  // Six of ten champions is refused and eight of ten accepted, whatever the number of rows. Either
  // local source is enough to measure by: the statistics alone, or the champion list when the
  // statistics are missing or damaged. With neither, even three champions are accepted, since
  // nothing shows a loss.
  struct Case {
    const char* what;
    std::optional<std::string> local_statistics;  // absent: no file
    bool champion_list = true;
    std::string download;
    bool accepted;
  } cases[] = {
      {"six of ten champions, more rows", local_csv, true, six_of_ten, false},
      {"six of ten, no champion list", local_csv, false, six_of_ten, false},
      {"local file with an unclosed quote", local_csv.substr(0, cut) + "探险家,Ezreal,\"黄金,1,1,坏\r\n" + local_csv.substr(cut),
       true, six_of_ten, false},
      {"local file with a foreign header", "name,key\r\n" + local_csv.substr(local_csv.find("\r\n") + 2), true, six_of_ten,
       false},
      {"local file in a legacy encoding", std::string("\xD6\xD0\xCE\xC4\r\n\xB7\xA2"), true, six_of_ten, false},
      {"no local file", std::nullopt, true, six_of_ten, false},
      {"eight of ten", local_csv, true, statistics(8, 3), true},
      {"all ten, one row each", local_csv, true, statistics(10, 1), true},
      {"no local file, all ten", std::nullopt, true, statistics(10, 2), true},
      {"nothing local to measure by", std::nullopt, false, statistics(3, 2), true},
  };
  for (const auto& c : cases) {
    RepoRig rig;
    for (const auto& [name, body] : rig.bodies) test::write_file(rig.data(name), body);
    // Removes the file written by the loop above so that a case without local statistics really
    // starts with none.
    std::filesystem::remove(rig.data(CSV_FILENAME));
    if (c.local_statistics) test::write_file(rig.data(CSV_FILENAME), *c.local_statistics);
    if (!c.champion_list) std::filesystem::remove(rig.data(CHAMPION_ID_FILENAME));
    rig.repo.set(RepoRig::path(CSV_FILENAME), Reply::text(c.download));
    EXPECT_EQ(download_from_github(rig.ctx, rig.sink, {CSV_FILENAME}), c.accepted) << c.what << "\n"
                                                                                  << ::testing::PrintToString(rig.lines);
    if (c.accepted) {
      EXPECT_EQ(rig.local(CSV_FILENAME), c.download) << c.what;
    } else {
      // A refusal must also not create a file where none existed.
      if (c.local_statistics) EXPECT_EQ(rig.local(CSV_FILENAME), *c.local_statistics) << c.what;
      else EXPECT_FALSE(std::filesystem::exists(rig.data(CSV_FILENAME))) << c.what;
      // The numbers are the same in each refused case: 6 champions downloaded, 10 known locally, 4
      // missing. A damaged local file must therefore not lower the known total, since the champion
      // list fills in what the file no longer shows.
      EXPECT_TRUE(rig.said("❌ 英雄海克斯数据 下载失败 (内容只有 6 个英雄的数据，缺少本地已有的 4 个英雄")) << c.what << "\n"
                                                                                         << ::testing::PrintToString(rig.lines);
    }
  }
}

// Every champion but a thin file: fewer than half of the local rows that still read is refused
// with a line saying so, and the local file stays. A local file that reads no row is no measure.
TEST(RepositoryDownload, StatisticsWithEveryChampionButFewRowsAreRefused) {
  // All downloads in this test hold all ten champions, so the champion rule is met and only the
  // row rule can refuse. Against 30 local rows, 10 * 2 = 20 is below 30 and refused, while 20 * 2
  // = 40 is enough.
  const std::string full = repository_statistics(10, 3);  // 30 rows
  struct Case {
    const char* what;
    std::string local_statistics;
    std::string download;
    const char* refusal;  // null: accepted
  } cases[] = {
      {"a third of the rows", full, repository_statistics(10, 1), "只有 10 行数据，不到本地 30 行的一半"},
      {"two thirds of the rows", full, repository_statistics(10, 2), nullptr},
      {"local file damaged at its end: its rows that read count", full + "探险家,Ezreal,\"黄金,1,1,坏\r\n",
       repository_statistics(10, 1), "只有 10 行数据，不到本地 30 行的一半"},
      {"local file that reads no row", std::string("\xD6\xD0\xCE\xC4\r\n\xB7\xA2"), repository_statistics(10, 1), nullptr},
  };
  RepoRig rig;  // one for all: each stand-in takes seconds to stop
  for (const auto& [name, body] : rig.bodies) test::write_file(rig.data(name), body);
  for (const auto& c : cases) {
    rig.lines.clear();
    // The shared rig needs the local file rewritten for every case, because an accepted download
    // has replaced it. The log is cleared for the same reason: an earlier refusal must not satisfy
    // a later expectation.
    test::write_file(rig.data(CSV_FILENAME), c.local_statistics);
    rig.repo.set(RepoRig::path(CSV_FILENAME), Reply::text(c.download));
    EXPECT_EQ(download_from_github(rig.ctx, rig.sink, {CSV_FILENAME}), !c.refusal) << c.what << "\n"
                                                                                  << ::testing::PrintToString(rig.lines);
    if (c.refusal) {
      EXPECT_EQ(rig.local(CSV_FILENAME), c.local_statistics) << c.what;
      EXPECT_TRUE(rig.said(fmt::format("❌ 英雄海克斯数据 下载失败 (内容{}，本地文件未改动)", c.refusal))) << c.what << "\n"
                                                                                      << ::testing::PrintToString(rig.lines);
    } else {
      EXPECT_EQ(rig.local(CSV_FILENAME), c.download) << c.what;
    }
  }
}

TEST(RepositoryDownload, WhatCountsAsAFileOfItsKind) {
  const std::string header = "中文名,英文名,等级,总排名,等级内序号,海克斯名称";
  // Looks at the content alone, with no local file to compare. A comma inside quotes stays within
  // one field. A byte order mark is fine in the table but refused in JSON, as is a byte that is
  // not valid UTF-8. A pool whose one name is just question marks counts as empty.
  struct Case {
    const char* file;
    std::string body;
    bool ok;
  } cases[] = {
      {"hero_augments.csv", header + "\r\n探险家,Ezreal,棱彩,1,1,\"A,B\"\r\n", true},
      {"hero_augments.csv", "\xEF\xBB\xBF" + header + "\r\n探险家,Ezreal,棱彩,1,1,术士果汁盒\r\n", true},
      {"hero_augments.csv", header + "\r\n", false},  // no data row
      {"hero_augments.csv", header + "\n探险家,Ezreal,棱彩,1,1,术士果汁盒\n", false},
      {"hero_augments.csv", "中文名,英文名,等级,等级内序号,海克斯名称\r\n探险家,Ezreal,棱彩,1,术士果汁盒\r\n", false},
      {"hero_augments.csv", "中文名,英文名\r\n", false},
      {"hero_augments.csv", "", false},
      {"champions.json", "[]", false},
      {"champions.json", "{}", false},
      {"champions.json", R"({"探险家": 5})", false},
      {"champions.json", "\xEF\xBB\xBF{\"探险家\": \"Ezreal\"}", false},  // the readers refuse a byte order mark
      {"champions.json", R"({"探险家": "Ezreal"})", true},
      {"augment_alias_zh.json", R"({"术士果汁盒": ["A", "B"]})", true},
      {"augments_official.json", R"({"augments": {}})", false},
      {"augments_official.json", R"({"augments": [{"apiName": "A", "nameZh": "？？", "inAramPool": true}]})", false},
      {"augments_official.json", R"({"augments": [{"apiName": "A", "nameZh": "甲", "inAramPool": true}]})", true},
      {"augment_alias_zh.json", "{\"a\": \"\xFF\"}", false},
  };
  // check_data_file returns an optional that holds something when the body is refused, so an empty
  // result means accepted; hence the negation.
  for (const auto& c : cases) EXPECT_EQ(!check_data_file(c.file, c.body).has_value(), c.ok) << c.file << ": " << c.body;
}

TEST(DataDirectory, LeftoverTemporaryFilesGoAtStart) {
  test::TempDir dir;
  // One hour of age separates an abandoned temporary file from one that may still be in use.
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  // Two naming patterns are recognised: a dot, the data file's name and a random part, or the data
  // file's name followed by two numbers. The kept .tmp names below are just as old but do not
  // contain a data file's name, so age alone must not remove them.
  const char* leftovers[] = {".hero_augments.csv.Ab12Cd.tmp", ".champions.json.x9Y8z7.tmp",
                             "augments_official.json.4242.99887766.tmp"};
  const char* kept[] = {"hero_augments.csv", "notes.tmp", ".settings.tmp", "champions.json"};
  for (const char* name : leftovers) test::write_file(dir / name, "half");
  for (const char* name : kept) test::write_file(dir / name, "keep");
  // The times are set after the writing, since writing a file would bring its time back to now.
  for (const char* name : leftovers) std::filesystem::last_write_time(dir / name, old);
  for (const char* name : kept) std::filesystem::last_write_time(dir / name, old);
  // Matches the name pattern but is new, so it has to stay: deleting it would pull the file away
  // from a write in progress.
  test::write_file(dir / ".pinyin_map.json.Qq11Ww.tmp", "a write going on right now");

  EXPECT_EQ(remove_leftover_temp_files(dir.path()), 3u);
  for (const char* name : leftovers) EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
  for (const char* name : kept) EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
  EXPECT_TRUE(std::filesystem::exists(dir / ".pinyin_map.json.Qq11Ww.tmp"));
}

// The statistics file cannot be written (the file size limit stands in for a full disk): the update
// fails with "❌", never "✅ 数据合并保存完成", and the old file stays.
TEST(StatisticsMerge, AFailedWriteIsAFailure) {
  RepoRig rig;
  const std::string csv = rig.bodies["hero_augments.csv"];
  test::write_file(rig.data(CSV_FILENAME), csv);
  // The champion names are supplied in both directions from one list, so the two maps agree.
  OfficialChampionData official;
  const ojson champions = test::parse(rig.bodies["champions.json"]);
  for (const auto& [cn, en] : champions.items()) {
    official.en_to_cn.insert_or_assign(en.get<std::string>(), cn);
    official.cn_to_en.insert_or_assign(cn, en.get<std::string>());
  }
  HeroStatsUpdater updater(rig.ctx);
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  // Writing past the file size limit raises SIGXFSZ, which ends the process by default. With the
  // signal ignored the write fails with an error instead, and that error is what the updater must
  // handle.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = before;
  // Only the soft limit is lowered. The hard limit stays, so the old value can be restored without
  // special rights. Half the current size is too little for the merged table.
  small.rlim_cur = csv.size() / 2;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool ok = updater.run_update("patch", rig.sink, official);  // nothing to scrape: only the merge
  // The limit applies to the whole process, so it is lifted right after the call, before the
  // expectations can write any output to a file.
  setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_FALSE(ok);
  EXPECT_EQ(rig.lines.back(), "❌ 数据合并保存失败，统计文件保持原样");
  EXPECT_FALSE(rig.said("✅ 数据合并保存完成"));
  EXPECT_TRUE(rig.log.contains("❌ 写入主文件失败: "));
  EXPECT_EQ(rig.local(CSV_FILENAME), csv);

  rig.lines.clear();
  // The same updater succeeds once the limit is gone, so the failed run left nothing behind that
  // blocks a later one.
  EXPECT_TRUE(updater.run_update("patch", rig.sink, official));
  EXPECT_EQ(rig.lines.back(), "✅ 数据合并保存完成");
}

TEST(Endpoints, FileThenEnvironment) {
  test::TempDir dir;
  test::write_file(dir / "endpoints.json",
                   R"({"ddragon": "http://dd.example/", "cdragon": "ftp://no", "repo": "https://raw.example/o/r/main"})");
  ::setenv("VANTREL_CDRAGON_URL", "http://127.0.0.1:9/", 1);
  ::setenv("VANTREL_STATS_URL", "not an address", 1);
  // The variables must be set during this call and are removed straight afterwards, so that the
  // second read and other tests see none of them.
  const EndpointsRead read = read_endpoints(dir.path());
  ::unsetenv("VANTREL_CDRAGON_URL");
  ::unsetenv("VANTREL_STATS_URL");
  EXPECT_EQ(read.endpoints.ddragon, "http://dd.example");
  // The environment wins over the file, here replacing an address with an unsupported scheme by a
  // usable one. The trailing slash is dropped, so paths can be appended without doubling it.
  EXPECT_EQ(read.endpoints.cdragon, "http://127.0.0.1:9");
  // An unusable value in the environment is not taken; the built-in default stays. Together with
  // the ftp address in the file that makes two unusable values and the two warnings expected
  // below.
  EXPECT_EQ(read.endpoints.stats, Endpoints{}.stats);
  EXPECT_EQ(read.endpoints.repo, "https://raw.example/o/r/main");
  EXPECT_EQ(read.warnings.size(), 2u) << ::testing::PrintToString(read.warnings);

  test::write_file(dir / "endpoints.json", "{broken");
  const EndpointsRead broken = read_endpoints(dir.path());
  EXPECT_EQ(broken.endpoints.repo, "");  // no data repository unless one is configured
  EXPECT_EQ(broken.endpoints.ddragon, Endpoints{}.ddragon);
  ASSERT_EQ(broken.warnings.size(), 1u);
}

// Driver mirrors a player adds: kept in order per browser kind, each with its own host; an entry
// without an https index or with a host that is not a bare host name is refused with a warning
// naming it, and the others stay.
TEST(Endpoints, DriverMirrorsPerBrowserKind) {
  test::TempDir dir;
  test::write_file(dir / "endpoints.json", R"({"driver_mirrors": {
    "chrome": [{"index": "https://cft.mirror.example/cft/", "host": "CDN.Mirror.example"},
               {"index": "http://plain.example/cft", "host": "plain.example"},
               {"index": "https://b.example/cft", "host": "b.example/evil"},
               {"index": "https://c.example:8443/x", "host": "c.example:8443"}],
    "edge": [{"index": "https://edge.mirror.example", "host": "edge.mirror.example"}, "https://bare.example"]}})");
  const EndpointsRead read = read_endpoints(dir.path());
  // Of the four chrome entries the first and the last remain. The second has a plain http index
  // and the third a path in its host. A port in the host is allowed.
  ASSERT_EQ(read.endpoints.chrome_driver_mirrors.size(), 2u);
  EXPECT_EQ(read.endpoints.chrome_driver_mirrors[0].index_url, "https://cft.mirror.example/cft");
  // The host is stored in lower case, although the file writes it with capitals.
  EXPECT_EQ(read.endpoints.chrome_driver_mirrors[0].download_host, "cdn.mirror.example");
  EXPECT_EQ(read.endpoints.chrome_driver_mirrors[1].download_host, "c.example:8443");
  ASSERT_EQ(read.endpoints.edge_driver_mirrors.size(), 1u);
  EXPECT_EQ(read.endpoints.edge_driver_mirrors[0].index_url, "https://edge.mirror.example");
  ASSERT_EQ(read.warnings.size(), 3u) << ::testing::PrintToString(read.warnings);
  // Entries are numbered from 1 in the warnings, and by their place in the file, not among the
  // accepted ones, so a player can find the entry meant.
  EXPECT_NE(read.warnings[0].find("driver_mirrors.chrome 的第 2 项"), std::string::npos) << read.warnings[0];
  EXPECT_NE(read.warnings[1].find("driver_mirrors.chrome 的第 3 项"), std::string::npos) << read.warnings[1];
  EXPECT_NE(read.warnings[2].find("driver_mirrors.edge 的第 2 项"), std::string::npos) << read.warnings[2];

  // A list where an object with one key per browser kind is expected: it is ignored as a whole,
  // with one warning and not one per item.
  test::write_file(dir / "endpoints.json", R"({"driver_mirrors": ["https://x.example"]})");
  const EndpointsRead wrong = read_endpoints(dir.path());
  EXPECT_TRUE(wrong.endpoints.chrome_driver_mirrors.empty());
  EXPECT_EQ(wrong.warnings.size(), 1u);
}

}  // namespace
