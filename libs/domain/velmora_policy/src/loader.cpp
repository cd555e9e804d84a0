/*
 * Reads policy folders and compiles each .yaml file into the rule set of the vendor its file stem
 * names. load_policy_file takes one file through reading, parsing, the mode checks and pattern
 * compilation, and returns the first fault as a PolicyLoadError. The two folder readers share it
 * and list_folder but treat faults differently: read_shipped_policies returns the fault and drops
 * what it has loaded, while read_user_policies notes a warning and goes on.
 */
#include "velmora/policy/loader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "pattern_group.hpp"
#include "text.hpp"
#include "velmora/core/os_error.hpp"
#include "velmora/core/utf8.hpp"
#include "velmora/core/white_space.hpp"

namespace velmora::policy {

namespace fs = std::filesystem;
using Kind = PolicyLoadError::Kind;

namespace {

PolicyLoadError error(Kind kind, fs::path path, std::string detail, std::string pattern = {}) {
  return PolicyLoadError{kind, std::move(path), std::move(detail), std::move(pattern)};
}

// Codes of these two categories are errno values here, so they get the same wording as the errors
// of read_text. Other categories supply their own message.
std::string cause_of(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    return core::os_error_text(ec.value());
  }
  return ec.message();
}

LoadResult<std::string> read_text(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(error(Kind::read, path, core::os_error_text(errno)));
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal can interrupt the read before any byte arrives; that is not a failure, so the call
    // is repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may overwrite errno, so the cause is saved first.
      const int e = errno;
      ::close(fd);
      return std::unexpected(error(Kind::read, path, core::os_error_text(e)));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // The check waits for the whole text because a multi-byte character can be split between two
  // buffer fills.
  if (!core::is_valid_utf8(text)) return std::unexpected(error(Kind::read, path, "stream did not contain valid UTF-8"));
  return text;
}

// The match is exact: "junos.yml" and "junos.YAML" are passed over, and so is a file named just
// ".yaml", which has no extension.
bool is_policy_file(const fs::path& path) { return path.extension() == ".yaml"; }

// The folder's entries sorted by file name, so that what a folder yields
// never depends on the order the file system lists it in.
struct Listing {
  std::vector<fs::path> entries;
  std::optional<std::string> list_error;   // the folder itself
  std::optional<std::string> entry_error;  // an entry met while listing
};

Listing list_folder(const fs::path& folder) {
  Listing out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    out.list_error = cause_of(ec);
    return out;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    out.entries.push_back(it->path());
  }
  // A failed increment also turns the iterator into the end iterator, so the loop can finish
  // without seeing the error. The entries listed up to then are kept for the caller to use or
  // discard.
  if (ec) out.entry_error = cause_of(ec);
  // Names compare byte by byte without a locale, so "B.yaml" comes before "a.yaml".
  std::ranges::sort(out.entries,
                    [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
  return out;
}

}  // namespace

// Compiles each pattern on its own, where the first bad one ends the work with an error that names
// it, and then all of them together as one set. Sources, patterns and set members are added in the
// same order, so one index fits all three.
LoadResult<PatternList> compile_pattern_list(const std::vector<std::string>& patterns, const fs::path& file) {
  auto group = std::make_shared<PatternGroup>();
  re2::RE2::Options options;
  options.set_log_errors(false);
  for (const auto& source : patterns) {
    auto re = std::make_unique<const re2::RE2>(source, options);
    if (!re->ok()) return std::unexpected(error(Kind::invalid_regex, file, re->error(), source));
    group->sources.push_back(source);
    group->patterns.push_back(std::move(re));
  }
  auto set = std::make_unique<re2::RE2::Set>(options, re2::RE2::UNANCHORED);
  bool usable = true;
  for (const auto& source : patterns) {
    std::string err;
    if (set->Add(source, &err) < 0) usable = false;
  }
  // The set is an extra: if adding or compiling fails, for example because it grows too large, the
  // group goes out without it and the list still counts as loaded.
  if (usable && set->Compile()) group->set = std::move(set);
  return PatternListBuilder::of(std::move(group));
}

LoadResult<VendorPolicy> load_policy_file(const fs::path& path) {
  const std::string stem = path.stem().native();
  // The stem is judged before the file is opened, so a badly named file is reported as such even
  // if it cannot be read. A stem that is not valid UTF-8 is left out of the error detail.
  if (stem.empty() || !core::is_valid_utf8(stem)) return std::unexpected(error(Kind::unknown_vendor_stem, path, ""));
  if (stem == "unknown") return std::unexpected(error(Kind::unknown_vendor_stem, path, stem));
  const inventory::DeviceVendor vendor = inventory::parse_device_vendor(stem);

  auto text = read_text(path);
  if (!text) return std::unexpected(std::move(text.error()));
  auto file = parse_policy_yaml(*text);
  if (!file) return std::unexpected(error(Kind::parse, path, std::move(file.error().message)));

  CompiledPolicy policy;
  // The presence of policy.warning is what marks a compiled policy as unrestricted, so only this
  // branch sets it; a `warning:` in a gated file is not carried over. The precedence is fixed here
  // whatever the file says.
  if (file->mode == PolicyFileMode::unrestricted) {
    if (!file->warning || core::trim_white_space(*file->warning).empty()) {
      return std::unexpected(error(Kind::schema, path, "mode: unrestricted requires a non-empty `warning:` field"));
    }
    policy.warning = file->warning;
    policy.precedence = Precedence::block_wins;
  } else {
    if (!file->precedence) {
      return std::unexpected(error(Kind::schema, path, "mode: gated requires `precedence:` (block-wins or allow-wins)"));
    }
    policy.precedence = *file->precedence;
  }

  // The lists are compiled for unrestricted files as well, so a bad pattern fails the file even
  // though evaluate would never consult it.
  const std::pair<const std::vector<std::string>*, PatternList*> lists[] = {
      {&file->allowed, &policy.allowed},
      {&file->blocked, &policy.blocked},
      {&file->pipe_allowed, &policy.pipe_allowed},
      {&file->pipe_blocked, &policy.pipe_blocked},
  };
  for (const auto& [sources, compiled] : lists) {
    auto list = compile_pattern_list(*sources, path);
    if (!list) return std::unexpected(std::move(list.error()));
    *compiled = std::move(*list);
  }
  // Rules match lower-cased text, so aliases are lowered to fit. If two keys become equal, the
  // later in map order wins: "SH" sorts before "sh", so the replacement given for "sh" stays.
  for (const auto& [word, replacement] : file->canonicalization.aliases) {
    policy.aliases.insert_or_assign(unicode_lower(word), unicode_lower(replacement));
  }
  policy.phrasebook = normalize_phrasebook(file->phrasebook);
  return VendorPolicy{vendor, std::move(policy)};
}

LoadResult<std::vector<VendorPolicy>> read_shipped_policies(const fs::path& folder) {
  std::vector<VendorPolicy> out;
  std::error_code ec;
  // A folder that does not exist yields an empty result, not an error. If existence cannot be
  // determined, ec is set and the listing below is left to report the cause.
  if (!fs::exists(folder, ec) && !ec) return out;
  auto listing = list_folder(folder);
  if (listing.list_error) return std::unexpected(error(Kind::read, folder, *listing.list_error));
  // A partial listing is refused before any file is opened, so a missing vendor cannot go
  // unnoticed.
  if (listing.entry_error) return std::unexpected(error(Kind::read, folder, *listing.entry_error));
  for (const auto& entry : listing.entries) {
    if (!is_policy_file(entry)) continue;
    auto loaded = load_policy_file(entry);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    out.push_back(std::move(*loaded));
  }
  return out;
}

UserPolicies read_user_policies(const fs::path& folder) {
  UserPolicies out;
  std::error_code ec;
  if (!fs::exists(folder, ec) && !ec) return out;
  auto listing = list_folder(folder);
  if (listing.list_error) {
    out.warnings.push_back("user policy directory " + folder.string() + " could not be read: " + *listing.list_error);
    return out;
  }
  for (const auto& entry : listing.entries) {
    if (!is_policy_file(entry)) continue;
    auto loaded = load_policy_file(entry);
    if (!loaded) {
      out.warnings.push_back("skipped user policy " + entry.string() + ": " + loaded.error().text());
      continue;
    }
    out.policies.push_back(std::move(*loaded));
  }
  // The entries listed before the fault have been loaded above, so this warning adds to a partial
  // result and does not replace it.
  if (listing.entry_error) out.warnings.push_back("user policy directory entry error: " + *listing.entry_error);
  return out;
}

}  // namespace velmora::policy
