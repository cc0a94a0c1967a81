#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "core/config.hpp"
#include "core/datafiles.hpp"
#include "core/json_fields.hpp"
#include "maintenance/augment_builder.hpp"
#include "maintenance/maintenance_rig.hpp"

using namespace vantrel;
using namespace vantrel::maintenance;
using namespace std::chrono_literals;
using fakes::Reply;

namespace {

std::string json_of_size(std::size_t n) { return "[" + std::string(n - 2, ' ') + "]"; }

std::vector<std::string> api_names(const ojson& db) {
  std::vector<std::string> out;
  for (const auto& r : db["augments"]) out.push_back(r["apiName"].get<std::string>());
  return out;
}

const ojson* record(const ojson& db, const std::string& api) {
  for (const auto& r : db["augments"])
    if (r["apiName"] == api) return &r;
  return nullptr;
}

TEST(AugmentText, MarkupAndPaths) {
  EXPECT_EQ(strip_tags("A<br />B&nbsp;C&amp;D<font color='x'>E</font>"), "A\nB C&DE");
  EXPECT_EQ(strip_tags("a<br>b<br/>c"), "a\nb\nc");
  EXPECT_EQ(strip_tags("  <>x &lt; y\t\n"), "<>x &lt; y");  // "<>" is no tag; other entities stay
  EXPECT_EQ(strip_tags(""), "");
  EXPECT_EQ(strip_tags_value(ojson()), "");
  EXPECT_EQ(path_to_api("/a/b/ARAM_Foo/"), "ARAM_Foo");
  EXPECT_EQ(path_to_api("Maps/ModeSpecificData/Augments/Flash2"), "Flash2");
  EXPECT_EQ(path_to_api("HexCore"), "HexCore");
  EXPECT_EQ(path_to_api("///"), "");
}

TEST(AugmentText, DefinitionsAtAnyDepthFirstOfEqualSizeStays) {
  const std::string tree = (R"({
    "a": {"__type": "AugmentData", "AugmentNameId": "Dup", "NameTra": "first", "x": 1},
    "b": [{"deep": {"__type": "AugmentData", "AugmentNameId": "Dup", "NameTra": "second", "y": 2}}],
    "c": {"__type": "AugmentData", "AugmentNameId": "Grow", "NameTra": "small"},
    "d": {"__type": "AugmentData", "AugmentNameId": "Grow", "NameTra": "bigger", "extra": true},
    "e": {"__type": "AugmentData", "AugmentNameId": ""},
    "f": {"__type": "SpellData", "AugmentNameId": "NotOne"}
  })");
  const auto defs = collect_augment_data(tree);
  ASSERT_EQ(defs.size(), 2u);
  EXPECT_EQ(defs.at("Dup")["NameTra"], "first");    // equal member counts: the first one met stays
  EXPECT_EQ(defs.at("Grow")["NameTra"], "bigger");  // more members replace
  // An outer definition is met before the ones inside it.
  const auto nested = collect_augment_data(R"([{"__type": "AugmentData", "AugmentNameId": "N", "v": "outer",
      "inner": {"__type": "AugmentData", "AugmentNameId": "N", "v": "inner", "w": 1}}])");
  EXPECT_EQ(nested.at("N")["v"], "outer");
  EXPECT_THROW(collect_augment_data("{\"a\": "), DataFileError);
}

TEST(AugmentText, StringTableKeysWithoutRegardToCase) {
  const auto strings = read_string_table(R"({"version": {"entries": {"x": "no"}}, "entries": {
      "Kiwi_A_Name": "甲", "kiwi_a_name": "乙", "Num": 3, "Nested": {"t": "x"}}, "tail": ["y"]})");
  EXPECT_EQ(strings, (std::map<std::string, std::string>{{"kiwi_a_name", "乙"}, {"num", "3"}, {"nested", ""}}));
  EXPECT_THROW(read_string_table(R"({"strings": {}})"), DataFileError);
  EXPECT_THROW(read_string_table("\xEF\xBB\xBF{\"entries\": {}}"), DataFileError);
}

