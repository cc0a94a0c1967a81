/*
 * Alternates on one background thread between choosing a hero and polling hot keys, and reports
 * through the console and the overlay queue. Choosing leaves current_hero_ set or empty; listening
 * then reads the client's phase before the keys on each turn, because F7 judges its answer by the
 * last phase seen. F8 ends listening and sends the next round straight to typing. The hero is
 * shared with the overlay's worker thread under hero_mutex_, while the phase and key times are
 * touched by the loop alone. Long waits are cut short once running_ turns false.
 */
#include "console/input_controller.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <set>
#include <thread>

#include "core/reported_hero.hpp"
#include "core/text.hpp"

namespace vantrel {

namespace {

const std::set<std::string> BETWEEN_MATCHES{"EndOfGame", "WaitingForStats", "Lobby", "None", "Matchmaking", "ReadyCheck"};
// EndOfGame and WaitingForStats are in both sets on purpose of the test in watch_phase: a step
// from EndOfGame to Lobby still counts as coming out of a match.
const std::set<std::string> MATCH_SIDE{"InProgress", "GameStart", "ChampSelect", "EndOfGame", "WaitingForStats"};
// In these phases a hero from "GameFlow" or "Live API" is the last match's.
const std::set<std::string> STALE_SOURCE_PHASES{"EndOfGame",   "WaitingForStats", "Lobby",      "None",
                                                "Matchmaking", "ReadyCheck",      "ChampSelect"};

// An absent phase belongs to no group, so an unknown phase never triggers a clean-up.
bool in(const std::set<std::string>& group, const std::optional<std::string>& phase) {
  return phase && group.count(*phase) > 0;
}

constexpr const char* WAITING_LABEL = "等待识别本局英雄";
constexpr const char* KEY_HELP = ">>> F6=分析 | F7=刷新 | F8=手动";

// The whole text has to be the number: "2" gives 2, while "2x" stops before the end and "+2" or an
// overflowing value fails in from_chars.
std::optional<long long> whole_number(const std::string& text) {
  long long v = 0;
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, v);
  if (ec != std::errc() || p != end || text.empty()) return std::nullopt;
  return v;
}

}  // namespace

// The queue, console and keys are kept as references and the analyzer and client as plain
// pointers, so all of them must outlive the controller.
InputController::InputController(OverlayQueue& queue, std::shared_ptr<const DataManager> dm, GameAnalyzer* analyzer,
                                 LCUConnector* lcu, platform::Console& console, platform::HotKeys& keys,
                                 Options options)
    : queue_(queue),
      dm_(std::move(dm)),
      analyzer_(analyzer),
      lcu_(lcu),
      console_(console),
      keys_(keys),
      clock_(std::move(options.clock)) {}

// The thread is detached and keeps using this object, and stop() only sets a flag without waiting.
// The controller must therefore stay alive until run() has returned.
void InputController::start() { std::thread([this] { run(); }).detach(); }

// Only the first round may ask the client by itself. listening_phase returns false only after a
// stop, so every later round comes from F8 and is manual.
void InputController::run() {
  bool manual = false;
  while (running_) {
    select_hero_phase(manual);
    if (!running_) break;
    manual = listening_phase();
  }
}

// The remaining time is taken from a fixed deadline, so sleeps that overrun don't add up. The 1e-9
// margin keeps a rounding remainder from causing one more tiny sleep.
void InputController::wait(double seconds) {
  const double until = clock_.now() + seconds;
  for (double left = seconds; left > 1e-9 && running_; left = until - clock_.now())
    clock_.sleep(std::min(left, LISTEN_SLEEP));
}

// Hands out a copy made under the lock, so the caller can go on using it while the other thread
// changes the hero.
std::optional<std::string> InputController::current_hero() const {
  std::lock_guard lock(hero_mutex_);
  return current_hero_;
}

