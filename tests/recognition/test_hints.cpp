#include <gtest/gtest.h>

#include <thread>

#include "recognition/combo_recipes.hpp"
#include "recognition/style_detect.hpp"
#include "core/text.hpp"
#include "support/test_support.hpp"

using namespace vantrel;

namespace {

AugmentRecord rec(const std::string& api, const std::string& zh = "", const std::string& desc = "") {
  return std::make_shared<const ojson>(ojson{{"apiName", api}, {"nameZh", zh}, {"nameEn", ""}, {"descZh", desc}});
}

CardEntry card(const std::string& key, AugmentRecord r, bool valid = true, std::optional<std::string> display = {}) {
  CardEntry e;
  e.key = key;
  e.valid = valid;
  e.official_rec = std::move(r);
  e.display = std::move(display);
  return e;
}

TEST(StyleHints, Tagging) {
  using V = std::vector<std::string>;
  const std::pair<AugmentRecord, V> cases[] = {
      {rec("ARAM_Spellblade", "无关"), V{"ap", "melee"}},
      {rec("CriticalHealing"), V{"crit", "heal"}},
      {rec("adaptTHING"), V{"ap"}},                 // case ignored
      {rec("ARAM_Nothing", "某某", "获得护盾"), V{"heal"}},
      {rec("ARAM_Nothing", "近战 大师"), V{"melee"}},  // white space removed before matching
      {rec("ARAM_Nothing", "某某", ""), V{}},
      {nullptr, V{}},
  };
  for (const auto& [r, codes] : cases) EXPECT_EQ(tag_augment(r.get()), codes) << (r ? (*r)["apiName"] : "null");
}

TEST(StyleHints, DominantStyle) {
  {
    const std::vector<CardEntry> cards{card("hex_1", rec("ARAM_Archmage"), true, "大法师"),
                                       card("hex_2", rec("ARAM_Goliath"), true, "巨人"),
                                       card("hex_3", rec("ARAM_Eureka"), true, "尤里卡")};
    auto [hint, text] = analyze_combo(cards);
    ASSERT_TRUE(hint);
    EXPECT_EQ(hint->code, "ap");
    EXPECT_EQ(hint->count, 2);
    EXPECT_EQ(text, "💡 本局可走法术流（大法师 + 尤里卡）");
  }
  {  // three different single styles: no hint
    const std::vector<CardEntry> cards{card("hex_1", rec("ARAM_Archmage")), card("hex_2", rec("ARAM_Goliath")),
                                       card("hex_3", rec("Dashing"))};
    EXPECT_FALSE(dominant_style(cards));
  }
  {  // {ap}, {tank}, {ap, tank}: both count 2, ap was counted first
    const std::vector<CardEntry> cards{card("hex_1", rec("ARAM_Archmage")), card("hex_2", rec("ARAM_Goliath")),
                                       card("hex_3", rec("MagicTank"))};
    auto hint = dominant_style(cards);
    ASSERT_TRUE(hint);
    EXPECT_EQ(hint->code, "ap");
  }
  {  // same display twice: listed twice, shown once; name falls back to the record, then the key
    const std::vector<CardEntry> cards{card("hex_1", rec("ARAM_Archmage"), true, "大法师"),
                                       card("hex_2", rec("SpellX"), true, "大法师"),
                                       card("hex_3", rec("MagicY", "魔法Y"), true, "")};
    auto hint = dominant_style(cards);
    ASSERT_TRUE(hint);
    EXPECT_EQ(hint->names, (std::vector<std::string>{"大法师", "大法师", "魔法Y"}));
    EXPECT_EQ(format_hint(hint), "💡 本局可走法术流（大法师 + 魔法Y）");
  }
  {  // error entries and entries without records never count
    const std::vector<CardEntry> cards{card("hex_1", rec("ARAM_Archmage"), false), card("hex_2", nullptr),
                                       card("hex_3", rec("ARAM_Eureka"))};
    EXPECT_FALSE(dominant_style(cards));
  }
  EXPECT_EQ(format_hint(StyleHint{"x", "", 2, {}}), "💡 本局可走流派");
}

constexpr const char* RECIPES = R"({
  "routes": [
    {"id": "r1", "title": "B 法师", "core": [{"apiName": "ARAM_Archmage", "nameZh": "大法师"}],
     "linked": ["ARAM_Eureka", {"apiName": "ARAM_Goliath", "nameZh": "巨人"}],
     "hintCore": "{title}: 拿 {hit}，{names}！{other}", "tips": ["a", "b"]},
    {"id": "r2", "title": "A 坦克", "core": ["ARAM_Archmage"], "tagline": "硬"},
    {"id": "r3", "title": "C 连携", "linked": [{"apiName": "ARAM_Eureka", "nameZh": "尤里卡"}, {"apiName": "ARAM_Goliath"}]},
    "not a route"
  ],
  "gambleAugments": ["ARAM_Slot", {"apiName": "ARAM_Dice", "nameZh": "骰子"}, {"nameZh": "无 API"}],
  "gambleHint": ""
})";

