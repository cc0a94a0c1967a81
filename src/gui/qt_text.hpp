#pragma once
// UTF-8 text of the engine's records as Qt text, and back.
#include <QString>
#include <string>
#include <string_view>

namespace vantrel {

inline QString qstr(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
inline std::string utf8(const QString& text) { return text.toStdString(); }

}  // namespace vantrel
