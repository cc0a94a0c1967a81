#pragma once
// The main window's design tokens: every colour, gap, radius and font of the desktop shell comes
// from here, so the look is changed in one place.
#include <QColor>
#include <QFont>
#include <QString>
#include <string_view>

namespace vantrel::design {

// Colours.
inline constexpr std::string_view BG = "#0C1116";
inline constexpr std::string_view BG_CARD = "#141B21";
inline constexpr std::string_view BG_CARD_HVR = "#1A242C";
inline constexpr std::string_view BG_INPUT = "#1A242C";
inline constexpr std::string_view BG_SEG = "#1E2A31";
inline constexpr std::string_view ACCENT = "#7FE3C9";
inline constexpr std::string_view ACCENT_HVR = "#9BEDD8";
inline constexpr std::string_view ACCENT_DIM = "#243239";
inline constexpr std::string_view SUCCESS = "#5FD3A6";
inline constexpr std::string_view WARNING = "#E8C468";
inline constexpr std::string_view ERROR = "#F0736A";
inline constexpr std::string_view TEXT = "#E4EDEA";
inline constexpr std::string_view TEXT_DIM = "#7C8B92";
inline constexpr std::string_view BORDER = "#212F36";
inline constexpr std::string_view GOLD = "#C9A15A";
inline constexpr std::string_view ACCENT_TEXT = "#06231C";
inline constexpr std::string_view SWITCH_KNOB_OFF = "#5C6C74";
inline constexpr std::string_view SWITCH_KNOB_HVR = "#8FA3AA";
// Outside the table on purpose: the donate button's hover.
inline constexpr std::string_view GOLD_HVR = "#DDB871";

// The power button's palette, keyed by name ("idle_ring", "run_fill", "off_glyph", ...); an
// unknown key gives TEXT.
QColor power(std::string_view key);

// Spacing on a 4 px base, radii, heights (logical pixels at 100 % scaling).
inline constexpr int S_XXS = 2, S_XS = 4, S_SM = 8, S_MD = 12, S_LG = 16, S_XL = 24, S_XXL = 32;
inline constexpr int R_SM = 8, R_MD = 12, R_LG = 16, R_PILL = 999;
inline constexpr int H_INPUT = 38, H_BTN = 34, H_BTN_SM = 32, H_FOOTER = 32;
inline constexpr int LOGO_PX = 36;

inline constexpr std::string_view F_FAMILY = "Microsoft YaHei UI";
inline constexpr std::string_view F_MONO = "Cascadia Code";

// The colour token of that name ("ACCENT", ...); TEXT for a name that is not a token.
QColor color(std::string_view name);
// A token's value as a QColor, for code that holds the token itself.
QColor qcolor(std::string_view hex);
QString css(std::string_view hex);  // the same, for style sheets

// Font by key: hero, title, h2, body, btn, small, micro, log; any other key gives body. Sizes are
// pixels. Where the named families are not installed the installed CJK sans (Noto Sans CJK SC,
// WenQuanYi) or monospace face (DejaVu Sans Mono) stands in, so no text renders as boxes.
QFont font(std::string_view key);

}  // namespace vantrel::design
