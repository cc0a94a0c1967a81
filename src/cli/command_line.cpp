#include "cli/command_line.hpp"

#include <fmt/format.h>

#include <cctype>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <limits>
#include <regex>
#include <string_view>

#include "core/config.hpp"
#include "platform/process.hpp"
#include "platform/single_instance.hpp"
#include "platform/text.hpp"

namespace vantrel::cli {

namespace {

// The root and the subcommands the command line selected, outermost first.
std::vector<const CLI::App*> selected_chain(const CLI::App& app) {
  std::vector<const CLI::App*> chain{&app};
  for (std::size_t i = 0; i < chain.size(); ++i)
    for (const CLI::App* sub : chain[i]->get_subcommands()) chain.push_back(sub);
  return chain;
}

std::vector<std::string> subcommand_names(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App* s) { return !s->get_disabled() && !s->get_name().empty(); }))
    names.push_back(sub->get_name());
  return names;
}

bool wants_subcommand(const CLI::App& app) {
  return app.get_require_subcommand_min() > 0 && app.get_subcommands().empty() && !subcommand_names(app).empty();
}

// "-5" is a value that happens to be negative, not an option.
bool looks_like_option(const std::string& arg) {
  return arg.size() > 1 && arg[0] == '-' && !(std::isdigit(static_cast<unsigned char>(arg[1])) || arg[1] == '.');
}

bool is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// The option whose name opens `text` (followed by ':' or ' '), the longest such name.
const CLI::Option* option_named_in(const std::vector<const CLI::App*>& chain, std::string_view text) {
  const CLI::Option* best = nullptr;
  std::size_t best_len = 0;
  for (const CLI::App* a : chain) {
    for (const CLI::Option* opt : a->get_options()) {
      const std::string name = opt->get_name();
      if (name.empty() || name.size() <= best_len || text.size() <= name.size()) continue;
      if (text.substr(0, name.size()) == name && (text[name.size()] == ':' || text[name.size()] == ' ')) {
        best = opt;
        best_len = name.size();
      }
    }
  }
  return best;
}

bool is_integer_type(const CLI::Option& opt) {
  const std::string t = opt.get_type_name();
  return t.rfind("INT", 0) == 0 || t.rfind("UINT", 0) == 0;
}

std::string number_text(double v) {
  return std::abs(v) < 1e15 && v == std::trunc(v) ? fmt::format("{:.0f}", v) : fmt::format("{:g}", v);
}

// What a range validator allows, readable: no 1.79769e+308 for "no upper bound".
std::string allowed_range(const CLI::Option& opt, double lo, double hi) {
  const bool unbounded = hi >= 9.2e18;
  if (is_integer_type(opt)) {
    const double first = std::ceil(lo);
    if (unbounded) return fmt::format("{} 或更大的整数", number_text(first));
    return fmt::format("{} 到 {} 之间的整数", number_text(first), number_text(std::floor(hi)));
  }
  if (lo > 0 && lo < 1e-300) return unbounded ? "大于 0 的数" : fmt::format("大于 0、不大于 {} 的数", number_text(hi));
  if (unbounded) return fmt::format("不小于 {} 的数", number_text(lo));
  return fmt::format("{} 到 {} 之间的数", number_text(lo), number_text(hi));
}

std::string expected_kind(const CLI::Option& opt) {
  if (opt.get_expected_max() == 0) return "true 或 false";
  if (is_integer_type(opt)) return "整数";
  const std::string t = opt.get_type_name();
  if (t.rfind("FLOAT", 0) == 0 || t.rfind("NUMBER", 0) == 0) return "数";
  return {};
}

// "选项 --repeat" or "参数 file": how a message names what the user typed.
std::string subject(const CLI::Option& opt) {
  return fmt::format("{} {}", opt.nonpositional() ? "选项" : "参数", opt.get_name());
}

std::string value_invalid(const std::string& who, const std::string& value, const std::string& why) {
  if (why.empty()) return fmt::format("{} 的值 {} 无效", who, value);
  const bool latin = static_cast<unsigned char>(why[0]) < 0x80;  // a space between 为 and "1" or "true"
  return fmt::format("{} 的值 {} 无效，应为{}{}", who, value, latin ? " " : "", why);
}