// Keys CommunityDragon could not resolve stand as "{hex}": the low 39 bits of XXH3-64 (newer
// files) or XXH64 (older) of the lower-cased key; 40 bits in older table formats. Expected values
// from xxhsum.
TEST(AugmentText, UnresolvedStringTableKeysByTheirHash) {
  EXPECT_EQ(string_table_keys("Kiwi_ARAM_BigBrain_Name"),
            (std::vector<std::string>{"kiwi_aram_bigbrain_name", "{59bf4024d3}", "{358caf12c0}", "{d9bf4024d3}",
                                      "{358caf12c0}"}));
  const auto strings = read_string_table(R"({"entries": {"{0059BF4024D3}": "智慧超载", "{358caf12c0}": "旧哈希"}})");
  EXPECT_EQ(strings, (std::map<std::string, std::string>{{"{59bf4024d3}", "智慧超载"}, {"{358caf12c0}", "旧哈希"}}));
}

TEST(PoolSignature, FingerprintOfNamesAndRaritiesOnly) {
  const ojson db = test::parse(R"({"augments": [
    {"apiName": "B", "nameZh": "乙", "rarity": "kGold", "inAramPool": true, "descZh": "x"},
    {"apiName": "A", "nameZh": "甲", "rarity": "kSilver", "inAramPool": true},
    {"apiName": "C", "nameZh": "丙", "rarity": "kGold", "inAramPool": false}
  ]})");
  // SHA-1 of "A|甲|kSilver\nB|乙|kGold", first 16 hex characters.
  EXPECT_EQ(pool_signature(db), "0b2f643b990fff7a");
  ojson other = db;
  other["augments"][0]["descZh"] = "changed";
  other["augments"][2]["nameZh"] = "outside the pool";
  std::swap(other["augments"][0], other["augments"][1]);
  EXPECT_EQ(pool_signature(other), pool_signature(db));
  other["augments"][0]["rarity"] = "kPrismatic";
  EXPECT_NE(pool_signature(other), pool_signature(db));
}

// The cached download: when the cache is trusted, retries, the parse check before the replace,
// the pauses between attempts and the progress line.
class Download : public ::testing::Test {
 protected:
  test::MaintenanceRig rig;
  AugmentBuilder builder{rig.ctx};
  std::filesystem::path dest = rig.home / "cache" / "x.json";
  std::string url = rig.cdragon.base_url() + "/x.json";
};

TEST_F(Download, CachedCopyOver1024BytesIsReusedOtherwiseFetched) {
  rig.cdragon.set("/x.json", Reply::json({{"fresh", true}}));
  for (const std::size_t size : {1024u, 1025u}) {
    test::write_file(dest, json_of_size(size));
    const auto before = rig.cdragon.count("/x.json");
    EXPECT_EQ(builder.download(url, dest), dest);
    const bool fetched = rig.cdragon.count("/x.json") > before;
    EXPECT_EQ(fetched, size == 1024u) << size;
    EXPECT_EQ(test::read_file(dest), size == 1024u ? R"({"fresh":true})" : json_of_size(size)) << size;
  }
  builder.download(url, dest, /*refresh=*/true);  // refresh fetches whatever the cache holds
  EXPECT_EQ(test::read_file(dest), R"({"fresh":true})");
}

TEST_F(Download, EmptyAnswerIsRetriedAtOnceFailuresAfterAPause) {
  rig.cdragon.queue("/x.json", {Reply::text("", 200), Reply::text("busy", 503), Reply::json({1, 2})});
  test::DetailCapture detail;
  EXPECT_EQ(builder.download(url, dest), dest);
  EXPECT_EQ(rig.cdragon.count("/x.json"), 3u);
  // No pause after the empty answer; 2 s times the attempt's number after the failed one.
  EXPECT_EQ(rig.pauses, (std::vector<std::chrono::milliseconds>{4000ms}));
  // Each try's failure goes to the detail log; the player's log names the address once.
  EXPECT_TRUE(detail.contains("[下载] 第 2 次失败: " + url + ": HTTP 503")) << ::testing::PrintToString(detail.lines);
  EXPECT_FALSE(rig.log.contains("次失败")) << ::testing::PrintToString(rig.log.lines);
  EXPECT_EQ(std::count(rig.log.lines.begin(), rig.log.lines.end(), "    [下载] " + url), 1);
  EXPECT_EQ(test::read_file(dest), "[1,2]");
  EXPECT_FALSE(std::filesystem::exists(dest.string() + ".part"));
}

