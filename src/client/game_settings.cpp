/*
 * Finds out in which window mode the game will run and can change it to borderless. Two places
 * hold the setting, the client's settings resource and a game.cfg on disk, and one reading
 * collects both, the client's value taking precedence. The switch starts from such a reading,
 * changes the client first and the file after it, and reads each back before reporting success.
 * The text helpers work on views into the file's contents, so an edit touches one value and keeps
 * the remaining bytes. The monitor reuses the same reading but keeps only the last known mode and
 * the time it last asked.
 */
#include "client/game_settings.hpp"

#include <fmt/format.h>

#include <fstream>

#include "core/json_fields.hpp"
#include "core/json_io.hpp"
#include "core/text.hpp"
#include "platform/files.hpp"
#include "platform/processes.hpp"
#include "platform/text.hpp"

namespace vantrel {

namespace fs = std::filesystem;

// Compared exactly, case included; a phase not listed, such as "InProgress", makes
// switch_to_borderless refuse.
const std::set<std::string> WINDOW_MODE_SWITCH_PHASES{"None", "Lobby", "Matchmaking", "ReadyCheck", "ChampSelect",
                                                      "EndOfGame"};

// Takes the wide type so that nothing is narrowed before the check: 4294967298 cut to 32 bits
// would pass as 2.
std::optional<WindowMode> window_mode_of(long long value) {
  switch (value) {
    case 0: return WindowMode::Fullscreen;
    case 1: return WindowMode::Windowed;
    case 2: return WindowMode::Borderless;
    default: return std::nullopt;
  }
}

const char* window_mode_key(WindowMode mode) {
  switch (mode) {
    case WindowMode::Fullscreen: return "fullscreen";
    case WindowMode::Windowed: return "windowed";
    case WindowMode::Borderless: return "borderless";
  }
  // Reached only by a value outside the three enumerators; the switch has no default.
  return "fullscreen";
}

const char* window_mode_zh(WindowMode mode) {
  switch (mode) {
    case WindowMode::Fullscreen: return "全屏";
    case WindowMode::Windowed: return "窗口";
    case WindowMode::Borderless: return "无边框";
  }
  return "全屏";
}

std::string fullscreen_notice() {
  return std::string("⚠ 游戏设置为全屏模式：悬浮窗无法显示在全屏游戏上，截图也可能全黑。改为无边框：") + FULLSCREEN_ADVICE;
}

// ---------------------------------------------------------------- game.cfg

namespace {

// Both views point into the text given to split_lines, which must outlive them. Body and eol
// joined in order give back that text byte for byte.
struct Line {
  std::string_view body;  // without its line ending
  std::string_view eol;   // "\r\n", "\n" or empty (the last line)
};

// "a\r\nb" gives {"a", "\r\n"} and {"b", ""}. A final newline adds no empty line after it, empty
// text gives no lines, and a "\r" without "\n" stays in the body.
std::vector<Line> split_lines(std::string_view text) {
  std::vector<Line> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      out.push_back({text.substr(start), {}});
      break;
    }
    std::size_t end = nl;
    if (end > start && text[end - 1] == '\r') --end;
    out.push_back({text.substr(start, end - start), text.substr(end, nl + 1 - end)});
    start = nl + 1;
  }
  return out;
}

// A byte order mark sits before the first line's text; left there, a "[General]" on that line
// would not begin with "[" and its section would be missed.
std::string_view strip_bom(std::string_view s) { return s.substr(0, 3) == "\xEF\xBB\xBF" ? s.substr(3) : s; }

// The section a "[name]" line opens; absent for any other line.
std::optional<std::string> section_of(std::string_view body) {
  const std::string t = trim(strip_bom(body));
  // The size test comes first because front() and back() need a non-empty string. "[]" passes and
  // yields an empty name, which still ends the section before it.
  if (t.size() < 2 || t.front() != '[' || t.back() != ']') return std::nullopt;
  return to_lower_ascii(trim(std::string_view(t).substr(1, t.size() - 2)));
}

// The position of "=" when the line sets WindowMode; npos otherwise.
std::size_t window_mode_assignment(std::string_view body) {
  // The position counts in the untrimmed body, so callers can cut the line there. The whole key
  // must match: "WindowMode2=1" and ";WindowMode=1" do not.
  const auto eq = body.find('=');
  if (eq == std::string_view::npos) return eq;
  return to_lower_ascii(trim(body.substr(0, eq))) == "windowmode" ? eq : std::string_view::npos;
}

// Calls f with the index of each line inside [General], headers excluded. Lines before the first
// header belong to no section, and a [General] that appears twice is visited both times.
template <typename F>
void for_each_general_line(const std::vector<Line>& lines, F&& f) {
  bool general = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (auto s = section_of(lines[i].body)) {
      general = *s == "general";
      continue;
    }
    if (general) f(i);
  }
}

