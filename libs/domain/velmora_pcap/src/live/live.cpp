/*
 * Prepares live captures and reads back what they leave on disk. A request is checked against the
 * interface list and dumpcap's limits, and its filter can be compiled with libpcap. One capture
 * path yields the names of the control files beside it, and the same path later finds the ring
 * files and the supervisor's log. No process is started here: the log readers depend on the
 * supervisor's wording, so the two must change together.
 */
#include "velmora/pcap/live.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <pcap/pcap.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>

#include "velmora/core/read_file.hpp"
#include "velmora/core/white_space.hpp"
#include "velmora/pcap/format.hpp"
#include "velmora/pcap/sanitize.hpp"

namespace velmora::pcap::live {
namespace {

// Compared with the size in bytes.
constexpr std::size_t k_filter_limit = 1024;
// dumpcap writes a pcap file's header when it opens the file; a file no
// longer than that holds no packet.
constexpr std::uint64_t k_pcap_header_bytes = 24;

// Tabs, newlines, quotes, backslashes and semicolons are outside the set, so
// check_capture_filter_text refuses them.
bool filter_char_allowed(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view(" !%&()*+,-./:<=>[]_|").find(c) != std::string_view::npos;
}

// Splits at every occurrence of `sep`, keeping empty pieces.
std::vector<std::string> split_on(std::string_view text, std::string_view sep) {
  // Empty text gives one empty piece, and "a\n\nb" split at newlines gives "a", "" and "b". The
  // separator must not be empty, or start would stop advancing and the loop would not end.
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    auto at = text.find(sep, start);
    if (at == std::string_view::npos) {
      out.emplace_back(text.substr(start));
      return out;
    }
    out.emplace_back(text.substr(start, at - start));
    start = at + sep.size();
  }
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += sep;
    out += item;
  }
  return out;
}

