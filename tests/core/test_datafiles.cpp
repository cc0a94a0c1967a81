/*
 * Checks how CSV statistics, JSON name maps, augment records and sync state are written to disk
 * and read back. Tests that touch files build them in their own TempDir, call the reader or
 * writer, and compare exact text or the reported error. One sample database feeds both the alias
 * index and the rarity tests. The kill tests share a helper that forks a writing child, kills it
 * and inspects the target, so the target must already hold a whole version when the helper starts.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/config.hpp"
#include "core/csv_io.hpp"
#include "core/datafiles.hpp"
#include "platform/files.hpp"
#include "support/test_support.hpp"

using namespace vantrel;
using test::TempDir;

namespace {

// A field is quoted when it holds a comma or a quote, and inner quotes are doubled. The rank 999
// is written out like any other number.
TEST(Csv, WriterQuotesOnlyWhenNeededWithBomAndCrLf) {
  const std::vector<HeroAugmentRow> rows{{"探险家", "Ezreal", "棱彩", 1, 1, "术士果汁盒"},
                                         {"探险家", "Ezreal", "黄金", 999, 2, "名字,带逗号"},
                                         {"探险家", "Ezreal", "未知", 3, 999, "说\"你好\""}};
  EXPECT_EQ(format_hero_augments(rows),
            "\xEF\xBB\xBF中文名,英文名,等级,总排名,等级内序号,海克斯名称\r\n"
            "探险家,Ezreal,棱彩,1,1,术士果汁盒\r\n"
            "探险家,Ezreal,黄金,999,2,\"名字,带逗号\"\r\n"
            "探险家,Ezreal,未知,3,999,\"说\"\"你好\"\"\"\r\n");
}

TEST(Csv, ReaderHandlesQuotesLineBreaksAndBlankLines) {
  // The literal is split after the BOM because a and b are hex digits: directly after \xBF they
  // would be read as part of the same escape.
  const auto rows = parse_csv("\xEF\xBB\xBF" "a,b\r\n\r\n\"x,\"\"y\"\"\",\"line1\nline2\"\nlast,\n");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], (CsvRow{"a", "b"}));
  // A blank line keeps its place as a row with no fields, not one empty field, so code that
  // indexes columns must check the size first.
  EXPECT_TRUE(rows[1].empty());
  EXPECT_EQ(rows[2], (CsvRow{"x,\"y\"", "line1\nline2"}));
  EXPECT_EQ(rows[3], (CsvRow{"last", ""}));
  // What the writer writes, the reader reads back.
  const std::vector<CsvRow> table{{"中文名", "a,b", "q\"q"}, {"", "x\r\ny", "z"}};
  // Equality also requires that an empty first field survives and that \r\n inside a quoted field
  // is not turned into \n.
  EXPECT_EQ(parse_csv(format_csv(table)), table);
}

TEST(Csv, StrayQuotesAndBrokenRows) {
  struct Case {
    const char* text;
    std::vector<CsvRow> rows;
    std::vector<std::size_t> broken;
  };
  const Case cases[] = {
      // A quote inside an unquoted field is an ordinary character and swallows nothing.
      {"a\"b,c\r\nd,e\r\n", {{"a\"b", "c"}, {"d", "e"}}, {}},
      {"x,5\"\ny,6\n", {{"x", "5\""}, {"y", "6"}}, {}},
      // Text after a closing quote is kept.
      {"\"ab\"c,d\n", {{"abc", "d"}}, {}},
      // An unterminated quoted field costs its own line only.
      {"h,1\r\nx,\"open\r\ny,2\r\nz,3\r\n", {{"h", "1"}, {"y", "2"}, {"z", "3"}}, {2}},
      // Line numbers count the line breaks inside quoted fields.
      {"\"l1\nl2\",ok\nq,\"bad\nr,1", {{"l1\nl2", "ok"}, {"r", "1"}}, {3}},
      {"\"", {}, {1}},
  };
  for (const auto& c : cases) {
    std::vector<std::size_t> broken;
    EXPECT_EQ(parse_csv(c.text, &broken), c.rows) << c.text;
    EXPECT_EQ(broken, c.broken) << c.text;
  }
}

TEST(Csv, RankFields) {
  // Text that is not a plain non-negative whole number becomes 999: 1.5 is not cut to 1 and -3 is
  // not kept. Zero is a valid value.
  const std::pair<const char*, int> cases[] = {{"12", 12}, {" 12 ", 12}, {"abc", 999}, {"", 999},
                                               {"1.5", 999}, {"-3", 999}, {"0", 0}};
  for (const auto& [in, out] : cases) EXPECT_EQ(parse_rank(in), out) << in;
}

TEST(Json, WriterFormatAndBomRejection) {
  TempDir dir;
  NameMap map;
  map.insert_or_assign("复仇焰魂", "Brand");
  map.insert_or_assign("暗裔剑魔", "Aatrox");
  std::string error;
  ASSERT_TRUE(write_name_map(dir / "champions.json", map, error)) << error;
  // Four-space indentation, unescaped UTF-8 and the absence of a final newline are all part of the
  // compared format.
  EXPECT_EQ(test::read_file(dir / "champions.json"), "{\n    \"复仇焰魂\": \"Brand\",\n    \"暗裔剑魔\": \"Aatrox\"\n}");
  const NameMap back = read_name_map(dir / "champions.json");
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back.begin()->first, "复仇焰魂");  // order kept

  // The BOM that the CSV side writes and accepts is an error for the JSON reader.
  test::write_file(dir / "bom.json", "\xEF\xBB\xBF{\"a\": \"b\"}");
  EXPECT_THROW(read_json_file(dir / "bom.json"), DataFileError);
  EXPECT_THROW(read_json_file(dir / "missing.json"), DataFileError);
}

TEST(NameMaps, LenientReadKeepsEveryTextEntry) {
  TempDir dir;
  const auto path = dir / "champions.json";
  test::write_file(path, R"({"探险家": "Ezreal", "暗夜猎手": null, "x": "Vayne", "n": 3, "l": ["a"], "e": ""})");
  const NameMapRead read = read_name_map_lenient(path);
  EXPECT_TRUE(read.error.empty()) << read.error;
  // Copying into a vector makes the comparison cover the order of the entries as well as their
  // contents.
  std::vector<std::pair<std::string, std::string>> entries(read.map.begin(), read.map.end());
  EXPECT_EQ(entries, (std::vector<std::pair<std::string, std::string>>{{"探险家", "Ezreal"}, {"x", "Vayne"}, {"e", ""}}));
  EXPECT_EQ(read.skipped, (std::vector<std::string>{"暗夜猎手", "n", "l"}));
  EXPECT_EQ(skipped_entries_message(path, read),
            "⚠️ " + path.string() + " 中 3 个条目的值不是文本，已跳过: 暗夜猎手、n、l");
  EXPECT_THROW(read_name_map(path), DataFileError);  // the strict reader still refuses the file

  NameMap older;
  // The message is non-empty because entries were skipped, yet the map is filled, so a message
  // does not mean that nothing was read.
  EXPECT_FALSE(read_name_map_keeping_partial(path, older).empty());
  EXPECT_EQ(older.size(), 3u);
}

TEST(NameMaps, LenientReadSaysWhatFailed) {
  TempDir dir;
  test::write_file(dir / "list.json", "[\"a\"]");
  test::write_file(dir / "broken.json", "{\"a\": ");
  std::filesystem::create_directories(dir / "folder.json");
  struct Case {
    const char* file;
    // True for an absent path only, which lets a caller tell a file that does not exist from one
    // that is damaged.
    bool missing;
    const char* says;
  };
  const Case cases[] = {
      {"missing.json", true, "不存在"},
      {"folder.json", false, "文件夹"},
      {"list.json", false, "顶层不是 JSON 对象"},
      {"broken.json", false, "parse error"},
  };
  for (const auto& c : cases) {
    const NameMapRead read = read_name_map_lenient(dir / c.file);
    EXPECT_TRUE(read.map.empty()) << c.file;
    EXPECT_EQ(read.missing, c.missing) << c.file;
    EXPECT_NE(read.error.find(c.says), std::string::npos) << c.file << ": " << read.error;
  }
}

TEST(AugmentFiles, OneRuleForUsablePoolRecords) {
  struct Case {
    const char* record;
    bool pool;
    // Needs pool membership, a non-empty text apiName and a text nameZh that is not a placeholder,
    // so a usable record is also a pool record.
    bool usable;
  };
  const Case cases[] = {
      {R"({"apiName": "A", "nameZh": "名", "inAramPool": true})", true, true},
      // Only the types the builder writes: 1 or "false" is not a pool flag, 7 not an API name.
      {R"({"apiName": 7, "nameZh": "名", "inAramPool": 1})", false, false},
      {R"({"apiName": "A", "nameZh": "名", "inAramPool": "false"})", false, false},
      {R"({"apiName": 7, "nameZh": "名", "inAramPool": true})", true, false},
      {R"({"apiName": "A", "nameZh": 5, "inAramPool": true})", true, false},
      {R"({"apiName": "A", "nameZh": "？ ?", "inAramPool": true})", true, false},
      {R"({"apiName": "", "nameZh": "名", "inAramPool": true})", true, false},
      {R"({"nameZh": "名", "inAramPool": true})", true, false},
      {R"({"apiName": "A", "nameZh": "名", "inAramPool": false})", false, false},
      {R"(["apiName", "inAramPool"])", false, false},
  };
  for (const auto& c : cases) {
    const ojson rec = ojson::parse(c.record);
    EXPECT_EQ(is_pool_record(rec), c.pool) << c.record;
    EXPECT_EQ(is_usable_pool_record(rec), c.usable) << c.record;
  }
  // The alias index takes pool records only, and only those with an API name to point to.
  const ojson db = ojson::parse(R"({"augments": [
      {"apiName": 7, "nameZh": "数字", "inAramPool": 1},
      {"nameZh": "无名", "nameEn": "Nameless", "inAramPool": true},
      {"apiName": "A", "nameZh": "名", "inAramPool": true}]})");
  // The first record is outside the pool because its flag is the number 1, and the second has no
  // API name, which leaves one alias.
  EXPECT_EQ(build_alias_index(db), ojson::parse(R"({"名": "A"})"));
  // The distribution does not ask for an API name, so both real pool records count under the label
  // for a missing rarity. The x delimiter is needed because the text contains a closing
  // parenthesis followed by a quote, which would end a plain raw literal.
  EXPECT_EQ(build_rarity_reference(db)["dist"], ojson::parse(R"x({"(无)": 2})x"));
}

ojson pool_db() {
  return ojson::parse(R"({
    "modeName": "KIWI,KIWI_JADE",
    "augments": [
      {"apiName": "B_Two", "nameZh": "同名", "nameEn": "Same", "rarityZh": "黄金", "inAramPool": true},
      {"apiName": "A_One", "nameZh": "同名", "nameEn": "Alpha", "rarityZh": "白银", "inAramPool": true},
      {"apiName": "C_Eq", "nameZh": "Equal", "nameEn": "Equal", "rarityZh": "", "inAramPool": true},
      {"apiName": "D_Ph", "nameZh": "？？？", "nameEn": "Placeholder", "rarityZh": "黄金", "inAramPool": true},
      {"apiName": "E_Out", "nameZh": "池外", "nameEn": "Outside", "rarityZh": "棱彩", "inAramPool": false}
    ]})");
}

TEST(AugmentFiles, AliasIndex) {
  const ojson idx = build_alias_index(pool_db());
  // B_Two precedes A_One in the database, but the shared name lists them sorted. Equal names in
  // both languages give one plain string, D_Ph is reachable through its English name only, and
  // E_Out is left out.
  const ojson expected = ojson::parse(R"({"Alpha": "A_One", "Equal": "C_Eq", "Placeholder": "D_Ph",
                                          "Same": "B_Two", "同名": ["A_One", "B_Two"]})");
  EXPECT_EQ(idx, expected);
  std::vector<std::string> keys;
  for (const auto& [k, v] : idx.items()) keys.push_back(k);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
}

TEST(AugmentFiles, RarityReference) {
  const ojson ref = build_rarity_reference(pool_db());
  EXPECT_EQ(ref["modeName"], "KIWI,KIWI_JADE");
  // B_Two and the placeholder D_Ph make the count of 2, while C_Eq's empty rarity falls under the
  // missing label. Comparing dumped text fixes the member order too.
  EXPECT_EQ(ref["dist"].dump(), R"x({"黄金":2,"白银":1,"(无)":1})x");
  EXPECT_EQ(ref["rarityZhMap"].dump(),
            R"({"kSilver":"白银","kGold":"黄金","kPrismatic":"棱彩","kEventChoice":"事件抉择","kUnknown":""})");
  std::vector<std::string> members;
  for (const auto& [k, v] : ref.items()) members.push_back(k);
  EXPECT_EQ(members, (std::vector<std::string>{"note", "modeName", "dist", "rarityZhMap"}));
}

TEST(AugmentFiles, PlaceholderNames) {
  // Question marks of either width, white space and the empty string count as placeholders; one
  // other character makes a real name.
  for (const char* name : {"???", "？？？", " ? ？ ", ""}) EXPECT_TRUE(is_placeholder_name(name)) << name;
  for (const char* name : {"海克斯?", "a"}) EXPECT_FALSE(is_placeholder_name(name)) << name;
}

TEST(SyncState, UnreadableReadsAsEmptyAndUnknownMembersSurvive) {
  TempDir dir;
  const auto path = dir / "augments_sync_state.json";
  EXPECT_EQ(read_sync_state(path), ojson::object());
  test::write_file(path, "{broken");
  EXPECT_EQ(read_sync_state(path), ojson::object());
  test::write_file(path, R"({"last_check": 1.5, "mine": [1]})");
  ojson state = read_sync_state(path);
  // Only this member changes. The rewritten file must still hold the member the program does not
  // know, in its old position.
  state["last_check"] = 2.25;
  std::string error;
  ASSERT_TRUE(write_sync_state(path, state, error));
  EXPECT_EQ(test::read_file(path), "{\n  \"last_check\": 2.25,\n  \"mine\": [\n    1\n  ]\n}");
}

// A writer killed at a random moment leaves either the old or the new file, whole.
void kill_mid_write_leaves_a_whole_file(const std::filesystem::path& target, const std::function<void(int)>& write_version,
                                        const std::function<bool(const std::string&)>& is_whole) {
  // The fixed seed repeats the same delays on each run, though the exact point of the kill still
  // depends on scheduling.
  std::mt19937 rng(42);
  for (int round = 0; round < 12; ++round) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The loop has no exit, so the child cannot return into the test runner and carry on with
      // the remaining tests.
      for (int v = 0;; ++v) write_version(v);
    }
    // Waits from 2,000 to 41,999 microseconds, so kills land at different stages of a write.
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + rng() % 40000));
    // SIGKILL cannot be caught, so the child gets no chance to finish or clean up.
    kill(pid, SIGKILL);
    int status = 0;
    // Reaps the child and makes sure it is gone before the target is read.
    waitpid(pid, &status, 0);
    // A child that had ended with a normal exit would prove nothing about interrupted writes.
    ASSERT_TRUE(WIFSIGNALED(status));
    const std::string content = test::read_file(target);
    ASSERT_TRUE(is_whole(content)) << "round " << round << ": " << content.size() << " bytes";
  }
}

TEST(AtomicWrite, KillDuringStatisticsWrite) {
  TempDir dir;
  const auto target = dir / "hero_augments.csv";
  auto rows_for = [](int version) {
    std::vector<HeroAugmentRow> rows;
    // 173 times 150 gives 25,950 rows, large enough that a write takes time and a kill can fall
    // inside it.
    for (int h = 0; h < 173; ++h)
      for (int a = 0; a < 150; ++a)
        rows.push_back({"英雄" + std::to_string(h), "Hero", "黄金", a + 1, version, "海克斯" + std::to_string(a)});
    return rows;
  };
  const std::string v0 = format_hero_augments(rows_for(0));
  // The versions differ only in a one-digit column, so both texts have the same length and a
  // mixture would show only in a full comparison.
  const std::string v1 = format_hero_augments(rows_for(1));
  // A kill may come before the child finishes its first write, so the file must be whole
  // beforehand.
  test::write_file(target, v0);
  kill_mid_write_leaves_a_whole_file(
      target,
      [&](int v) {
        std::string error;
        write_hero_augments(target, rows_for(v % 2), error);
      },
      [&](const std::string& c) { return c == v0 || c == v1; });
}

TEST(AtomicWrite, KillDuringSettingsWrite) {
  TempDir dir;
  const auto target = dir / "settings.json";
  Settings a, b;
  b.auto_hex = false;
  // The long path makes the two versions differ greatly in size, so a cut-off or partly
  // overwritten file matches neither.
  b.wegame_path = std::string(4000, 'x');
  ASSERT_TRUE(save_settings(a, target));
  kill_mid_write_leaves_a_whole_file(
      target, [&](int v) { save_settings(v % 2 ? b : a, target); },
      [&](const std::string& c) { return c == settings_file_text(a) || c == settings_file_text(b); });
}

TEST(AtomicWrite, FailedReplaceLeavesNoTemporaryFile) {
  TempDir dir;
  // A folder in the way of the target makes the final rename fail.
  test::write_file(dir / "champions.json/keep", "x");
  std::string error;
  EXPECT_FALSE(platform::write_file_atomic(dir / "champions.json", "new", error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(test::read_file(dir / "champions.json/keep"), "x");
  // The count is not recursive: the blocking folder itself is the one entry, and a leftover
  // temporary file would make it two.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);
}

}  // namespace