std::optional<long long> whole_number(std::string_view text) {
  const std::string t = trim(text);
  // At most nine characters, sign included, so the value stays within 999999999 and std::stoll
  // below cannot overflow.
  if (t.empty() || t.size() > 9) return std::nullopt;
  std::size_t i = t[0] == '-' ? 1 : 0;
  // Refuses a lone "-" as well as "+2" or "2 ; note": after the optional minus only digits may
  // follow.
  if (i == t.size() || t.find_first_not_of("0123456789", i) != std::string::npos) return std::nullopt;
  return std::stoll(t);
}

}  // namespace

std::optional<long long> game_cfg_window_mode(std::string_view text) {
  const auto lines = split_lines(text);
  std::optional<long long> found;
  for_each_general_line(lines, [&](std::size_t i) {
    const auto eq = window_mode_assignment(lines[i].body);
    // The first readable value wins: "WindowMode=abc" followed by "WindowMode=1" gives 1, since a
    // failed parse leaves found empty.
    if (eq != std::string_view::npos && !found) found = whole_number(lines[i].body.substr(eq + 1));
  });
  return found;
}

std::string game_cfg_with_window_mode(std::string_view text, int value) {
  const auto lines = split_lines(text);
  std::string eol = "\r\n";  // the game writes CRLF; a file of its own kind keeps its own
  for (const auto& l : lines)
    if (!l.eol.empty()) {
      eol = std::string(l.eol);
      break;
    }
  const std::string setting = "WindowMode=" + std::to_string(value);

  // Edits go into copies because the lines are only views; the original endings are still taken
  // from lines.
  std::vector<std::string> bodies;
  for (const auto& l : lines) bodies.emplace_back(l.body);

  bool changed = false;
  for_each_general_line(lines, [&](std::size_t i) {
    const auto eq = window_mode_assignment(lines[i].body);
    if (eq == std::string_view::npos) return;
    // Keeps the key as spelled up to and including "=" and replaces all that follows: "windowmode
    // = 0" becomes "windowmode =2".
    bodies[i] = std::string(lines[i].body.substr(0, eq + 1)) + std::to_string(value);
    changed = true;
  });
  std::string out;
  auto emit = [&](std::size_t i) {
    out += bodies[i];
    out += lines[i].eol;
  };
  // True once a key line was found, even if its value was already the wanted one; then nothing is
  // inserted.
  if (changed) {
    for (std::size_t i = 0; i < lines.size(); ++i) emit(i);
    return out;
  }
  bool added = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    emit(i);
    // Inserts right below the first [General] header only; added keeps a repeated section from
    // getting a second key.
    if (!added && section_of(lines[i].body) == std::optional<std::string>("general")) {
      if (lines[i].eol.empty()) out += eol;  // the header was the last line, unterminated
      out += setting + eol;
      added = true;
    }
  }
  if (!added) {
    // An unterminated last line is closed first, or the new header would be glued to it. Empty
    // text becomes "[General]\r\nWindowMode=2\r\n".
    if (!out.empty() && out.back() != '\n') out += eol;
    out += "[General]" + eol + setting + eol;
  }
  return out;
}

std::vector<fs::path> game_cfg_candidates(const fs::path& client_folder) {
  return {client_folder / "Config" / "game.cfg", (client_folder.parent_path() / "Game" / "Config" / "game.cfg")};
}