void InputController::set_hero(std::optional<std::string> hero) {
  std::lock_guard lock(hero_mutex_);
  current_hero_ = std::move(hero);
}

// Accepting a press also stores its time, so call this only once the key is known to be down. With
// last at 10.0, a press at 10.5 is refused and one at 11.2 passes. A clock that went backwards
// counts as due, or the key would stay dead until it caught up.
bool InputController::due(double& last, double now) const {
  if (now >= last && now - last <= KEY_REPEAT) return false;
  last = now;
  return true;
}

// The callback lets a stop cancel the client's search. The source is returned even without a name,
// and the name found goes through reported_hero before anyone uses it.
std::pair<std::optional<std::string>, std::string> InputController::_try_auto_detect() {
  if (!lcu_) return {std::nullopt, ""};
  auto [name, source] = lcu_->get_champion_auto([this] { return !running_.load(); });
  if (!name) return {std::nullopt, source};
  return {reported_hero(*dm_, *name), source};
}

// ------------------------------------------------------------------------------- choosing

void InputController::lock_hero(const std::string& hero) {
  set_hero(hero);
  status(fmt::format("当前: {}\n按 F6 分析 | F7 刷新", hero));
  console_.hide();
}

// Ends in one of three ways: a hero locked, no hero after the automatic attempts ran out, or no
// hero because the console input is closed. A null client or `manual` skips the attempts.
void InputController::select_hero_phase(bool manual) {
  queue_.put(OverlayCommand::bare("CLEAR"));
  console_.show();
  clock_.sleep(SHOW_SETTLE);
  console_.clear_screen();
  console_.flush_input();
  print("=== Vantrel ===");
  print("    [控制台] F6=分析 | F7=刷新英雄 | F8=手动输入");
  print("    (GUI 请用界面「刷新识别 / 识别英雄 / 重置」)");
  print("");

  if (lcu_ && !manual) {
    print("[Auto] 正在连接英雄联盟客户端...");
    bool to_manual = false;
    // Fifteen attempts with a two-second wait after each make about half a minute, plus the time
    // the client's answers take.
    for (int attempt = 0; attempt < AUTO_ATTEMPTS && running_; ++attempt) {
      auto [hero, source] = _try_auto_detect();
      if (hero) {
        print(fmt::format("\n>>> 自动识别到英雄: [{}] (数据源: {})", *hero, source));
        print(KEY_HELP);
        lock_hero(*hero);
        return;
      }
      if (keys_.is_down(platform::HotKey::F8)) {
        print("\n[F8] 切换至手动输入...");
        clock_.sleep(F8_SETTLE);
        to_manual = true;
        break;
      }
      // The carriage return redraws the same row with one to three dots. The trailing spaces wipe
      // the dots left over when three fall back to one.
      console_.write(fmt::format("\r[Auto] 等待选取英雄{}   ", std::string(static_cast<std::size_t>(attempt % 3 + 1), '.')));
      wait(AUTO_WAIT);
    }
    if (!to_manual) {
      print("\n[Auto] 暂未自动识别到英雄。将切入后台继续运行。");
      print(">>> 随时按 [F7] 重新获取，或按 [F8] 呼出控制台手动输入。");
      print("");
      set_hero(std::nullopt);
      status("暂无英雄\n按 F7 自动获取本局英雄");
      console_.hide();
      return;
    }
  }
  if (!manual_input()) {
    // The input is closed for good: asking again would spin. Listen without a hero instead.
    print("\n⚠ 控制台输入已关闭，转入后台运行（F7 自动获取英雄）");
    status("暂无英雄\n按 F7 自动获取本局英雄");
    console_.hide();
  }
}

