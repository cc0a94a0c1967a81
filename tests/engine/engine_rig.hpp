#pragma once
// An engine wired to stand-ins: the LCU and the Live Client as real TLS servers, the analyzer on a
// scripted screen and OCR, a rune file of its own, and a clock that moves only when the engine
// sleeps, so that minutes of the engine's life pass in milliseconds. Every overlay command and GUI
// event is recorded with the engine time at which it was put.
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "client/connector_fixture.hpp"
#include "fakes/client_fixtures.hpp"
#include "fakes/perks_stand_in.hpp"
#include "engine/gui_controller.hpp"
#include "recognition/scripted.hpp"
#include "support/fake_clock.hpp"

namespace vantrel::test {

template <class T>
struct Timed {
  double at;
  T item;
};

struct EngineRig {
  ConnectorRig client;
  fakes::PerksStandIn perks{client.lcu};  // the player's rune pages, kept by the stand-in client
  AnalyzerRig analysis;
  TempDir runes_dir;
  OverlayQueue overlay_queue;
  GuiQueue gui_queue;
  FakeClock time;
  double start = time.now();

  // Runs after every sleep of the engine thread, with the engine time already advanced; the place
  // where a test changes what the client reports.
  std::function<void()> on_sleep;
  double stop_at = std::numeric_limits<double>::infinity();
  int sleeps = 0;

  std::unique_ptr<RuneService> runes;
  std::unique_ptr<GUIController> engine;

  mutable std::mutex m;
  std::vector<Timed<OverlayCommand>> commands;
  std::vector<Timed<GuiEvent>> events;

  // The engine goes first: stopping it still puts events, which land in the records below.
  ~EngineRig() { engine.reset(); }

  EngineRig() {
    client.serve_champion_summary();
    write_file(runes_dir / "aram_runes.json", R"({
      "default": {"name": "Vantrel-通用", "primaryStyleId": 8200, "subStyleId": 8100,
                  "selectedPerkIds": [8229, 8226, 8210, 8237, 8139, 8135, 5008, 5008, 5011],
                  "primary_cn": "巫术 · 奥术彗星", "secondary_cn": "主宰"},
      "champions": {"探险家": {"name": "Vantrel-探险家", "primaryStyleId": 8000, "subStyleId": 8200,
                  "selectedPerkIds": [8021, 9111, 9104, 8014, 8226, 8210, 5005, 5008, 5011],
                  "primary_cn": "精密 · 致命节奏", "secondary_cn": "巫术"}}
    })");
    overlay_queue.set_listener([this] {
      for (auto& c : overlay_queue.drain()) {
        std::lock_guard lock(m);
        commands.push_back({time.now(), std::move(c)});
      }
    });
    gui_queue.set_listener([this] {
      for (auto& e : gui_queue.drain()) {
        std::lock_guard lock(m);
        events.push_back({time.now(), std::move(e)});
      }
    });
  }

  // Settings of a quiet engine: no matchmaking actions unless a test asks for them.
  static Settings quiet_settings() {
    Settings s;
    s.auto_accept = false;
    s.auto_ready = false;
    return s;
  }

  GUIController& make(Settings settings = quiet_settings(), bool with_analyzer = true) {
    runes = std::make_unique<RuneService>(client.connector, runes_dir / "aram_runes.json", shipped_champions());
    GUIController::Options options;
    options.clock = Clock{[this] { return time.now(); },
                          [this](double s) {
                            time.advance(s);
                            client.clock.advance(s);  // one time for the engine and its connector
                            ++sleeps;
                            if (on_sleep) on_sleep();
                            if (time.now() >= stop_at) engine->stop();
                          }};
    engine = std::make_unique<GUIController>(overlay_queue, gui_queue, analysis.data.dm,
                                             with_analyzer ? &analysis.a() : nullptr, &client.c(), settings,
                                             runes.get(), options);
    return *engine;
  }

  // Runs the whole engine loop on this thread for `seconds` of engine time.
  void run_for(double seconds) {
    stop_at = time.now() + seconds;
    engine->run();
    engine->join();
  }
  // Runs only the listening phase (the champion already set or not needed).
  void listen_for(double seconds) {
    stop_at = time.now() + seconds;
    engine->_listening_phase();
  }

  // --- what the client reports
  void phase(const std::string& p) { client.lcu.set("GET", "/lol-gameflow/v1/gameflow-phase", fakes::Reply::json(p)); }
  void phase_fails() { client.lcu.set("GET", "/lol-gameflow/v1/gameflow-phase", fakes::Reply::empty(500)); }
  // The local player's slot in champion select: hovering or locked.
  void pick(int champion_id, bool locked) {
    client.lcu.set("GET", "/lol-champ-select/v1/session", fakes::Reply::json(fakes::champ_select_session(champion_id, locked)));
  }
  void no_champ_select() { client.lcu.set("GET", "/lol-champ-select/v1/session", fakes::Reply::empty(404)); }
  // The match's session naming the local player's champion (source "GameFlow").
  void gameflow_champion(int champion_id) {
    ojson session = fakes::client_fixture("lcu/gameflow-session.json");
    for (auto& p : session["gameData"]["teamOne"])
      if (p["summonerId"] == fakes::LOCAL_SUMMONER_ID) p["championId"] = champion_id;
    client.lcu.set("GET", "/lol-gameflow/v1/session", fakes::Reply::json(session));
  }
  // The match as the Live Client reports it: the local player 探险家 at `level`, and a teammate of
  // the same game name (another tag) listed first.
  void live(int level, bool dead) { fakes::serve_live_match(client.live, level, dead); }
  void no_match() { fakes::serve_no_match(client.live); }

  // --- what the engine put out
  std::vector<Timed<GuiEvent>> events_named(const std::string& name) const {
    std::lock_guard lock(m);
    std::vector<Timed<GuiEvent>> out;
    for (const auto& e : events)
      if (e.item.event == name) out.push_back(e);
    return out;
  }
  std::vector<std::string> gui_logs() const {
    std::vector<std::string> out;
    for (const auto& e : events_named("log")) out.push_back(e.item.text.value_or(""));
    return out;
  }
  std::vector<std::string> statuses() const {
    std::vector<std::string> out;
    for (const auto& e : events_named("status")) out.push_back(*e.item.status);
    return out;
  }
  // Commands as "CMD" or "CMD:text".
  std::vector<std::string> command_list() const {
    std::lock_guard lock(m);
    std::vector<std::string> out;
    for (const auto& c : commands)
      out.push_back(c.item.text_data() ? c.item.cmd + ":" + *c.item.text_data() : c.item.cmd);
    return out;
  }
  std::size_t printed(const std::string& line) const {
    std::size_t n = 0;
    for (const auto& l : client.log.lines) n += l == line;
    return n;
  }
};

inline std::size_t count_of(const std::vector<std::string>& v, const std::string& s) {
  return static_cast<std::size_t>(std::count(v.begin(), v.end(), s));
}

// Position of `s` in `v` (v.size() when missing).
inline std::size_t index_of(const std::vector<std::string>& v, const std::string& s, std::size_t from = 0) {
  for (std::size_t i = from; i < v.size(); ++i)
    if (v[i] == s) return i;
  return v.size();
}

}  // namespace vantrel::test