std::string describe_validation(const std::vector<const CLI::App*>& chain, const std::string& what) {
  const CLI::Option* opt = option_named_in(chain, what);
  if (!opt) return fmt::format("参数的值无效（{}）", what);
  const std::string name = opt->get_name(), who = subject(*opt);
  std::string detail = what.substr(name.size());
  if (detail.rfind(": ", 0) == 0) detail.erase(0, 2);

  static const std::regex range(R"(^Value (.*) not in range (\S+) to (\S+)$)");
  std::smatch m;
  if (std::regex_match(detail, m, range)) {
    char* end = nullptr;
    double lo = std::strtod(m[2].str().c_str(), &end);
    // PositiveNumber's bound is the smallest positive double, which the message prints as 0.000000.
    const std::string type = opt->get_type_name();
    if (lo == 0 && type.find("POSITIVE") != std::string::npos && type.find("NONNEGATIVE") == std::string::npos)
      lo = std::numeric_limits<double>::min();
    const double hi = std::strtod(m[3].str().c_str(), &end);
    return value_invalid(who, m[1].str(), allowed_range(*opt, lo, hi));
  }
  static const std::regex member(R"(^(.*) not in \{(.*)\}$)");
  if (std::regex_match(detail, m, member)) {
    std::string choices = m[2].str();
    for (std::size_t pos; (pos = choices.find(',')) != std::string::npos;) choices.replace(pos, 1, "、");
    return fmt::format("{} 的值 {} 无效，可选: {}", who, m[1].str(), choices);
  }
  // The path checks of CLI11, each "<what>: <path>".
  static const std::pair<const char*, const char*> path_checks[] = {
      {"File does not exist: ", "文件不存在"},
      {"Directory does not exist: ", "文件夹不存在"},
      {"Path does not exist: ", "路径不存在"},
      {"File is actually a directory: ", "这是文件夹，不是文件"},
      {"Directory is actually a file: ", "这是文件，不是文件夹"},
  };
  for (const auto& [english, chinese] : path_checks)
    if (detail.rfind(english, 0) == 0)
      return fmt::format("{} 的值无效: {}: {}", who, chinese, detail.substr(std::string_view(english).size()));
  if (!is_ascii(detail)) return fmt::format("{} 的值无效: {}", who, detail);
  return fmt::format("{} 的值无效（{}）", who, detail);
}

std::string describe_conversion(const std::vector<const CLI::App*>& chain, const std::string& what) {
  static const std::regex could_not(R"(^Could not convert: (.*) = (.*)$)");
  static const std::regex not_allowed(R"(^The value (.*) is not an allowed value for (.*)$)");
  std::smatch m;
  std::string name, value;
  if (std::regex_match(what, m, could_not)) {
    name = m[1].str();
    value = m[2].str();
  } else if (std::regex_match(what, m, not_allowed)) {
    value = m[1].str();
    name = m[2].str();
  } else if (const CLI::Option* opt = option_named_in(chain, what)) {
    return fmt::format("{} 是开关，不接受这个值", subject(*opt));
  } else {
    return fmt::format("参数的值无法转换（{}）", what);
  }
  const CLI::Option* opt = option_named_in(chain, name + ":");
  return value_invalid(opt ? subject(*opt) : "选项 " + name, value, opt ? expected_kind(*opt) : std::string());
}

std::string describe_mismatch(const std::vector<const CLI::App*>& chain, const std::string& what) {
  static const std::regex expected(R"(^Expected (exactly|at least) (\d+) arguments to (.*), got (\d+)$)");
  std::smatch m;
  if (std::regex_match(what, m, expected))
    return fmt::format("选项 {} 需要{} {} 个值，收到 {} 个", m[3].str(), m[1].str() == "exactly" ? "" : "至少", m[2].str(),
                       m[4].str());
  const CLI::Option* opt = option_named_in(chain, what);
  if (!opt) return fmt::format("参数的值个数不对（{}）", what);
  if (what.find(" missing") != std::string::npos) return fmt::format("{} 缺少值", subject(*opt));
  if (what.find("flag override") != std::string::npos) return fmt::format("{} 不接受这种写法", subject(*opt));
  return fmt::format("{} 的值个数不对", subject(*opt));
}

