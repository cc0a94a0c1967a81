/*
 * Installs data files by comparing three hashes per file: the release's, the one on disk and the
 * one the target's manifest recorded at the last install. shipped_files() gathers names, contents
 * and hashes from the source, and install_shipped_data() decides for each file whether to write
 * it, leave it or put the new version beside it. The manifest is written back last, so it names
 * only content that was already there or was written successfully. A failure on one file becomes a
 * line in the result and the others go on.
 */
#include "core/shipped_data.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>

#include "core/config.hpp"
#include "core/json_io.hpp"
#include "core/text.hpp"
#include "platform/digest.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"

namespace vantrel {

namespace fs = std::filesystem;

std::string sha256_hex(std::string_view content) { return hex_lower(platform::sha256(content)); }

std::string manifest_text(const ShippedHashes& hashes) {
  std::string out;
  for (const auto& [name, hash] : hashes) out += hash + "  " + name + "\n";
  return out;
}

namespace {

// A name from a manifest becomes a path: only a plain file name directly in the folder.
bool plain_file_name(std::string_view name) {
  // The colon is refused with the slashes because on Windows it introduces a drive or an alternate
  // stream, as in "C:x".
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string_view::npos;
}

bool is_hex_hash(std::string_view s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

// When a name occurs twice, the later line wins. A last line without a newline is still read,
// since substr with npos takes the rest.
ShippedHashes parse_manifest(std::string_view text) {
  ShippedHashes out;
  while (!text.empty()) {
    const auto cut = text.find('\n');
    std::string_view line = text.substr(0, cut);
    text = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // sha256sum marks a binary read with '*' instead of the second blank.
    if (line.size() < 67 || line[64] != ' ' || (line[65] != ' ' && line[65] != '*')) continue;
    // 64 digits and two marker characters put the name at offset 66, so 67 characters is the
    // shortest line with a name.
    const std::string_view hash = line.substr(0, 64), name = line.substr(66);
    if (is_hex_hash(hash) && plain_file_name(name)) out[std::string(name)] = std::string(hash);
  }
  return out;
}

bool is_players_file(std::string_view name) {
  for (const char* own : {SETTINGS_FILENAME, CSV_FILENAME, SYNC_STATE_FILENAME})
    if (name == own) return true;
  return false;
}

namespace {

std::string utf8_name(const fs::path& p) { return platform::path_utf8(p.filename()); }

// Our own bookkeeping beside the data: never data to ship or to take along.
bool bookkeeping(const std::string& name) {
  return name == SHIPPED_MANIFEST_FILENAME || name.ends_with(".tmp") || name.ends_with(KEPT_SUFFIX) || name.starts_with(".");
}

// Empty for an absent file, a folder and a read failure alike; a caller that must tell them apart
// asks fs::exists as well.
std::optional<std::string> read_regular(const fs::path& p) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return std::nullopt;
  try {
    return read_file_bytes(p);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

ShippedHashes read_manifest_file(const fs::path& p) {
  const auto text = read_regular(p);
  return text ? parse_manifest(*text) : ShippedHashes{};
}

struct ShippedFile {
  std::string name, content, hash;
};

// What `source` ships: its manifest's files as listed, or every regular file but the player's.
std::vector<ShippedFile> shipped_files(const fs::path& source) {
  std::vector<ShippedFile> out;
  std::error_code ec;
  // The manifest's presence decides, not its content: one that cannot be read or lists nothing
  // ships nothing, instead of falling back to the whole folder.
  if (fs::is_regular_file(source / SHIPPED_MANIFEST_FILENAME, ec)) {
    for (const auto& [name, hash] : read_manifest_file(source / SHIPPED_MANIFEST_FILENAME)) {
      if (is_players_file(name) || bookkeeping(name)) continue;
      auto content = read_regular(source / platform::utf8_path(name));
      // Changed where it was shipped (a program folder the program wrote to): no longer the release's.
      if (content && sha256_hex(*content) == hash) out.push_back({name, std::move(*content), hash});
    }
    return out;
  }
  for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = utf8_name(it->path());
    if (is_players_file(name) || bookkeeping(name)) continue;
    if (auto content = read_regular(it->path())) {
      std::string hash = sha256_hex(*content);
      out.push_back({name, std::move(*content), std::move(hash)});
    }
  }
  return out;
}

}  // namespace

namespace {

// The temporary files of platform::write_file_atomic for `name` ("name.<pid>.<tick>.tmp" on
// Windows, ".name.XXXXXX.tmp" elsewhere) and for its ".new".
void remove_leftovers(const fs::path& target, const std::vector<ShippedFile>& files) {
  std::error_code ec;
  // Matches are collected first and removed after the walk, so the folder does not change under
  // the iterator. For a shipped "a.json" the prefix "a.json." also catches "a.json.new.12.34.tmp".
  std::vector<fs::path> found;
  for (fs::directory_iterator it(target, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = utf8_name(it->path());
    if (!name.ends_with(".tmp")) continue;
    for (const ShippedFile& file : files)
      if (name.starts_with(file.name + ".") || name.starts_with("." + file.name + ".")) found.push_back(it->path());
  }
  for (const fs::path& p : found) fs::remove(p, ec);
}

}  // namespace

ShippedInstall install_shipped_data(const fs::path& source, const fs::path& target, const ShippedOptions& options) {
  ShippedInstall result;
  auto failed = [&](const std::string& what, const std::string& error) {
    result.ok = false;
    result.lines.push_back(fmt::format("⚠ 无法安装自带数据 {}: {}", what, error));
  };
  try {
    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec) {
      failed(platform::path_utf8(target), ec.message());
      return result;
    }
    const fs::path manifest_path = target / SHIPPED_MANIFEST_FILENAME;
    const ShippedHashes recorded = read_manifest_file(manifest_path);
    // recorded stays as it was read, for the comparisons; record takes the changes. Entries of
    // files that are not shipped this time are carried over.
    ShippedHashes record = recorded;
    const std::vector<ShippedFile> files = shipped_files(source);
    if (options.remove_leftovers) remove_leftovers(target, files);
    for (const ShippedFile& file : files) {
      const fs::path path = target / platform::utf8_path(file.name);
      const std::string shown = platform::path_utf8(path);
      std::string error;
      const std::optional<std::string> current = read_regular(path);
      // Something is there but could not be read, such as a folder: it must not be mistaken for a
      // missing file and written over.
      if (!current && fs::exists(path, ec)) {
        failed(shown, "不是可读的文件，原样保留");
        continue;
      }
      const std::string current_hash = current ? sha256_hex(*current) : std::string();
      // Already the release's content, however it got there: only the record is brought up to
      // date.
      if (current_hash == file.hash) {
        record[file.name] = file.hash;
        continue;
      }
      const auto was = recorded.find(file.name);
      // A file without an entry in the manifest counts as changed, because nothing proves that it
      // came from a release.
      const bool as_shipped = was != recorded.end() && was->second == current_hash;
      if (!current || as_shipped) {
        if (!platform::write_file_atomic(path, file.content, error)) {
          failed(shown, error);
          continue;
        }
        if (current) result.lines.push_back(fmt::format("已更新自带数据 {}", file.name));
        record[file.name] = file.hash;
        continue;
      }
      // Changed since it was shipped: the player's (or the data update's) version stays.
      fs::path beside = path;
      beside += KEPT_SUFFIX;
      // When the same version already lies beside the file, nothing is written and the player is
      // not told again.
      if (read_regular(beside) != file.content) {
        if (!platform::write_file_atomic(beside, file.content, error)) {
          failed(platform::path_utf8(beside), error);
          continue;
        }
        result.lines.push_back(fmt::format("⚠ {} 改动过，已保留你的版本；新版本自带的内容在 {}", shown,
                                           platform::path_utf8(beside)));
      }
      // The release's hash is recorded although the file on disk differs. With A shipped, B on
      // disk and C released, C is recorded: the next release still finds B changed and keeps it,
      // but replaces the file if the player has put C in place.
      record[file.name] = file.hash;
    }
    if (options.take_players_files) {
      for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = utf8_name(it->path());
        std::error_code exists_ec;
        // Runs after the shipped files, so those just installed are skipped here. A file that
        // differs from the source's manifest was not shipped above; it is copied here if the
        // target lacks it, without an entry in the record.
        if (bookkeeping(name) || fs::exists(target / it->path().filename(), exists_ec)) continue;
        const auto content = read_regular(it->path());
        std::string error;
        if (content && !platform::write_file_atomic(target / it->path().filename(), *content, error))
          failed(platform::path_utf8(target / it->path().filename()), error);
      }
    }
    std::string error;
    // Files that failed kept their old entry, so the next install judges them by what was last
    // recorded.
    if (record != recorded && !platform::write_file_atomic(manifest_path, manifest_text(record), error))
      failed(platform::path_utf8(manifest_path), error);
  } catch (const std::exception& e) {
    failed(platform::path_utf8(target), e.what());
  }
  return result;
}

}  // namespace vantrel