TEST_F(Download, BodyThatDoesNotParseNeverReplacesTheCache) {
  const std::string cached = R"(["cached"])";  // small, so a new copy is asked for
  test::write_file(dest, cached);
  rig.cdragon.set("/x.json", Reply::text("<html><body>请登录上网</body></html>", 200));
  try {
    builder.download(url, dest);
    FAIL() << "a page that is no JSON was accepted";
  } catch (const BuildError& e) {
    // One line for the four tries: the host, the last reason, how often it was tried.
    const std::string what = e.what();
    EXPECT_EQ(what.rfind("下载失败：127.0.0.1（", 0), 0u) << what;
    EXPECT_TRUE(what.ends_with("），已试 4 次")) << what;
  }
  EXPECT_EQ(rig.cdragon.count("/x.json"), 4u);
  EXPECT_EQ(rig.pauses, (std::vector<std::chrono::milliseconds>{2000ms, 4000ms, 6000ms, 8000ms}));
  EXPECT_EQ(test::read_file(dest), cached);
  EXPECT_FALSE(std::filesystem::exists(dest.string() + ".part"));
}

TEST_F(Download, ProgressEveryFourMebibytesAndTheFinalSize) {
  // 4.5 MiB: the running total passes a 4 MiB mark once; the last, shorter chunk lies past it.
  const std::size_t size = 4 * 1048576 + 524288;
  rig.cdragon.set("/x.json", Reply::text(json_of_size(size), 200));
  builder.download(url, dest);
  EXPECT_EQ(rig.progress, (std::vector<std::string>{"           4.0 MB"}));
  EXPECT_TRUE(rig.log.contains("           完成 4.50 MB               "));

  rig.progress.clear();
  rig.cdragon.set("/x.json", Reply::text(json_of_size(100000), 200));
  builder.download(url, dest, true);
  EXPECT_EQ(rig.progress, (std::vector<std::string>{"           0.1 MB"}));  // a small file shows once
}

TEST_F(Download, OptionalSourceGivesUpAfterTwoTries) {
  EXPECT_FALSE(builder.download_optional(url, dest).has_value());  // the stand-in has no /x.json
  EXPECT_EQ(rig.cdragon.count("/x.json"), 2u);
  EXPECT_TRUE(rig.log.contains("    [可选源跳过] 下载失败：127.0.0.1（HTTP 404），已试 2 次"))
      << ::testing::PrintToString(rig.log.lines);
}

TEST(FetchPatch, CacheFileThenDataDragonThenUnknown) {
  test::MaintenanceRig rig;
  AugmentBuilder builder(rig.ctx);
  test::TempDir cache;
  EXPECT_EQ(builder.fetch_patch(cache.path()), "16.15.1");  // the stand-in's version list
  test::write_file(cache / "versions.json", R"(["15.99.1", "15.98.1"])");
  EXPECT_EQ(builder.fetch_patch(cache.path()), "15.99.1");
  EXPECT_EQ(rig.ddragon.count("/api/versions.json"), 1u);  // the cache file needs no request
  rig.ddragon.stop();
  EXPECT_EQ(builder.fetch_patch(), "unknown");
  test::write_file(cache / "versions.json", "not json");
  EXPECT_EQ(builder.fetch_patch(cache.path()), "unknown");
}