// "<a> requires <b>" and "<a> excludes <b>".
std::string describe_relation(const std::string& what, const char* verb, const char* format) {
  const std::string sep = fmt::format(" {} ", verb);
  const auto pos = what.find(sep);
  if (pos == std::string::npos) return fmt::format("命令行参数错误（{}）", what);
  return fmt::format(fmt::runtime(format), what.substr(0, pos), what.substr(pos + sep.size()));
}

// "缺少选项 --hero: 英雄（…）": the name, then what it is for.
std::string missing_line(const CLI::Option& opt) {
  const std::string kind = opt.nonpositional() ? "缺少选项" : "缺少参数";
  const std::string& d = opt.get_description();
  return d.empty() ? fmt::format("{} {}", kind, opt.get_name()) : fmt::format("{} {}: {}", kind, opt.get_name(), d);
}

// Columns on a terminal: CJK characters take two, everything else one.
std::size_t display_width(std::string_view text) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = len == 1 ? c : c & (0xFF >> (len + 1));
    for (std::size_t k = 1; k < len && i + k < text.size(); ++k) cp = (cp << 6) | (text[i + k] & 0x3F);
    width += cp >= 0x2E80 && cp < 0xFF61 ? 2 : 1;
    i += len;
  }
  return width;
}

// CLI11's help layout, with the description column measured in display columns rather than bytes,
// so that Chinese labels keep the descriptions aligned.
class AlignedFormatter : public CLI::Formatter {
 public:
  std::string make_option(const CLI::Option* opt, bool is_positional) const override {
    const std::string name = "  " + make_option_name(opt, is_positional) + make_option_opts(opt);
    const std::string desc = make_option_desc(opt);
    const std::size_t width = get_column_width(), used = display_width(name);
    std::string out = name;
    if (!desc.empty()) {
      out += used >= width ? "\n" + std::string(width, ' ') : std::string(width - used, ' ');
      for (char c : desc) {
        out += c;
        if (c == '\n') out += std::string(width, ' ');
      }
    }
    return out + "\n";
  }
};

}  // namespace

std::vector<std::string> describe_parse_error(const CLI::App& app, const CLI::ParseError& error) {
  const auto chain = selected_chain(app);
  const std::string what = error.what();
  std::vector<std::string> lines;

  // Words CLI11 could not place: unknown options, an unknown subcommand, arguments too many. They
  // stay on the app that met them, whatever error stopped the parse.
  bool named_unknown_subcommand = false;
  for (const CLI::App* a : chain) {
    bool first_word = wants_subcommand(*a);
    for (const std::string& arg : a->remaining(false)) {
      if (looks_like_option(arg)) {
        lines.push_back(fmt::format("未知选项: {}", arg));
      } else if (first_word) {
        lines.push_back(fmt::format("未知子命令: {}（可用: {}）", arg, fmt::join(subcommand_names(*a), "、")));
        named_unknown_subcommand = true;
        first_word = false;
      } else {
        lines.push_back(fmt::format("多余的参数: {}", arg));
      }
    }
  }

  if (dynamic_cast<const CLI::RequiredError*>(&error)) {
    for (const CLI::App* a : chain) {
      for (const CLI::Option* opt : a->get_options()) {
        if (!opt->get_required() || opt->count() > 0) continue;
        lines.push_back(missing_line(*opt));
      }
      if (wants_subcommand(*a) && !named_unknown_subcommand)
        lines.push_back(fmt::format("需要一个子命令: {}", fmt::join(subcommand_names(*a), "、")));
    }
    if (lines.empty()) lines.push_back(fmt::format("缺少必需的参数（{}）", what));
  } else if (dynamic_cast<const CLI::ExtrasError*>(&error)) {
    if (lines.empty()) {
      const auto colon = what.find(": ");
      lines.push_back(fmt::format("多余的参数: {}", colon == std::string::npos ? what : what.substr(colon + 2)));
    }
  } else if (dynamic_cast<const CLI::ValidationError*>(&error)) {
    lines.push_back(describe_validation(chain, what));
  } else if (dynamic_cast<const CLI::ConversionError*>(&error)) {
    lines.push_back(describe_conversion(chain, what));
  } else if (dynamic_cast<const CLI::ArgumentMismatch*>(&error)) {
    lines.push_back(describe_mismatch(chain, what));
  } else if (dynamic_cast<const CLI::RequiresError*>(&error)) {
    lines.push_back(describe_relation(what, "requires", "{} 需要同时给出 {}"));
  } else if (dynamic_cast<const CLI::ExcludesError*>(&error)) {
    lines.push_back(describe_relation(what, "excludes", "{} 不能与 {} 同时使用"));
  } else {
    lines.push_back(fmt::format("命令行参数错误（{}）", what));
  }
  return lines;
}

