// vantrel-engine as a player's machine runs it: the stand-in client goes through a ready check,
// champion select and a match, the X server shows the game, the real OCR engine reads the cards.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <thread>

#include "client/connector_fixture.hpp"
#include "fakes/perks_stand_in.hpp"
#include "core/json_fields.hpp"
#include "core/json_io.hpp"
#include "recognition/scripted.hpp"
#include "support/offer_frame.hpp"
#include "support/xvfb.hpp"

using namespace vantrel;
using fakes::Reply;
using namespace std::chrono_literals;

namespace {

// The engine program with its standard output read line by line as JSON.
class EngineProcess {
 public:
  EngineProcess(const std::vector<std::string>& args, const std::filesystem::path& stderr_file) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      const int err = open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (err >= 0) dup2(err, STDERR_FILENO);
      close(out[0]);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(VANTREL_ENGINE_TOOL));
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(VANTREL_ENGINE_TOOL, argv.data());
      _exit(127);
    }
    close(out[1]);
    reader_ = std::thread([this, fd = out[0]] {
      std::string buffer;
      char chunk[4096];
      ssize_t n;
      while ((n = read(fd, chunk, sizeof chunk)) > 0) {
        buffer.append(chunk, static_cast<std::size_t>(n));
        std::size_t nl;
        while ((nl = buffer.find('\n')) != std::string::npos) {
          const std::string line = buffer.substr(0, nl);
          buffer.erase(0, nl + 1);
          std::lock_guard lock(m_);
          const auto parsed = try_parse_json(line);
          if (parsed) lines_.push_back(*parsed);
          else bad_lines_.push_back(line);
          cv_.notify_all();
        }
      }
      close(fd);
      std::lock_guard lock(m_);
      ended_ = true;
      cv_.notify_all();
    });
  }
  ~EngineProcess() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable()) reader_.join();
  }

  // Waits until some line satisfies `pred`; that line, or absent after `timeout` or when the
  // program closed its output.
  std::optional<ojson> wait_for(const std::function<bool(const ojson&)>& pred, std::chrono::seconds timeout) {
    std::unique_lock lock(m_);
    std::optional<ojson> found;
    cv_.wait_for(lock, timeout, [&] {
      for (const auto& l : lines_)
        if (pred(l)) {
          found = l;
          return true;
        }
      return ended_;
    });
    return found;
  }
  std::vector<ojson> lines() const {
    std::lock_guard lock(m_);
    return lines_;
  }
  std::vector<std::string> bad_lines() const {
    std::lock_guard lock(m_);
    return bad_lines_;
  }

  // SIGTERM, then the exit code (absent when it did not end within `timeout`).
  std::optional<int> terminate(std::chrono::seconds timeout) {
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  std::thread reader_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::vector<ojson> lines_;
  std::vector<std::string> bad_lines_;
  bool ended_ = false;
};

bool is_gui(const ojson& l, const std::string& event) { return json_text(l, "to") == "gui" && json_text(l, "event") == event; }
bool is_overlay(const ojson& l, const std::string& cmd) { return json_text(l, "to") == "overlay" && json_text(l, "cmd") == cmd; }
bool gui_log(const ojson& l, const std::string& text) { return is_gui(l, "log") && json_text(l, "text") == text; }