// The full build of the stand-in's real pool lists and English table with the small invented
// Chinese table, string table and AugmentData excerpt: every written byte against golden files.
TEST(FullBuild, WrittenFilesMatchTheGoldenFiles) {
  test::MaintenanceRig rig(test::standin("cdragon"));
  rig.ctx.now = [] { return std::chrono::system_clock::from_time_t(1767225600); };
  AugmentBuilder builder(rig.ctx);
  ojson db = builder.build(DEFAULT_LOCALE, DEFAULT_MODE, rig.home / "cache");

  std::time_t t = 1767225600;
  char expected_time[32];
  std::strftime(expected_time, sizeof expected_time, "%Y-%m-%d %H:%M:%S", std::localtime(&t));
  EXPECT_EQ(db["generatedAt"], expected_time);
  db["generatedAt"] = "2026-01-01 00:00:00";  // the golden file is the same in every time zone

  std::string error;
  ASSERT_TRUE(write_augments_official(rig.data(AUGMENTS_FILENAME), db, error)) << error;
  EXPECT_EQ(write_alias_index(db, rig.home / "data"), rig.data(AUGMENT_ALIAS_FILENAME));
  EXPECT_EQ(write_rarity_reference(db, rig.home / "data"), rig.data(RARITY_MAP_FILENAME));
  const bool update = std::getenv("VANTREL_UPDATE_GOLDEN") != nullptr;
  for (const char* name : {AUGMENTS_FILENAME, AUGMENT_ALIAS_FILENAME, RARITY_MAP_FILENAME}) {
    std::string text = test::read_file(rig.data(name));
    text = std::regex_replace(text, std::regex(rig.cdragon.base_url()), "http://cdragon.test");
    const auto golden = test::standin("golden") / name;
    if (update) test::write_file(golden, text);
    EXPECT_EQ(text, test::read_file(golden)) << name << " differs from its golden file";
  }

  // What the golden files say, checked on their own.
  EXPECT_EQ(db["counts"], test::parse(R"({"definitions": 250, "aramPool": 246, "aramSpecific": 142, "shared": 104,
                                          "missingZhName": 214, "missingDesc": 244})"));
  EXPECT_EQ(db["missingZhName"].size(), 80u);
  EXPECT_EQ(db["allModes"], test::parse(R"({"CHERRY": 1, "KIWI": 223, "KIWI_JADE": 198})"));
  const auto names = api_names(db);
  ASSERT_EQ(names.size(), 250u);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.begin() + 246));
  EXPECT_TRUE(std::is_sorted(names.begin() + 246, names.end()));
  EXPECT_EQ(db["augments"][245]["inAramPool"], true);
  EXPECT_EQ(db["augments"][246]["inAramPool"], false);
  const ojson& poltergeist = *record(db, "Poltergeist");  // no table row: name from the string table
  EXPECT_EQ(poltergeist["nameZh"], "捣蛋鬼");
  EXPECT_EQ(poltergeist["descZh"], "召唤一个幽灵 骚扰附近的敌人。");
  EXPECT_EQ(poltergeist["lcuId"], nullptr);
  EXPECT_EQ(record(db, "ARAM_FeeltheBurn")->at("rarityZh"), "棱彩");  // numeric rarity 2, no table code
  EXPECT_EQ(record(db, "ARAM_Overflow")->at("nameZh"), "溢流");
  EXPECT_EQ(record(db, "Flash2")->at("descZh"), "闪现之后可在\n短时间内再次闪现。");
  EXPECT_TRUE(rig.log.contains("    KIWI,KIWI_JADE → 并集 246 个；全部模式: CHERRY(1), KIWI(223), KIWI_JADE(198)"));
  // Rows that no name or id joins are not indexed (the English table has 314 of them).
  EXPECT_TRUE(rig.log.contains("    LCU 总表 34 条，英文名 154 条"));
}

// Small sources served inline, for the cases the real lists do not show.
struct InlineSources : test::MaintenanceRig {
  void serve(const std::string& lists, const std::string& table, const std::optional<std::string>& table_en) {
    cdragon.set(test::LISTS_PATH, Reply::text(lists));
    cdragon.set(test::TABLE_PATH, Reply::text(table));
    if (table_en) cdragon.set(test::TABLE_EN_PATH, Reply::text(*table_en));
    cdragon.set(test::MODE_DATA_PATH, Reply::text(R"({"x": {"__type": "AugmentData", "AugmentNameId": "mixed",
        "DescriptionTra": "Key_Desc", "AugmentPlatformId": 77}})"));
    cdragon.set(test::STRINGS_PATH, Reply::text(R"({"entries": {"key_desc": "描述"}})"));
  }
};