void localize_help(CLI::App& app) {
  auto formatter = std::make_shared<AlignedFormatter>();
  for (const auto& [key, text] : std::initializer_list<std::pair<const char*, const char*>>{
           {"Usage", "用法"}, {"OPTIONS", "选项"}, {"SUBCOMMAND", "子命令"}, {"SUBCOMMANDS", "子命令"},
           {"Positionals", "参数"}, {"REQUIRED", "必需"}, {"TEXT", "文本"}, {"INT", "整数"},
           {"INT:POSITIVE", "正整数"}, {"UINT", "非负整数"}, {"FLOAT", "数"}})
    formatter->label(key, text);

  std::vector<CLI::App*> apps{&app};
  for (std::size_t i = 0; i < apps.size(); ++i) {
    CLI::App* a = apps[i];
    a->formatter(formatter);
    if (a->get_help_ptr()) a->set_help_flag("-h,--help", "显示帮助并退出");
    for (CLI::Option* opt : a->get_options())
      if (opt->get_group() == "Options") opt->group("选项");
    for (CLI::App* sub : a->get_subcommands([](CLI::App*) { return true; })) {
      if (sub->get_group() == "Subcommands") sub->group("子命令");
      apps.push_back(sub);
    }
  }
}

std::optional<int> parse_command_line(CLI::App& app, int argc, const char* const* argv) {
  platform::use_utf8_std_streams();
  localize_help(app);
  // The arguments as UTF-8 whatever the code page: on Windows the narrow argv has already turned
  // a Chinese hero name or file name into question marks.
  const std::vector<std::string> args = platform::utf8_arguments(argc, argv);
  std::vector<const char*> arg_ptrs;
  for (const auto& a : args) arg_ptrs.push_back(a.c_str());
  try {
    app.parse(static_cast<int>(arg_ptrs.size()), arg_ptrs.data());
    return std::nullopt;
  } catch (const CLI::Success& e) {  // --help
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    for (const auto& line : describe_parse_error(app, e)) std::cerr << line << '\n';
    // The innermost command the line reached, so the hint shows the help that fits.
    std::string command = platform::path_utf8(platform::utf8_path(app.get_name()).filename());
    for (const CLI::App* a : selected_chain(app))
      if (a != &app) command += " " + a->get_name();
    std::cerr << fmt::format("用法见: {} --help\n", command);
    return USAGE_ERROR;
  }
}

std::optional<int> start_tool(CLI::App& app, int argc, const char* const* argv) {
  if (auto exit_code = parse_command_line(app, argc, argv)) return exit_code;
  return enter_tool();
}

std::optional<int> enter_tool() {
  // Held until the process ends: the installer does not replace a program that runs.
  static const auto mark = platform::take_running_mark(platform::path_utf8(platform::executable_path().stem()));
  if (!mark->problem().empty()) std::cerr << "⚠ 安装程序将看不到本程序在运行: " << mark->problem() << '\n';
  if (const auto problem = base_dir_problem()) {
    std::cerr << "❌ " << *problem << '\n';
    return USAGE_ERROR;
  }
  return std::nullopt;
}

}  // namespace vantrel::cli