// Every read failure becomes nullopt, so callers cannot tell a missing log from an unreadable one.
std::optional<std::string> read_text_file(const std::filesystem::path& path) {
  auto text = core::read_file(path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// How many of the capture program's own lines tell why it ended.
constexpr std::size_t k_program_words_lines = 3;

std::vector<std::string> log_lines(std::string_view text) {
  std::vector<std::string> lines;
  for (auto& line : split_on(text, "\n")) {
    // Drops the carriage return of a CRLF ending, which would otherwise defeat the ends_with test
    // in supervisor_log_done.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace

// Names come from if_nameindex and flags from getifaddrs, joined by name. If getifaddrs fails, the
// interfaces are still listed, but with up and loopback false.
Result<std::vector<CaptureInterface>> list_interfaces() {
  struct if_nameindex* names = ::if_nameindex();
  if (names == nullptr) return fail(std::string("could not list network interfaces: ") + std::strerror(errno));
  std::vector<std::pair<unsigned, std::string>> ordered;
  // The array ends with a zero index and a null name. Names are copied into strings because the
  // array is freed right after.
  for (auto* n = names; n->if_index != 0 && n->if_name != nullptr; ++n) ordered.emplace_back(n->if_index, n->if_name);
  ::if_freenameindex(names);
  // Pairs compare by index first, so the list follows the system's interface numbers, not the
  // alphabet.
  std::sort(ordered.begin(), ordered.end());

  std::map<std::string, unsigned> flags;
  struct ifaddrs* addrs = nullptr;
  if (::getifaddrs(&addrs) == 0) {
    for (auto* a = addrs; a != nullptr; a = a->ifa_next) {
      // getifaddrs returns an entry per address, so one interface can appear several times; its
      // flags are merged.
      if (a->ifa_name != nullptr) flags[a->ifa_name] |= a->ifa_flags;
    }
    ::freeifaddrs(addrs);
  }
  std::vector<CaptureInterface> out;
  for (const auto& [index, name] : ordered) {
    const unsigned f = flags.contains(name) ? flags[name] : 0u;
    CaptureInterface row;
    row.name = name;
    row.description = name + " (interface " + std::to_string(index) + ")";
    row.up = (f & IFF_UP) != 0;
    row.loopback = (f & IFF_LOOPBACK) != 0;
    out.push_back(std::move(row));
  }
  if (out.empty()) return fail("the system listed no network interfaces");
  return out;
}

Result<void> check_capture_filter_text(std::string_view text) {
  if (text.size() > k_filter_limit) {
    return fail("the capture filter is " + std::to_string(text.size()) + " characters; the limit is " +
                std::to_string(k_filter_limit));
  }
  // Counts characters from 1 for the message: in "tcp é" the é is at position 5.
  std::size_t position = 0;
  for (std::size_t i = 0; i < text.size();) {
    ++position;
    const auto c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length of the UTF-8 character, so the message can show it whole. Any
    // byte from 0x80 up ends the check, so the loop only moves on over single-byte characters.
    std::size_t length = 1;
    if (c >= 0xF0) {
      length = 4;
    } else if (c >= 0xE0) {
      length = 3;
    } else if (c >= 0xC0) {
      length = 2;
    }
    if (c >= 0x80 || !filter_char_allowed(text[i])) {
      auto shown = lossy_utf8(text.substr(i, std::min(length, text.size() - i)));
      return fail("the capture filter contains `" + shown + "` at position " + std::to_string(position) +
                  ", which is not valid in a BPF expression");
    }
    i += length;
  }
  return {};
}

// Returns the first fault found, or nullopt for an acceptable request. The interface is tested
// first, so an unknown name is reported as not_found even when other values are wrong too.
std::optional<RequestError> check_request(const CaptureStartRequest& request,
                                          const std::vector<CaptureInterface>& interfaces) {
  const bool listed = std::any_of(interfaces.begin(), interfaces.end(),
                                  [&](const CaptureInterface& i) { return i.name == request.interface; });
  if (!listed) {
    return RequestError{RequestFault::not_found,
                        "`" + request.interface + "` is not a capturable interface on this machine"};
  }
  if (request.bpf) {
    // Covers only length and characters; whether the expression has valid syntax is decided by
    // compile_capture_filter.
    if (auto checked = check_capture_filter_text(*request.bpf); !checked) {
      return RequestError{RequestFault::invalid_input, checked.error().message};
    }
  }
  if (request.max_file_mb == 0 || request.max_files == 0) {
    return RequestError{RequestFault::invalid_input, "a capture needs a non-zero rotation size and file count"};
  }
  if (request.snaplen > k_dumpcap_max_snaplen) {
    return RequestError{RequestFault::invalid_input, "a packet size of " + std::to_string(request.snaplen) +
                                                         " bytes is over dumpcap's limit of " +
                                                         std::to_string(k_dumpcap_max_snaplen) + " bytes"};
  }
  // Widened before multiplying, because a 32-bit product would wrap: 4,294,968 MB would come out
  // as 704 kB and pass the limit.
  if (std::uint64_t{request.max_file_mb} * 1000 > k_dumpcap_max_file_kb) {
    return RequestError{RequestFault::invalid_input, "a capture file of " + std::to_string(request.max_file_mb) +
                                                         " MB is over dumpcap's limit of " +
                                                         std::to_string(k_dumpcap_max_file_kb / 1000) + " MB"};
  }
  if (request.max_files > k_dumpcap_max_files) {
    return RequestError{RequestFault::invalid_input, std::to_string(request.max_files) +
                                                         " capture files are over dumpcap's limit of " +
                                                         std::to_string(k_dumpcap_max_files) + " files"};
  }
  return std::nullopt;
}

// Blank text succeeds with an empty optional, meaning no filter. Text that compiles comes back
// trimmed, and anything else fails with libpcap's reason.
Result<std::optional<std::string>> compile_capture_filter(std::string_view text) {
  auto trimmed = std::string(core::trim_white_space(text));
  if (trimmed.empty()) return std::optional<std::string>();
  // A dead handle lets libpcap compile without opening an interface or needing capture rights. The
  // filter is compiled for Ethernet whichever interface will be used.
  pcap_t* dead = ::pcap_open_dead(DLT_EN10MB, static_cast<int>(k_dumpcap_max_snaplen));
  if (dead == nullptr) return fail("the capture filter cannot be checked");
  bpf_program program{};
  const bool compiled = ::pcap_compile(dead, &program, trimmed.c_str(), 1, PCAP_NETMASK_UNKNOWN) == 0;
  // The error text belongs to the handle, so it is copied before pcap_close. Only a program that
  // compiled has code to free.
  const std::string why = compiled ? std::string() : sanitize_display(::pcap_geterr(dead));
  if (compiled) ::pcap_freecode(&program);
  ::pcap_close(dead);
  if (!compiled) return fail("the capture filter `" + trimmed + "` is not a valid capture filter: " + why);
  return std::optional<std::string>(std::move(trimmed));
}

// is_capture_control_file recognises the control files by this "capture-" prefix, so both must
// stay the same.
std::filesystem::path capture_file_path(const std::filesystem::path& folder, std::string_view stamp,
                                        std::string_view short_id) {
  return folder / ("capture-" + std::string(stamp) + "-" + std::string(short_id) + ".pcap");
}

// Keeps only the digits of the formatted time, so 2024-05-06 07:08:09.123 becomes
// 20240506070809123. Stamps of equal length sort by name in time order; times before 1970 are
// taken as 1970.
std::string capture_stamp(std::int64_t micros_since_epoch) {
  std::string out;
  for (char c : format_timestamp_us(std::max<std::int64_t>(micros_since_epoch, 0))) {
    if (c != ' ' && c != '-' && c != ':' && c != '.') out += c;
  }
  return out;
}

SupervisorPaths supervisor_paths(const std::filesystem::path& capture_path) {
  auto with = [&](std::string_view extension) {
    auto p = capture_path;
    p.replace_extension(extension);
    return p;
  };
  return {capture_path, with("running"), with("beat"), with("supervisor.log")};
}

// Lists the ring files of one capture that hold packets, newest first. dumpcap inserts a number
// and a time after the stem, so files are matched by stem plus underscore and not by the capture
// path itself.
std::vector<std::filesystem::path> latest_capture_files(const std::filesystem::path& capture_path) {
  const auto folder = capture_path.parent_path();
  const auto prefix = capture_path.stem().string() + "_";
  struct Candidate {
    std::filesystem::file_time_type written;
    std::filesystem::path path;
  };
  std::vector<Candidate> found;
  std::error_code ec;
  // A folder that cannot be opened gives an end iterator, so the result is an empty list.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const auto name = entry.path().filename().string();
    if (!name.starts_with(prefix) || !name.ends_with(".pcap")) continue;
    std::error_code entry_ec;
    // is_regular_file follows symbolic links, so links need a test of their own.
    if (!entry.is_regular_file(entry_ec) || entry.is_symlink(entry_ec)) continue;
    const auto size = entry.file_size(entry_ec);
    // dumpcap may delete a ring file while the folder is read; a failed size or time lookup skips
    // just that entry.
    if (entry_ec || size <= k_pcap_header_bytes) continue;
    const auto written = entry.last_write_time(entry_ec);
    if (entry_ec) continue;
    found.push_back({written, entry.path()});
  }
  // Ring files are numbered in order, so the name breaks a tie of times.
  std::sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
    if (a.written != b.written) return a.written > b.written;
    return a.path.filename().string() > b.path.filename().string();
  });
  std::vector<std::filesystem::path> out;
  for (auto& c : found) out.push_back(std::move(c.path));
  return out;
}

// The supervisor log and the ring files do not count as control files.
bool is_capture_control_file(std::string_view name) {
  return name.starts_with("capture-") && (name.ends_with(".running") || name.ends_with(".beat"));
}

// Only the last line decides, so a done note followed by other output does not count. The "] "
// before the note ties it to a timestamped supervisor line.
bool supervisor_log_done(const std::filesystem::path& capture_path) {
  auto text = read_text_file(supervisor_paths(capture_path).log);
  if (!text) return false;
  auto lines = log_lines(core::trim_white_space(*text));
  if (lines.empty()) return false;
  return lines.back().ends_with("] " + std::string(k_note_done));
}

bool supervisor_log_failed(const std::filesystem::path& capture_path) {
  auto text = read_text_file(supervisor_paths(capture_path).log);
  if (!text) return false;
  // These are the supervisor's own words: "FAILED:" when dumpcap cannot be started, and "failed
  // (exit" for the other failures, such as "failed (exit 1)", "failed (exit signal 9)" and "failed
  // (exit: it did not stop)". Rewording them there would hide failures here.
  return text->find("FAILED:") != std::string::npos || text->find("failed (exit") != std::string::npos;
}

// Joins the last supervisor note with up to three lines of the program's own: "dumpcap failed
// (exit 1)" and "No permission" give "dumpcap failed (exit 1): No permission". Either part may be
// absent; a missing or blank log gives nullopt.
std::optional<std::string> supervisor_log_summary(const std::filesystem::path& capture_path) {
  auto text = read_text_file(supervisor_paths(capture_path).log);
  if (!text) return std::nullopt;
  auto trimmed = core::trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  // The supervisor's notes start with their time in brackets; every other
  // line is the capture program's own. Its first lines say why it ended, the
  // advice after them runs to twenty lines.
  std::string last_note;
  std::vector<std::string> words;
  for (const auto& line : log_lines(trimmed)) {
    const auto kept = std::string(core::trim_white_space(line));
    if (kept.empty()) continue;
    if (kept.starts_with('[')) {
      const auto end = kept.find("] ");
      // Cuts the time off, so "[time] stopping" becomes "stopping"; a line without "] " is kept
      // whole.
      last_note = end == std::string::npos ? kept : kept.substr(end + 2);
    } else if (!kept.starts_with("Capturing on ") && words.size() < k_program_words_lines) {
      words.push_back(kept);
    }
  }
  std::string summary = last_note;
  if (!words.empty()) summary += (summary.empty() ? "" : ": ") + join(words, " ");
  return sanitize_display(summary);
}

}  // namespace velmora::pcap::live