TEST(FullBuild, CanonicalSpellingAndMissingPool) {
  InlineSources rig;
  rig.serve(R"([{"modeName": "KIWI", "augmentList": ["/p/mixed/", "/p/Lonely"]}, {"augmentList": ["/p/Odd"]}])",
            R"([{"augmentNameId": "MIXED", "id": 5, "nameTRA": "混合", "rarity": "kEventChoice"}, {"id": 9, "nameTRA": "无名"}])",
            std::nullopt);
  AugmentBuilder builder(rig.ctx);
  const ojson db = builder.build(DEFAULT_LOCALE, "KIWI", rig.home / "cache");
  // "mixed" in the pool and the mode data, "MIXED" in the table: one record under the table's
  // spelling, which is not the pool's exact spelling; its definition is found by the lower-cased name.
  EXPECT_EQ(api_names(db), (std::vector<std::string>{"Lonely", "MIXED"}));
  const ojson& mixed = *record(db, "MIXED");
  EXPECT_EQ(mixed["inAramPool"], false);
  EXPECT_EQ(mixed["rarityZh"], "事件抉择");
  EXPECT_EQ(mixed["descZh"], "描述");
  EXPECT_EQ(mixed["platformId"], 77);
  EXPECT_EQ(db["allModes"], test::parse(R"({"KIWI": 2, "?": 1})"));
  EXPECT_TRUE(rig.log.contains("    [可选源跳过]"));  // no English table at the stand-in

  try {
    builder.build(DEFAULT_LOCALE, " KIWI , NOPE,", rig.home / "cache");
    FAIL() << "a pool missing from the lists was accepted";
  } catch (const BuildError& e) {
    EXPECT_STREQ(e.what(), "❌ 模式池里没有 ['NOPE']，可选: ['KIWI', '?']");
  }
}

TEST(LightBuild, KeepsWhatOnlyThePreviousDatabaseKnows) {
  InlineSources rig;
  rig.serve(R"([{"modeName": "KIWI", "augmentList": ["/p/ARAM_New", "/p/ARAM_Kept", "/p/NoName"]}])",
            R"([{"augmentNameId": "ARAM_New", "id": 1, "nameTRA": "新的<br>名字", "rarity": "kGold",
                 "augmentSmallIconPath": "/icons/new.png"},
                {"augmentNameId": "ARAM_Kept", "id": 2, "nameTRA": "", "rarity": "kUnknown"}])",
            R"([{"augmentNameId": "ARAM_New", "nameTRA": "New One"}])");
  const auto previous = rig.home / "old.json";
  test::write_file(previous, R"({"augments": [
    {"apiName": "ARAM_Kept", "nameZh": "旧名", "nameEn": "Old Kept", "descZh": "旧描述", "rarity": "kSilver",
     "rarityZh": "白银", "platformId": 42, "iconLarge": "big.png", "rootSpell": "Spell", "inAramPool": true},
    {"apiName": "Retired", "nameZh": "退役", "nameEn": "Retired", "descZh": "", "rarity": "kGold", "inAramPool": true}
  ]})");
  AugmentBuilder builder(rig.ctx);
  const ojson db = builder.build_minimal(rig.home / "cache", DEFAULT_LOCALE, DEFAULT_MODE, previous);

  EXPECT_EQ(api_names(db), (std::vector<std::string>{"ARAM_Kept", "ARAM_New", "Retired"}));  // NoName: no name anywhere
  EXPECT_EQ(*record(db, "ARAM_Kept"), test::parse(R"({"apiName": "ARAM_Kept", "lcuId": 2, "platformId": 42,
      "nameZh": "旧名", "nameEn": "Old Kept", "descZh": "旧描述", "rarity": "kUnknown", "rarityZh": "白银",
      "inAramPool": true, "aramSpecific": true, "iconSmall": "", "iconLarge": "big.png", "rootSpell": "Spell"})"));
  EXPECT_EQ(*record(db, "ARAM_New"), test::parse(R"({"apiName": "ARAM_New", "lcuId": 1, "platformId": null,
      "nameZh": "新的\n名字", "nameEn": "New One", "descZh": "", "rarity": "kGold", "rarityZh": "黄金",
      "inAramPool": true, "aramSpecific": true, "iconSmall": "icons/new.png", "iconLarge": "", "rootSpell": ""})"));
  EXPECT_EQ(record(db, "Retired")->at("inAramPool"), false);  // only the old database had it
  EXPECT_EQ(db["source"], LIGHT_BUILD_SOURCE);
  EXPECT_EQ(db["counts"], test::parse(R"({"definitions": 3, "aramPool": 2, "aramSpecific": 2, "shared": 0,
                                          "missingZhName": 0, "missingDesc": 1})"));
  EXPECT_EQ(db["sourceUrls"].size(), 2u);
  // It never asks for the two large sources.
  EXPECT_EQ(rig.cdragon.count(test::MODE_DATA_PATH) + rig.cdragon.count(test::STRINGS_PATH), 0u);

  // Neither pool in the lists: no pool at all, no failure.
  rig.cdragon.set(test::LISTS_PATH, Reply::text(R"([{"modeName": "CHERRY", "augmentList": ["/p/ARAM_New"]}])"));
  const ojson none = builder.build_minimal(rig.home / "cache", DEFAULT_LOCALE, DEFAULT_MODE, previous);
  EXPECT_EQ(none["counts"]["aramPool"], 0);

  // The full build stops instead.
  EXPECT_THROW(builder.build(DEFAULT_LOCALE, DEFAULT_MODE, rig.home / "cache"), BuildError);
}