std::optional<fs::path> find_game_cfg(const fs::path& client_folder) {
  for (const auto& candidate : game_cfg_candidates(client_folder)) {
    // With an error code, a path that cannot be examined counts as not found instead of throwing.
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------- reading

namespace {

std::optional<std::string> read_cfg(const fs::path& file) {
  try {
    return read_file_bytes(file, MAX_GAME_CFG_BYTES);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// General.WindowMode of the client's answer: absent when it has no usable value.
std::optional<WindowMode> client_window_mode(const ojson& settings) {
  const ojson* general = json_member(settings, "General");
  if (!general || !general->is_object()) return std::nullopt;
  const auto value = json_int<long long>(*general, "WindowMode");
  return value ? window_mode_of(*value) : std::nullopt;
}

}  // namespace

WindowModeReading read_window_mode(LCUConnector& lcu) {
  WindowModeReading r;
  if (lcu.is_connected()) {
    if (const auto settings = lcu.get_json(ENDPOINT_GAME_SETTINGS)) {
      if (auto mode = client_window_mode(*settings)) {
        r.mode = mode;
        r.source = "client";
        r.client_serves = true;
      }
    }
  }
  // Looked up even when the client has answered, because switch_to_borderless has to bring the
  // file into line as well.
  if (const auto folder = lcu.install_folder()) r.game_cfg = find_game_cfg(*folder);
  if (r.game_cfg) {
    // An unreadable file or a value outside 0 to 2 leaves game_cfg_mode empty while game_cfg stays
    // set, so the file can still be rewritten.
    if (const auto text = read_cfg(*r.game_cfg))
      if (const auto value = game_cfg_window_mode(*text)) r.game_cfg_mode = window_mode_of(*value);
  }
  if (!r.mode && r.game_cfg_mode) {
    r.mode = r.game_cfg_mode;
    r.source = "game.cfg";
  }
  return r;
}

// ---------------------------------------------------------------- switching

bool game_process_running() {
  const std::string wanted = to_lower_ascii(GAME_EXECUTABLE);
  const auto listed = platform::list_processes([&](const std::string& name) { return to_lower_ascii(name) == wanted; });
  return listed && !listed->empty();
}

namespace {

// Whether the file can be opened for writing as it is (read-only, held by another program):
// asked before anything is written, so that a refusal leaves everything as it was.
bool writable(const fs::path& file) {
  // Append mode, since opening for plain output would empty the file. It would create a missing
  // file, so the path should be one already found.
  std::ofstream probe(file, std::ios::binary | std::ios::app);
  return static_cast<bool>(probe);
}

// Writes through a temporary file and a rename; a failure leaves the target and its folder as
// they were (no ".new" left behind) and says why.
bool replace_file(const fs::path& target, std::string_view content, std::string& error) {
  if (platform::write_file_atomic(target, content, error)) return true;
  fs::path kept = target;
  kept += ".new";
  std::error_code ec;
  // The error code overload keeps a failed removal from throwing over the error being reported.
  fs::remove(kept, ec);
  // The writer's message points at the copy it kept, which is gone again.
  if (const auto at = error.find("；原文件未改动，新内容已保存为"); at != std::string::npos) error.resize(at);
  return false;
}

}  // namespace

// exit_code starts at 1 and becomes 0 only at the very end, so each early return reports failure.
// The checks up to the writable probe run before any change.
SwitchOutcome switch_to_borderless(LCUConnector& lcu, const std::function<bool()>& game_running) {
  SwitchOutcome out;
  auto say = [&](std::string line) { out.lines.push_back(std::move(line)); };
  const std::string in_game_way = "请在游戏中按 Esc → 设置 → 视频 → 窗口模式 → 无边框";

  if (!lcu.is_connected() && !lcu.connect()) {
    say("❌ 未找到客户端（请确认客户端已启动），未做任何修改");
    return out;
  }
  const auto phase = lcu.get_gameflow_phase();
  if (!phase) {
    say("❌ 读不到游戏阶段，未做任何修改（对局中修改会被游戏退出时写回的设置覆盖）");
    return out;
  }
  if (!WINDOW_MODE_SWITCH_PHASES.count(*phase)) {
    say(fmt::format("❌ 对局进行中（阶段 {}），现在不能修改：游戏退出时会写回自己的设置。{}", *phase, in_game_way));
    return out;
  }
  // An empty function skips this check.
  if (game_running && game_running()) {
    say(fmt::format("❌ 游戏进程（{}）仍在运行，现在不能修改：游戏退出时会写回自己的设置。{}", GAME_EXECUTABLE,
                    in_game_way));
    return out;
  }

  const WindowModeReading before = read_window_mode(lcu);
  // One of the two places is enough to go on.
  if (!before.client_serves && !before.game_cfg) {
    std::string where;
    if (const auto folder = lcu.install_folder())
      for (const auto& c : game_cfg_candidates(*folder)) where += (where.empty() ? "" : "、") + platform::path_utf8(c);
    say(fmt::format("❌ 客户端没有提供游戏设置，也没有找到 game.cfg{}，未做任何修改",
                    where.empty() ? std::string() : "（找过 " + where + "）"));
    return out;
  }
  // A file that cannot be written is refused before anything changes anywhere.
  const bool cfg_needs_change = before.game_cfg && before.game_cfg_mode != WindowMode::Borderless;
  // Tested before the client is patched, so a read-only file cannot leave the client changed and
  // the file behind. A file whose mode is unknown counts as needing the change.
  if (cfg_needs_change && !writable(*before.game_cfg)) {
    say(fmt::format("❌ 无法写入 {}（只读或被其他程序占用），未做任何修改", platform::path_utf8(*before.game_cfg)));
    return out;
  }

  bool changed = false;
  if (before.client_serves) {
    // With client_serves set, mode is the client's own value, not the file's.
    if (before.mode == WindowMode::Borderless) {
      say("✅ 客户端的游戏设置已是无边框");
    } else {
      // Sends this one key only; 2 is WindowMode::Borderless.
      const ojson patch = {{"General", {{"WindowMode", 2}}}};
      if (!lcu.patch_ok(ENDPOINT_GAME_SETTINGS, patch)) {
        say("❌ 客户端拒绝修改游戏设置，未做任何修改");
        return out;
      }
      // A failed save alters only the message; the value read back decides whether the switch goes
      // on.
      const bool saved = lcu.post_ok(ENDPOINT_GAME_SETTINGS_SAVE);
      const auto back = lcu.get_json(ENDPOINT_GAME_SETTINGS);
      // An absent mode also compares unequal, so an answer without the key counts as failure.
      if (!back || client_window_mode(*back) != WindowMode::Borderless) {
        say("❌ 已请求客户端改为无边框，但读回的窗口模式不是无边框");
        return out;
      }
      say(saved ? "✅ 客户端的游戏设置已改为无边框（WindowMode=2）并已保存"
                : "⚠ 客户端的游戏设置已改为无边框（WindowMode=2），但客户端未确认保存");
      changed = true;
    }
  }

  if (before.game_cfg) {
    const fs::path& cfg = *before.game_cfg;
    const std::string name = platform::path_utf8(cfg);
    // Read again: the client's save may just have written it.
    const auto text = read_cfg(cfg);
    if (!text) {
      say(fmt::format("❌ 读不出 {}，未修改它", name));
      return out;
    }
    // The raw number rather than a mode, so the message below can name an old value such as 7.
    const auto current = game_cfg_window_mode(*text);
    if (current == 2) {
      say(fmt::format("✅ {} 中已是无边框（WindowMode=2）", name));
    } else {
      fs::path backup = cfg;
      backup += GAME_CFG_BACKUP_SUFFIX;
      std::error_code ec;
      std::string error;
      bool backed_up = false;
      // An existing backup is never overwritten: it keeps the contents from before the first
      // change, not those of a later run.
      if (!fs::exists(backup, ec)) {
        if (!replace_file(backup, *text, error)) {
          say(fmt::format("❌ 无法保存备份 {}：{}；{} 未改动", platform::path_utf8(backup), error, name));
          return out;
        }
        backed_up = true;
      }
      // Built from the same bytes that a new backup holds, not from another read.
      const std::string next = game_cfg_with_window_mode(*text, 2);
      if (!replace_file(cfg, next, error)) {
        say(fmt::format("❌ 无法写入 {}：{}；原文件未改动", name, error));
        return out;
      }
      const auto reread = read_cfg(cfg);
      // Compares the whole contents, so a write by another program in between is noticed too.
      if (!reread || *reread != next) {
        say(fmt::format("❌ 写入后读回 {} 与写入的内容不符", name));
        return out;
      }
      say(fmt::format("✅ 已将 {} 中的 WindowMode 从 {} 改为 2（无边框）{}", name,
                      current ? std::to_string(*current) : std::string("（无）"),
                      backed_up ? "，原文件已备份为 " + platform::path_utf8(backup)
                                : "，此前的备份 " + platform::path_utf8(backup) + " 保留不变"));
      changed = true;
    }
  }
  if (!changed) say("✅ 游戏已是无边框模式，无需修改");
  else say("✅ 下次进入对局时游戏将以无边框模式运行，悬浮窗可以显示在游戏上");
  out.exit_code = 0;
  return out;
}

// ---------------------------------------------------------------- monitor

std::optional<WindowModeMonitor::Change> WindowModeMonitor::poll(LCUConnector& lcu, double now) {
  // With a reading at 10.0, a call at 14.9 is skipped and one at 15.0 reads. A clock that went
  // back, say to 3.0, reads at once instead of waiting to catch up.
  if (last_read_ && now >= *last_read_ && now - *last_read_ < POLL) return std::nullopt;
  // Stamped before the reading, so an unknown result waits out the interval as well.
  last_read_ = now;
  return observe(read_window_mode(lcu).mode);
}

std::optional<WindowModeMonitor::Change> WindowModeMonitor::observe(std::optional<WindowMode> mode) {
  // An unknown reading keeps the last mode: fullscreen, unknown, fullscreen tells the notice once.
  if (!mode || mode == mode_) return std::nullopt;
  // Must be taken before mode_ is overwritten below.
  const bool first = !mode_;
  mode_ = mode;
  Change c{*mode, std::nullopt};
  // Fullscreen has a line even at the first reading; another mode seen first returns a Change
  // without one.
  if (*mode == WindowMode::Fullscreen) c.line = fullscreen_notice();
  else if (!first) c.line = fmt::format("✅ 游戏窗口模式已改为{}，悬浮窗可以显示在游戏上", window_mode_zh(*mode));
  return c;
}

}  // namespace vantrel