TEST(EngineEndToEnd, ReadyCheckChampionSelectAndAnOfferReadOnScreen) {
  test::Xvfb x(1920, 1080);
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";
  x.paint(test::terrain_frame(1920, 1080));

  // The player's data: a small statistics set and pool, the shipped champion map and rune pages.
  test::AugmentData data;
  std::filesystem::copy_file(test::shipped_champions(), data.dir / "data/champions.json");
  std::filesystem::copy_file(std::filesystem::path(VANTREL_SOURCE_DIR) / "data/aram_runes.json",
                             data.dir / "data/aram_runes.json");

  fakes::FakeServer lcu{std::string(test::LCU_PASSWORD)};
  fakes::FakeServer live;
  test::TempDir install;
  test::write_lockfile(install.path(), lcu.port(), test::LCU_PASSWORD);
  fakes::serve_client_basics(lcu);
  auto phase = [&](const char* p) { lcu.set("GET", "/lol-gameflow/v1/gameflow-phase", Reply::json(p)); };
  phase("ReadyCheck");
  lcu.set("GET", "/lol-matchmaking/v1/ready-check", Reply::json(fakes::client_fixture("lcu/ready-check.json")));
  lcu.set("POST", "/lol-matchmaking/v1/ready-check/accept", Reply::empty(204));
  fakes::PerksStandIn perks{lcu};
  auto live_state = [&](int level, bool dead) { fakes::serve_live_match(live, level, dead); };

  test::EnvVar home("VANTREL_HOME", data.dir.path().string());
  test::EnvVar paths("VANTREL_LCU_INSTALL_PATHS", install.path().string());
  test::EnvVar live_url("VANTREL_LIVE_CLIENT_URL", live.base_url());
  test::TempDir logs;
  EngineProcess engine({"--models", VANTREL_MODELS_DIR, "--set", "auto_accept_delay=3", "--set", "auto_apply_runes=true"},
                       logs / "stderr.txt");
  const auto stderr_text = [&] { return test::read_file(logs / "stderr.txt"); };

  // The ready check: accepted once the 3 s countdown has run.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(engine.wait_for([](const ojson& l) { return gui_log(l, "✅ 已自动接受对局确认 (ready-check)"); }, 60s))
      << stderr_text();
  EXPECT_GE(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_EQ(lcu.count("POST", "/lol-matchmaking/v1/ready-check/accept"), 1u);
  for (int s : {3, 2, 1})
    EXPECT_TRUE(engine.wait_for([s](const ojson& l) { return is_gui(l, "countdown") && l.value("seconds", 0) == s; }, 1s))
        << s;

  // Champion select: the locked champion is found and its page written.
  lcu.set("GET", "/lol-matchmaking/v1/ready-check", Reply::empty(404));
  lcu.set("GET", "/lol-champ-select/v1/session", Reply::json(fakes::champ_select_session(81, true)));
  phase("ChampSelect");
  const auto found = engine.wait_for([](const ojson& l) { return is_gui(l, "hero_found"); }, 30s);
  ASSERT_TRUE(found) << stderr_text();
  EXPECT_EQ(json_text(*found, "hero"), "探险家");
  const std::string applied_prefix = "已创建并套用符文页: ";
  const auto applied = engine.wait_for(
      [&](const ojson& l) { return is_gui(l, "log") && json_text(l, "text").rfind(applied_prefix, 0) == 0; }, 30s);
  ASSERT_TRUE(applied) << stderr_text();
  // Created once when detection finds the champion; the lock seen by the listening loop writes over
  // that same page, never a second one, and the player's own pages stay.
  EXPECT_EQ(lcu.count("POST", "/lol-perks/v1/pages"), 1u);
  EXPECT_EQ(perks.pages().size(), fakes::client_fixture("lcu/perks-pages.json").size() + 1);
  EXPECT_EQ(lcu.count("DELETE", "/lol-perks/v1/pages/1201") + lcu.count("DELETE", "/lol-perks/v1/pages/1202"), 0u);
  const auto page = [&] {
    for (const auto& r : lcu.requests())
      if (r.method == "POST" && r.path == "/lol-perks/v1/pages") return ojson::parse(r.body);
    return ojson();
  }();
  // The page the shipped rune file recommends for the champion, as the log named it.
  EXPECT_EQ(page["name"], json_text(*applied, "text").substr(applied_prefix.size()));
  EXPECT_EQ(page["selectedPerkIds"].size(), 9u);
  EXPECT_TRUE(page["current"].get<bool>());
  EXPECT_EQ(perks.current_id(), 2001);

  // The match: level 6, then 7 with no cards (owed), then a death with the cards on screen.
  lcu.set("GET", "/lol-champ-select/v1/session", Reply::empty(404));
  live_state(6, false);
  phase("InProgress");
  ASSERT_TRUE(engine.wait_for([](const ojson& l) { return is_overlay(l, "FAB_SHOW"); }, 30s)) << stderr_text();
  live_state(7, false);
  ASSERT_TRUE(engine.wait_for([](const ojson& l) { return is_gui(l, "log") && json_text(l, "text").find("Lv.7") != std::string::npos; }, 30s))
      << stderr_text();
  x.paint(test::offer_frame(1920, 1080, {"海克斯核心", "大力士", "大法师"}));
  live_state(7, true);
  const auto update = engine.wait_for([](const ojson& l) { return is_overlay(l, "UPDATE"); }, 60s);
  ASSERT_TRUE(update) << stderr_text();
  const ojson& result = (*update)["data"];
  EXPECT_EQ(json_text(result["hex_1"], "text"), "【海克斯核心】\n黄金 · 总榜 5 / 6");
  EXPECT_EQ(json_text(result["hex_2"], "text"), "【大力士】\n白银 · 总榜 3 / 6");
  EXPECT_EQ(json_text(result["hex_3"], "text"), "【大法师】\n棱彩 · 暂无排名");
  int recommended = 0;
  for (const char* key : {"hex_1", "hex_2", "hex_3"}) recommended += result[key].value("highlight", false) ? 1 : 0;
  EXPECT_EQ(recommended, 1);
  EXPECT_TRUE(result["hex_2"].value("highlight", false));
  EXPECT_TRUE(engine.wait_for([](const ojson& l) { return is_gui(l, "hex_results"); }, 5s));

  // A clean stop: both threads end and the program says so.
  EXPECT_EQ(engine.terminate(30s), 0) << stderr_text();
  EXPECT_TRUE(engine.bad_lines().empty()) << engine.bad_lines().front();
  EXPECT_NE(stderr_text().find("匹配助手已停止"), std::string::npos);
  EXPECT_NE(stderr_text().find("引擎已停止"), std::string::npos);
  for (const auto& l : engine.lines()) {
    const std::string to = json_text(l, "to");
    EXPECT_TRUE(to == "gui" ? l.contains("event") : to == "overlay" && l.contains("cmd") && l.contains("data"))
        << dump_json(l, -1);
  }
}

}  // namespace