// The real files' shape: tables without augmentNameId, most string-table keys unresolved. The rows
// join by numeric id (the mode data's in the full build, the previous database's in the light one)
// and every pool record gets its Chinese name.
TEST(NeutralSources, EveryPoolRecordHasItsChineseName) {
  test::MaintenanceRig rig(test::standin("cdragon-neutral"));
  test::write_file(rig.home / "cache" / "versions.json", R"(["16.15.1"])");
  AugmentBuilder builder(rig.ctx);
  const ojson db = builder.build(DEFAULT_LOCALE, DEFAULT_MODE, rig.home / "cache");
  std::size_t pool = 0;
  for (const auto& rec : db["augments"]) {
    if (!rec["inAramPool"].get<bool>()) continue;
    ++pool;
    EXPECT_FALSE(rec["nameZh"].get<std::string>().empty()) << rec.dump();
    EXPECT_FALSE(rec["descZh"].get<std::string>().empty()) << rec.dump();
    EXPECT_FALSE(rec["lcuId"].is_null()) << rec.dump();
  }
  EXPECT_EQ(pool, 246u);
  EXPECT_EQ(db["counts"]["missingZhName"], 0);
  EXPECT_EQ(record(db, "ARAM_BigBrain")->at("nameZh"), "智慧超载");        // the table's row, joined by id
  EXPECT_EQ(record(db, "ARAM_BigBrain")->at("nameEn"), "Big Brain");      // the English row, joined by id
  EXPECT_EQ(record(db, "ARAM_ADAPt")->at("nameZh"), "测试海克斯000");     // a resolved key
  EXPECT_EQ(record(db, "ARAM_AllForYou")->at("nameZh"), "全心为你");
  EXPECT_EQ(record(db, "ARAM_CourageoftheColossus")->at("nameZh"), "测试海克斯016");  // XXH64 form
  EXPECT_EQ(record(db, "ARAM_DiveBomber")->at("nameZh"), "测试海克斯022");            // XXH3 form
  EXPECT_EQ(record(db, "ARAM_DiveBomber")->at("descZh"), "测试描述022");

  // The light build has no mode data: the previous database's ids join the rows.
  const auto previous = rig.home / "previous.json";
  std::string error;
  ASSERT_TRUE(write_augments_official(previous, db, error)) << error;
  const ojson light = builder.build_minimal(rig.home / "cache", DEFAULT_LOCALE, DEFAULT_MODE, previous);
  EXPECT_EQ(usable_pool_size(light), usable_pool_size(db));
  EXPECT_EQ(record(light, "ARAM_BigBrain")->at("nameZh"), "智慧超载");
  EXPECT_EQ(pool_signature(light), pool_signature(db));
}

TEST(LightBuild, RequiredSourceMissingFailsWithoutARecord) {
  InlineSources rig;
  AugmentBuilder builder(rig.ctx);
  try {
    builder.build_minimal(rig.home / "cache");
    FAIL() << "built without the augment lists";
  } catch (const BuildError& e) {
    EXPECT_EQ(std::string(e.what()), "下载失败：127.0.0.1（HTTP 404），已试 4 次");
  }
}

}  // namespace
