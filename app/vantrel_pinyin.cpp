// vantrel-pinyin: refreshes the champion list from Data Dragon and rebuilds the pinyin index from
// it. With texts on the command line it only shows their pinyin initials, one per line. With
// --export-table it writes the pinyin table that builds without libime (Windows) read.
#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <iostream>

#include "platform/files.hpp"

#include "cli/command_line.hpp"
#include "maintenance/champion_sync.hpp"
#include "maintenance/pinyin.hpp"
#include "platform/text.hpp"

using namespace vantrel;
using namespace vantrel::maintenance;

int main(int argc, char** argv) {
  CLI::App app{"同步官方英雄数据并重建拼音检索文件；给出文字时只显示其拼音首字母"};
  std::vector<std::string> texts;
  app.add_option("text", texts, "要转换的中文（不写数据文件）");
  std::string table;
  app.add_option("--export-table", table, "写出拼音表（词典与 ICU 读音，供不带 libime 的版本使用）");
  if (const auto exit_code = cli::start_tool(app, argc, argv)) return *exit_code;

  if (!table.empty()) {
    try {
      const std::string packed = export_pinyin_table(PinyinDictionary::load_libime(), &icu_reading);
      std::string error;
      if (!platform::write_file_atomic(platform::utf8_path(table), packed, error)) {
        std::cerr << "❌ " << error << '\n';
        return 1;
      }
      return 0;
    } catch (const PinyinError& e) {
      std::cerr << "❌ " << e.what() << '\n';
      return 1;
    }
  }

  if (!texts.empty()) {
    try {
      const PinyinConverter converter = PinyinConverter::load_default();
      for (const auto& t : texts) std::cout << fmt::format("{} {}\n", t, converter.initials(t));
      return 0;
    } catch (const PinyinError& e) {
      std::cerr << "❌ " << e.what() << '\n';
      return 1;
    }
  }
  return run_champion_sync(MaintenanceContext::from_config()) ? 0 : 1;
}
