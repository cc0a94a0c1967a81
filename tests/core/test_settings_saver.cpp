// The window's settings saver: changes handed over faster than the disk takes them, the last one
// on disk at the end whether the saver is flushed or simply ends, and a failure told.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "core/settings_saver.hpp"
#include "support/test_support.hpp"

using namespace vantrel;

namespace {

// Both tests save records built from an index, then compare what is on disk with the same record
// rebuilt. The index is part of wegame_path, so every record is distinct and a stale one cannot
// pass for the last.
Settings numbered(int i) {
  Settings s;
  s.auto_hex = i % 2 == 0;
  s.auto_accept_delay = AUTO_DELAY_CHOICES[static_cast<std::size_t>(i) % AUTO_DELAY_CHOICES.size()];
  // Backslashes, a space and non-ASCII letters must all survive the round trip through the file.
  s.wegame_path = "D:\\游戏 工具\\WeGame " + std::to_string(i) + "\\wegame.exe";
  return s;
}

TEST(SettingsSaver, TheLastRecordWinsAndNothingIsLostAtTheEnd) {
  for (const bool flush : {true, false}) {
    SCOPED_TRACE(flush ? "flushed" : "ended");
    test::TempDir dir;
    const auto file = dir / "data" / "settings.json";
    auto saver = std::make_unique<SettingsSaver>(file);
    for (int i = 0; i < 200; ++i) saver->save(numbered(i));
    if (flush) {
      saver->flush();
      EXPECT_TRUE(saver->idle());
    } else {
      // Nothing flushes here, so the destructor itself has to write the pending record before the
      // file is read.
      saver.reset();
    }
    EXPECT_EQ(test::read_file(file), settings_file_text(numbered(199)));
    EXPECT_EQ(load_settings(file), numbered(199));
  }
}

TEST(SettingsSaver, AFailedSaveIsToldAndTheNextOneGoesThrough) {
  test::TempDir dir;
  // A regular file named data blocks the path to settings.json, which makes the first save fail.
  test::write_file(dir / "data", "a file where the folder should be");
  test::LogCapture log;
  std::atomic<int> failed{0};
  SettingsSaver saver(dir / "data" / "settings.json", [&](const std::filesystem::path& file) {
    EXPECT_EQ(file, dir / "data" / "settings.json");
    ++failed;
  });
  saver.save(numbered(1));
  saver.flush();
  EXPECT_EQ(failed, 1);
  ASSERT_EQ(log.lines.size(), 1u);
  // rfind from position 0 can match only at the start, making this a prefix check.
  EXPECT_EQ(log.lines[0].rfind("设置保存失败: ", 0), 0u) << log.lines[0];
  std::filesystem::remove(dir / "data");
  saver.save(numbered(2));
  saver.flush();
  // Still 1, as the second save succeeded and did not call back.
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(load_settings(dir / "data" / "settings.json"), numbered(2));
}

}  // namespace
