#pragma once
// A scripted match for the offer watcher: the gate, level and death as the client would report
// them, and a screen whose three card strips carry the texts the scene shows. Capture gives each
// strip a flat image whose grey value stands for its text (a game picture is never black), so the
// snapshot cache and the OCR see real pixel changes when the cards change; `black` makes every
// strip black, as a capture of a game in fullscreen is.
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "automation/hex_watcher.hpp"
#include "support/fake_clock.hpp"

namespace vantrel::test {

struct WatcherScene {
  enum class Outcome { Valid, NoText, NoMatch, Fail };

  // What the client and the screen show; change between ticks.
  bool gate = true;
  bool live = true;
  int level = 1;
  bool dead = false;
  std::vector<std::string> cards;  // empty: no card window
  bool black = false;              // the captured picture is black
  Outcome outcome = Outcome::Valid;
  std::optional<std::string> hero = std::string("探险家");

  // What the watcher did.
  int gates = 0, captures = 0, ocr_reads = 0, probes = 0, analyses = 0;
  std::function<void()> during_analysis;  // runs inside the analysis, e.g. the cards going away
  std::vector<std::string> status, results;
  int reminders = 0, invalidates = 0;

  FakeClock time;

  std::unique_ptr<AutoHexWatcher> make(bool enabled = true) {
    AutoHexWatcher::Sources src;
    src.in_live_game = [this] { return locked([&] { return ++gates, gate; }); };
    src.live_state = [this]() -> std::optional<LivePlayerState> {
      std::lock_guard lock(m);
      if (!live) return std::nullopt;
      LivePlayerState s;
      s.level = level;
      s.is_dead = dead;
      s.pick_window_likely = dead;
      return s;
    };
    src.capture = [this] {
      std::lock_guard lock(m);
      ++captures;
      std::map<std::string, cv::Mat> shots;
      for (int i = 0; i < 3; ++i) {
        const std::string text = i < static_cast<int>(cards.size()) ? cards[i] : std::string();
        shots["hex_" + std::to_string(i + 1)] = cv::Mat(4, 8, CV_8UC1, cv::Scalar(black ? 0 : GREY_BASE + code_of(text)));
      }
      return shots;
    };
    src.probe = [this] {
      std::lock_guard lock(m);
      ++probes;
      return black ? UiProbe{false, true} : UiProbe{!cards.empty()};
    };
    src.ocr = [this](const cv::Mat& img) {
      std::lock_guard lock(m);
      ++ocr_reads;
      const std::string& text = texts.at(img.at<std::uint8_t>(0, 0) - GREY_BASE);
      return text.empty() ? OcrResult{} : OcrResult{OcrItem{{}, text, 0.99}};
    };
    src.analyze = [this](const std::string& hero_cn) {
      if (during_analysis) during_analysis();
      std::lock_guard lock(m);
      ++analyses;
      if (outcome == Outcome::Fail) throw std::runtime_error("OCR 引擎崩溃");
      AnalysisResult r;
      for (int i = 0; i < 3; ++i) {
        CardEntry e;
        e.key = "hex_" + std::to_string(i + 1);
        const std::string text = !black && i < static_cast<int>(cards.size()) ? cards[i] : std::string();
        if (outcome == Outcome::Valid && !text.empty()) {
          e.valid = true;
          e.text = text + " / " + hero_cn;
        } else if (outcome == Outcome::NoMatch && !text.empty()) {
          e.valid = false;
          e.error = true;
          e.text = "未匹配: " + text;
        } else {
          e.valid = false;
          e.error = true;
          e.text = "⚠ 无文字";
        }
        r.cards.push_back(e);
      }
      return r;
    };
    AutoHexWatcher::Callbacks cb;
    cb.get_hero = [this] { return locked([&] { return hero; }); };
    cb.on_results = [this](const AnalysisResult& r) {
      std::lock_guard lock(m);
      results.push_back(r.cards.empty() ? std::string() : r.cards.front().text);
    };
    cb.on_status = [this](const std::string& line) {
      std::lock_guard lock(m);
      status.push_back(line);
    };
    cb.on_refresh_reminder = [this] { locked([&] { return ++reminders; }); };
    cb.on_invalidate = [this] { locked([&] { return ++invalidates; }); };
    return std::make_unique<AutoHexWatcher>(std::move(src), std::move(cb), std::nullopt, enabled, time.clock());
  }

  bool said(const std::string& line) const {
    std::lock_guard lock(m);
    for (const auto& s : status)
      if (s == line) return true;
    return false;
  }
  int count_said(const std::string& line) const {
    std::lock_guard lock(m);
    int n = 0;
    for (const auto& s : status) n += s == line;
    return n;
  }

  template <typename F>
  auto locked(F f) -> decltype(f()) {
    std::lock_guard lock(m);
    return f();
  }

 private:
  int code_of(const std::string& text) {
    for (const auto& [code, t] : texts)
      if (t == text) return code;
    const int code = static_cast<int>(texts.size());
    texts[code] = text;
    return code;
  }
  static constexpr int GREY_BASE = 60;  // the grey of the empty text; each text one step above
  mutable std::mutex m;
  std::map<int, std::string> texts{{0, ""}};
};

}  // namespace vantrel::test
