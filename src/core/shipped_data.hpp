#pragma once
// The data files a release ships, installed the way a package manager installs configuration
// files. Beside the installed data lives a manifest with, per file, the SHA-256 of the content that
// was shipped. On the next install a file still as shipped is replaced by the release's; a file
// that was changed since (by the player or by the program's own data update) stays, and the
// release's version is put beside it as "<name>.new". File dates decide nothing. Files the release
// no longer ships, and the player's own files (settings, statistics), are never touched.
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

// sha256sum's format ("<hash>  <name>" per line), so that `sha256sum -c` checks a release's data.
inline constexpr const char* SHIPPED_MANIFEST_FILENAME = "shipped.sha256";
inline constexpr const char* KEPT_SUFFIX = ".new";

// File name -> SHA-256 in lower-case hex.
using ShippedHashes = std::map<std::string, std::string>;

std::string sha256_hex(std::string_view content);
// Lines in name order.
std::string manifest_text(const ShippedHashes& hashes);
// Lines that are not "<64 hex digits>  <plain file name>" are skipped.
ShippedHashes parse_manifest(std::string_view text);

// The files of the player, which no install writes over.
bool is_players_file(std::string_view name);

struct ShippedInstall {
  // One Chinese line per file replaced, kept beside a changed one, or not installed.
  std::vector<std::string> lines;
  bool ok = true;  // every shipped file in place and the manifest written
};

struct ShippedOptions {
  // Also copy the other files of `source` that `target` lacks: the first use of a data folder
  // that takes over from `source`, so that the player's settings come along.
  bool take_players_files = false;
  // First remove what an interrupted earlier install left of its temporary files. Only where no
  // copy of the program can be writing at the same time (the installer checks that).
  bool remove_leftovers = false;
};

// Installs the data files shipped in `source` (its manifest's files when it has one, whose content
// must still be the listed one; else every regular file but the player's) into `target`, each
// through a temporary file and a rename, and records them in `target`'s manifest. Never throws.
ShippedInstall install_shipped_data(const std::filesystem::path& source, const std::filesystem::path& target,
                                    const ShippedOptions& options = {});

}  // namespace vantrel