// False means a read gave no line at any of the prompts; true means a hero was locked or a stop
// ended the loop. Every rejected answer goes back to the name prompt, not to the prompt that
// failed.
bool InputController::manual_input() {
  print(">>> 请输入英雄名称 (拼音/中文):");
  while (running_) {
    console_.flush_input();
    const auto typed = console_.read_line("Input: ");
    if (!typed) return false;
    const std::string query = trim(*typed);
    if (query.empty()) continue;

    const auto [matches, exact] = dm_->search_hero(query);
    if (matches.empty()) {
      print("❌ 未找到，请重试");
      continue;
    }
    std::string selected;
    if (matches.size() > 1) {
      print("🤔 发现多个匹配项，请选择:");
      for (std::size_t i = 0; i < matches.size(); ++i) print(fmt::format("   {}. {}", i + 1, matches[i]));
      print(">>> 请输入序号:");
      console_.flush_input();
      const auto answer = console_.read_line("Select: ");
      if (!answer) return false;
      const auto number = whole_number(trim(*answer));
      if (!number) {
        print("无效输入，请重试");
        continue;
      }
      // The list is numbered from 1: with three matches "0" and "4" are refused and "3" picks
      // index 2. The check must come before the cast to an unsigned index.
      if (*number < 1 || *number > static_cast<long long>(matches.size())) {
        print("无效选项，请重试");
        continue;
      }
      selected = matches[static_cast<std::size_t>(*number - 1)];
    } else if (exact) {
      selected = matches.front();
    } else {
      print(fmt::format("   猜你是: {}? (Enter确认 / n重输)", matches.front()));
      console_.flush_input();
      const auto answer = console_.read_line("");
      if (!answer) return false;
      // Anything except n or N accepts the guess, a bare Enter included.
      if (to_lower_ascii(trim(*answer)) == "n") continue;
      selected = matches.front();
    }
    // A search match alone is not enough to lock a hero; the name locked is the one validate_hero
    // returns, not the one selected.
    const auto valid = dm_->validate_hero(selected);
    if (!valid) {
      print(fmt::format("数据库暂无【{}】的数据", selected));
      continue;
    }
    print(fmt::format(">>> 已锁定: {}", *valid));
    print(KEY_HELP);
    lock_hero(*valid);
    return true;
  }
  return true;
}

// ------------------------------------------------------------------------------- listening

void InputController::_forget_match_hero(const std::string& reason) {
  // Returning early without a hero keeps phase changes such as Lobby to Matchmaking from printing
  // a clean-up that cleared nothing.
  const auto hero = current_hero();
  if (!hero) return;
  set_hero(std::nullopt);
  const std::string line = fmt::format("已清除上场英雄 [{}]，等待本局识别", *hero);
  print(reason.empty() ? ">>> " + line : fmt::format(">>> {} — {}", reason, line));
  status(fmt::format("{}\n按 F7 刷新", WAITING_LABEL));
}

// An exception from the client counts as no match, so F6 is refused instead of ending the loop's
// thread.
bool InputController::in_live_game() {
  if (!lcu_) return false;
  try {
    return lcu_->is_in_live_game();
  } catch (...) {
    return false;
  }
}

// Acts on changes only: a phase equal to last_phase_ returns at once. last_phase_ outlives a
// listening run while phase_seen_ is reset for each, which is how the first read is recognised.
void InputController::watch_phase() {
  if (!lcu_ || !lcu_->is_connected()) return;
  try {
    const auto phase = lcu_->get_gameflow_phase();
    const bool first = !phase_seen_;
    phase_seen_ = true;
    if (phase == last_phase_) return;
    const auto previous = last_phase_;
    if (in(BETWEEN_MATCHES, phase) && (in(MATCH_SIDE, previous) || current_hero())) _forget_match_hero("局间清理");
    // Champion select at the first read of a listening run is where the hero was just chosen: it stays.
    if (phase == "ChampSelect" && !first) {
      _forget_match_hero("进入选人");
      // Needed for the case without a hero, where _forget_match_hero returns before it sets a
      // status.
      status(fmt::format("{}\n按 F7 刷新", WAITING_LABEL));
    }
    // Stored last, so if handling the change throws, the next turn sees the same change again.
    last_phase_ = phase;
  } catch (...) {
  }
}

