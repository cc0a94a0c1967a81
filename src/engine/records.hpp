#pragma once
// The two records that leave the engine: overlay commands (for the overlay window) and GUI events
// (for the main window). Both print as one JSON object for logs, scripts and the headless engine.
#include <optional>
#include <string>
#include <variant>

#include "client/game_settings.hpp"
#include "core/json_io.hpp"
#include "engine/fifo.hpp"
#include "recognition/records.hpp"

namespace vantrel {

// `cmd`: UPDATE, STATUS, CLEAR, PENDING, FAB_SHOW, FAB_HIDE, RUNE_STRIP, ITEM_STRIP. `data`: an
// analysis result (UPDATE), a text (STATUS, RUNE_STRIP, ITEM_STRIP) or nothing.
struct OverlayCommand {
  using Data = std::variant<std::monostate, std::string, AnalysisResult>;
  std::string cmd;
  Data data;

  static OverlayCommand bare(std::string cmd) { return {std::move(cmd), std::monostate{}}; }
  static OverlayCommand text(std::string cmd, std::string text) { return {std::move(cmd), std::move(text)}; }
  static OverlayCommand update(AnalysisResult result) { return {"UPDATE", std::move(result)}; }

  // The text of a text command; absent for any other kind of data.
  const std::string* text_data() const { return std::get_if<std::string>(&data); }
  const AnalysisResult* result_data() const { return std::get_if<AnalysisResult>(&data); }

  // {"cmd": …, "data": …}; data is null when absent.
  ojson to_json() const;
};

// A GUI event: `event` names it, the other fields are present only where that event has them
// (a present empty `hero` is not an absent one).
struct GuiEvent {
  std::string event;
  std::optional<std::string> text;    // log, rune_info
  std::optional<std::string> status;  // status
  std::optional<std::string> hero;    // status, hero_found, hero_confirmed, rune_info
  std::optional<std::string> source;  // hero_found
  std::optional<std::string> label;   // countdown, hero_cleared
  std::optional<std::string> data;    // hex_results
  std::optional<int> seconds;         // countdown
  std::optional<int> attempt;         // status "waiting"
  std::optional<bool> cleared;        // rune_info
  std::optional<std::string> mode;    // window_mode: "fullscreen", "windowed", "borderless"

  static GuiEvent named(std::string event) {
    GuiEvent e;
    e.event = std::move(event);
    return e;
  }
  static GuiEvent log(std::string text) {
    GuiEvent e = named("log");
    e.text = std::move(text);
    return e;
  }
  static GuiEvent make_status(std::string status, std::optional<std::string> hero = std::nullopt) {
    GuiEvent e = named("status");
    e.status = std::move(status);
    e.hero = std::move(hero);
    return e;
  }

  static GuiEvent window_mode(WindowMode m, std::optional<std::string> line = std::nullopt) {
    GuiEvent e = named("window_mode");
    e.mode = window_mode_key(m);
    e.text = std::move(line);
    return e;
  }

  // {"event": …, then the present fields in a fixed order}.
  ojson to_json() const;
};

using OverlayQueue = Fifo<OverlayCommand>;
using GuiQueue = Fifo<GuiEvent>;

}  // namespace vantrel