TEST(ComboRecipes, RoutesGambleAndTemplates) {
  test::TempDir dir;
  test::write_file(dir / "combo_recipes.json", RECIPES);
  ComboRecipes recipes(dir / "combo_recipes.json");

  // One core augment of two routes: "core" before "linked", equal hits by title.
  auto matches = recipes.match_routes({"ARAM_Archmage", "ARAM_Eureka", "ARAM_Goliath", ""});
  ASSERT_EQ(matches.size(), 3u);
  EXPECT_EQ(matches[0].route["id"], "r2");
  EXPECT_EQ(matches[1].route["id"], "r1");
  EXPECT_EQ(matches[1].hits, std::vector<std::string>{"ARAM_Archmage"});  // core only, linked hits ignored
  EXPECT_EQ(matches[2].level, "linked");
  EXPECT_EQ(recipes.format_route_hint(matches[1]), "B 法师: 拿 大法师，大法师！{other}");
  EXPECT_EQ(recipes.format_route_hint(matches[0]), "⚔ A 坦克：ARAM_Archmage");
  EXPECT_EQ(recipes.format_route_hint(matches[2]), "⚔ C 连携：尤里卡、ARAM_Goliath");

  // The random pick among core routes is repeatable with a fixed seed.
  std::vector<std::string> picks;
  for (int i = 0; i < 2; ++i) {
    std::mt19937 rng(12345);
    std::string seq;
    for (int k = 0; k < 8; ++k) seq += (*recipes.pick_route_hint({"ARAM_Archmage"}, &rng))["id"].get<std::string>();
    picks.push_back(seq);
  }
  EXPECT_EQ(picks[0], picks[1]);
  EXPECT_NE(picks[0].find("r1"), std::string::npos);
  EXPECT_NE(picks[0].find("r2"), std::string::npos);

  // One linked augment is no match; two are.
  EXPECT_FALSE(recipes.pick_route_hint({"ARAM_Eureka"}));
  auto linked = recipes.pick_route_hint({"ARAM_Eureka", "ARAM_Goliath"});
  ASSERT_TRUE(linked);
  EXPECT_EQ((*linked)["level"], "linked");  // r1 and r3 both match by two linked augments
  const ojson expected_tips = (*linked)["id"] == "r1" ? ojson::array({"a", "b"}) : ojson("");
  EXPECT_EQ((*linked)["tips"], expected_tips);

  auto gamble = recipes.detect_gamble({"ARAM_Slot", "ARAM_Dice", "ARAM_Eureka"});
  ASSERT_TRUE(gamble);
  EXPECT_EQ((*gamble)["apis"], (ojson{"ARAM_Dice", "ARAM_Slot"}));
  EXPECT_EQ((*gamble)["names"], (ojson{"骰子", "ARAM_Slot"}));
  EXPECT_EQ((*gamble)["text"], "🎲 赌狗玩法：「骰子、ARAM_Slot」开出来是随机的！");
  EXPECT_FALSE(recipes.detect_gamble({"ARAM_Eureka"}));
}

TEST(ComboRecipes, FileStates) {
  test::TempDir dir;
  const auto file = dir / "combo_recipes.json";
  ComboRecipes recipes(file);
  auto none = recipes.analyze_offers({"ARAM_Archmage"});  // no file
  EXPECT_FALSE(none.gamble);
  EXPECT_FALSE(none.route);

  test::write_file(file, R"({"gambleAugments": ["ARAM_Archmage"], "gambleHint": "赌 {names} {x}"})");
  EXPECT_EQ((*recipes.detect_gamble({"ARAM_Archmage"}))["text"], "赌 ARAM_Archmage {x}");

  // Edited while running: the next call sees the new content.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  test::write_file(file, R"({"gambleAugments": ["ARAM_Archmage"], "gambleHint": "新的 {names}"})");
  EXPECT_EQ((*recipes.detect_gamble({"ARAM_Archmage"}))["text"], "新的 ARAM_Archmage");

  // A broken edit gives no hints and no message; a wrong shape is an error for the caller.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  test::write_file(file, "{broken");
  test::LogCapture log;
  EXPECT_FALSE(recipes.detect_gamble({"ARAM_Archmage"}));
  EXPECT_TRUE(log.lines.empty());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  test::write_file(file, R"({"routes": {"not": "a list"}})");
  EXPECT_THROW(recipes.match_routes({"ARAM_Archmage"}), std::runtime_error);
}

