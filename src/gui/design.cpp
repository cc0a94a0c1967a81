#include "gui/design.hpp"

#include "gui/fonts.hpp"

#include <QStringList>
#include <array>
#include <utility>

namespace vantrel::design {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 19> COLORS{{
    {"BG", BG},
    {"BG_CARD", BG_CARD},
    {"BG_CARD_HVR", BG_CARD_HVR},
    {"BG_INPUT", BG_INPUT},
    {"BG_SEG", BG_SEG},
    {"ACCENT", ACCENT},
    {"ACCENT_HVR", ACCENT_HVR},
    {"ACCENT_DIM", ACCENT_DIM},
    {"SUCCESS", SUCCESS},
    {"WARNING", WARNING},
    {"ERROR", ERROR},
    {"TEXT", TEXT},
    {"TEXT_DIM", TEXT_DIM},
    {"BORDER", BORDER},
    {"GOLD", GOLD},
    {"ACCENT_TEXT", ACCENT_TEXT},
    {"SWITCH_KNOB_OFF", SWITCH_KNOB_OFF},
    {"SWITCH_KNOB_HVR", SWITCH_KNOB_HVR},
    {"GOLD_HVR", GOLD_HVR},
}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 11> POWER{{
    {"idle_ring", "#7FE3C9"},
    {"idle_fill", "#0E2620"},
    {"idle_glyph", "#9BEDD8"},
    {"idle_hover", "#14332B"},
    {"run_ring", "#F0736A"},
    {"run_fill", "#2A1614"},
    {"run_glyph", "#F5A79F"},
    {"run_hover", "#3A1D1A"},
    {"off_ring", "#26343C"},
    {"off_fill", "#151E24"},
    {"off_glyph", "#46565E"},
}};

struct FontEntry {
  std::string_view key;
  bool mono;
  int pixels;
  bool bold;
};

constexpr std::array<FontEntry, 8> FONTS{{
    {"hero", false, 24, true},
    {"title", false, 19, true},
    {"h2", false, 15, true},
    {"body", false, 14, false},
    {"btn", false, 14, true},
    {"small", false, 12, false},
    {"micro", false, 11, false},
    {"log", true, 11, false},
}};

}  // namespace

QColor qcolor(std::string_view hex) { return QColor(QString::fromLatin1(hex.data(), static_cast<int>(hex.size()))); }

QString css(std::string_view hex) { return QString::fromLatin1(hex.data(), static_cast<int>(hex.size())); }

QColor color(std::string_view name) {
  for (const auto& [token, value] : COLORS)
    if (token == name) return qcolor(value);
  return qcolor(TEXT);
}

QColor power(std::string_view key) {
  for (const auto& [name, value] : POWER)
    if (name == key) return qcolor(value);
  return qcolor(TEXT);
}

QFont font(std::string_view key) {
  const FontEntry* entry = &FONTS[3];  // body
  for (const auto& f : FONTS)
    if (f.key == key) entry = &f;
  return pixel_font(entry->mono ? Face::mono : Face::ui, entry->pixels, entry->bold);
}

}  // namespace vantrel::design
