#pragma once
// The program's fonts: the face the design names where the system has it, else an installed CJK
// face, so that no Chinese text renders as boxes.
#include <QFont>

namespace vantrel {

// "Microsoft YaHei" at `points`, falling back to Noto Sans CJK SC and then to any face with the glyphs.
QFont ui_font(int points, bool bold = false);

}  // namespace vantrel