std::string repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

std::size_t code_points(const std::string& text) { return utf8_to_u32(text).size(); }

// Names that hold placeholders are shown as written: each placeholder of the template is filled
// once and the filled text is not scanned again (it used to grow with the cube of the file).
TEST(ComboRecipes, TemplatesFillOnceAndStayShort) {
  test::TempDir dir;
  const auto file = dir / "combo_recipes.json";
  auto write_recipes = [&](int k, const std::string& title) {
    ojson route = {{"id", "r"}, {"title", title},
                   {"core", ojson::array({ojson{{"apiName", "A"}, {"nameZh", repeat("{names}", k)}}})},
                   {"linked", ojson::array({"B", "C"})},
                   {"hintCore", repeat("{hit}", k) + " {title}"}};
    ojson recipes = {{"routes", ojson::array({route})},
                     {"gambleAugments", ojson::array({ojson{{"apiName", "G"}, {"nameZh", repeat("{names}", k)}}})},
                     {"gambleHint", repeat("{names}", k) + "!"}};
    test::write_file(file, recipes.dump());
  };
  ComboRecipes recipes(file);

  write_recipes(2, "{hit}");
  EXPECT_EQ((*recipes.pick_route_hint({"A"}))["text"], "{names}{names}{names}{names} {hit}");
  EXPECT_EQ((*recipes.detect_gamble({"G"}))["text"], "{names}{names}{names}{names}!");

  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  write_recipes(400, std::string(300, 'T'));
  const std::string route_text = (*recipes.pick_route_hint({"A"}))["text"];
  EXPECT_EQ(route_text, repeat("{names}", 400).substr(0, MAX_HINT_CHARS - 1) + "…");
  const std::string gamble_text = (*recipes.detect_gamble({"G"}))["text"];
  EXPECT_EQ(code_points(gamble_text), MAX_HINT_CHARS);
  // The fallback text is bounded too, and cut on a code point.
  const auto linked = recipes.pick_route_hint({"B", "C"});
  ASSERT_TRUE(linked);
  EXPECT_EQ((*linked)["text"], "⚔ " + std::string(MAX_HINT_CHARS - 3, 'T') + "…");

  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  write_recipes(1, "长" + repeat("标题", 200));
  const std::string wide = (*recipes.pick_route_hint({"B", "C"}))["text"];
  EXPECT_EQ(code_points(wide), MAX_HINT_CHARS);
  EXPECT_TRUE(is_valid_utf8(wide));
}

TEST(ComboRecipes, RandomSourceIsInjectableAndLocked) {
  test::TempDir dir;
  test::write_file(dir / "combo_recipes.json", RECIPES);
  ComboRecipes recipes(dir / "combo_recipes.json");
  // A seeded source behind the lock picks exactly as the bare source does.
  std::mt19937 a(12345), b(12345);
  RouteRandom locked(&a);
  for (int k = 0; k < 8; ++k)
    EXPECT_EQ((*recipes.pick_route_hint({"ARAM_Archmage"}, locked))["id"],
              (*recipes.pick_route_hint({"ARAM_Archmage"}, &b))["id"]);

  // Two threads drawing at once leave the source exactly where the same draws in a row leave it.
  std::mt19937 shared(99), reference(99);
  RouteRandom random(&shared);
  constexpr int DRAWS = 20'000;
  auto draw = [&] {
    for (int i = 0; i < DRAWS; ++i) random.below(3);
  };
  std::thread t1(draw), t2(draw);
  t1.join();
  t2.join();
  for (int i = 0; i < 2 * DRAWS; ++i) std::uniform_int_distribution<std::size_t>(0, 2)(reference);
  EXPECT_TRUE(shared == reference);
}

}  // namespace
