#pragma once
// What "text_helper threads" writes, for the test that reads it back.
namespace vantrel::test {
inline constexpr int THREADS = 8;
inline constexpr int LINES = 150;
inline constexpr const char* THREADED_TEXT = "✅ 海克斯大乱斗 · 英雄联盟 金克丝 屏幕截图";
}  // namespace vantrel::test