// The analysis runs on the loop's thread, so no key is polled until it ends. A failed analysis
// still returns true, because false stands for a refusal only.
bool InputController::on_f6() {
  if (!in_live_game()) {
    status("⚠ 尚未进入对局\n进入对局且右上角读秒出现后再识别海克斯");
    return false;
  }
  const auto hero = current_hero();
  if (!hero) {
    status("⚠ 尚未锁定英雄\n请按 F7 自动获取或 F8 手动输入");
    return false;
  }
  status(fmt::format("🔎 正在分析 [{}]...", *hero));
  try {
    queue_.put(OverlayCommand::update(analyzer_->analyze(*hero)));
  } catch (const std::exception& e) {
    print(fmt::format("❌ 分析失败: {}", e.what()));
  }
  return true;
}

void InputController::on_f7() {
  status("刷新英雄...");
  auto [hero, source] = _try_auto_detect();
  // A stale answer is dropped, not the current hero: the last branch then shows the old hero, or
  // the waiting label if there is none. Answers from other sources are kept in these phases.
  if (hero && in(STALE_SOURCE_PHASES, last_phase_) && (source == "GameFlow" || source == "Live API")) hero.reset();
  const auto old = current_hero();
  if (hero && hero != old) {
    set_hero(hero);
    print(fmt::format(">>> 英雄已切换 ({}): {} -> {}", source, old.value_or("无"), *hero));
    status(fmt::format("已切换: {}\n按 F6 分析", *hero));
  } else if (hero) {
    status(fmt::format("当前英雄: {}\n按 F6 分析", *hero));
  } else {
    status(fmt::format("当前: {}\n按 F7 刷新", old.value_or(WAITING_LABEL)));
  }
}

void InputController::watch_window_mode(double now) {
  if (!lcu_ || !lcu_->is_connected()) return;
  try {
    if (const auto change = window_mode_.poll(*lcu_, now); change && change->line) print(*change->line);
  } catch (const std::exception& e) {
    print(fmt::format("[window_mode] {}", e.what()));
  }
}

// The time is read once at the top of each turn, and the key checks and the window-mode poll share
// it. Every normal turn ends in a short sleep that sets the polling rate.
bool InputController::listening_phase() {
  console_.flush_input();
  print(fmt::format("[监听中...] 当前英雄: {} | F6分析 / F7刷新 / F8手动", current_hero().value_or("未指定")));
  // Reset for each run, so a hero typed during champion select survives the first phase read that
  // follows.
  phase_seen_ = false;
  while (running_) {
    const double now = clock_.now();
    watch_phase();
    watch_window_mode(now);
    // A refused F6 (no match, no hero) starts the next turn at once.
    if (keys_.is_down(platform::HotKey::F6) && due(last_f6_, now) && !on_f6()) continue;
    if (keys_.is_down(platform::HotKey::F7) && due(last_f7_, now)) on_f7();
    if (keys_.is_down(platform::HotKey::F8) && due(last_f8_, now)) {
      clock_.sleep(F8_SETTLE);
      return true;
    }
    clock_.sleep(LISTEN_SLEEP);
  }
  return false;
}

// Works on the caller's thread and, unlike on_f6, doesn't ask whether a match is running; a hero
// is its only condition.
void InputController::analyze_for_overlay() {
  const auto hero = current_hero();
  if (!hero) {
    status("⚠ 尚未锁定英雄\n按 F7 / F8");
    return;
  }
  status(fmt::format("🔎 分析 [{}]...", *hero));
  try {
    queue_.put(OverlayCommand::update(analyzer_->analyze(*hero)));
  } catch (const std::exception& e) {
    print(fmt::format("❌ 分析失败: {}", e.what()));
  }
}

}  // namespace vantrel
