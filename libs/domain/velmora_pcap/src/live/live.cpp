#include "velmora/pcap/live.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <pcap/pcap.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "velmora/core/white_space.hpp"
#include "velmora/pcap/format.hpp"
#include "velmora/pcap/sanitize.hpp"

namespace velmora::pcap::live {
namespace {

constexpr std::size_t k_filter_limit = 1024;
constexpr std::size_t k_max_terms = 32;

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool filter_char_allowed(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view(" !%&()*+,-./:<=>[]_|").find(c) != std::string_view::npos;
}

// Splits at every occurrence of `sep`, keeping empty pieces.
std::vector<std::string> split_on(std::string_view text, std::string_view sep) {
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

std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> out;
  std::istringstream in{std::string(text)};
  std::string word;
  while (in >> word) out.push_back(word);
  return out;
}

std::optional<std::uint16_t> read_u16(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint16_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += sep;
    out += item;
  }
  return out;
}

std::optional<std::string> read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> log_lines(std::string_view text) {
  std::vector<std::string> lines;
  for (auto& line : split_on(text, "\n")) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace

Result<std::vector<CaptureInterface>> list_interfaces() {
  struct if_nameindex* names = ::if_nameindex();
  if (names == nullptr) return fail(std::string("could not list network interfaces: ") + std::strerror(errno));
  std::vector<std::pair<unsigned, std::string>> ordered;
  for (auto* n = names; n->if_index != 0 && n->if_name != nullptr; ++n) ordered.emplace_back(n->if_index, n->if_name);
  ::if_freenameindex(names);
  std::sort(ordered.begin(), ordered.end());

  std::map<std::string, unsigned> flags;
  struct ifaddrs* addrs = nullptr;
  if (::getifaddrs(&addrs) == 0) {
    for (auto* a = addrs; a != nullptr; a = a->ifa_next) {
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
  std::size_t position = 0;
  for (std::size_t i = 0; i < text.size();) {
    ++position;
    const auto c = static_cast<unsigned char>(text[i]);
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

std::optional<RequestError> check_request(const CaptureStartRequest& request,
                                          const std::vector<CaptureInterface>& interfaces) {
  const bool listed = std::any_of(interfaces.begin(), interfaces.end(),
                                  [&](const CaptureInterface& i) { return i.name == request.interface; });
  if (!listed) {
    return RequestError{RequestFault::not_found,
                        "`" + request.interface + "` is not a capturable interface on this machine"};
  }
  if (request.bpf) {
    if (auto checked = check_capture_filter_text(*request.bpf); !checked) {
      return RequestError{RequestFault::invalid_input, checked.error().message};
    }
  }
  if (request.max_file_mb == 0 || request.max_files == 0) {
    return RequestError{RequestFault::invalid_input, "a capture needs a non-zero rotation size and file count"};
  }
  return std::nullopt;
}

Result<std::vector<CaptureFilterTerm>> translate_capture_filter(std::string_view text) {
  const auto lowered = lower_ascii(core::trim_white_space(text));
  std::vector<CaptureFilterTerm> terms;
  if (lowered.empty()) return terms;
  if (lowered.find(" or ") != std::string::npos || lowered.find("||") != std::string::npos) {
    return fail(
        "`or` in a capture filter is not supported — use a single `and`-joined expression, or filter after "
        "capture.");
  }
  if (lowered.find(" not ") != std::string::npos || lowered.starts_with("not ") ||
      lowered.find('!') != std::string::npos) {
    return fail("`not` in a capture filter is not supported — filter after capture instead.");
  }
  for (const auto& part : split_on(lowered, " and ")) {
    for (const auto& raw_piece : split_on(part, "&&")) {
      const auto piece = std::string(core::trim_white_space(raw_piece));
      if (piece.empty()) continue;
      const auto w = words_of(piece);
      auto port_term = [&](const std::string& n) -> Result<void> {
        auto value = read_u16(n);
        if (!value) return fail("`" + n + "` is not a port number");
        terms.emplace_back(term::Port{*value});
        return {};
      };
      if (w.size() == 1 && (w[0] == "tcp" || w[0] == "udp" || w[0] == "icmp")) {
        terms.emplace_back(term::Protocol{w[0]});
      } else if (w.size() == 2 && w[0] == "host") {
        terms.emplace_back(term::Host{w[1]});
      } else if (w.size() == 2 && w[0] == "port") {
        if (auto ok = port_term(w[1]); !ok) return std::unexpected(ok.error());
      } else if (w.size() == 2 && w[0] == "vlan") {
        auto value = read_u16(w[1]);
        if (!value) return fail("`" + w[1] + "` is not a VLAN id");
        terms.emplace_back(term::Vlan{*value});
      } else if (w.size() == 3 && w[0] == "ether" && w[1] == "host") {
        terms.emplace_back(term::Mac{w[2]});
      } else if (w.size() == 3 && (w[0] == "tcp" || w[0] == "udp") && w[1] == "port") {
        terms.emplace_back(term::Protocol{w[0]});
        if (auto ok = port_term(w[2]); !ok) return std::unexpected(ok.error());
      } else if (w.size() == 3 && (w[0] == "src" || w[0] == "dst") && w[1] == "host") {
        return fail("`" + w[0] + " " + w[1] +
                    "` is not supported — a live capture cannot filter by direction. Use `host " + w[2] +
                    "` and filter by direction after capture.");
      } else {
        return fail("`" + piece +
                    "` cannot be used as a capture filter. Supported forms are: `host <ip>`, `port <n>`, `tcp`, `udp`, "
                    "`icmp`, `tcp port <n>`, `udp port <n>`, `vlan <id>`, `ether host <mac>`, joined with `and`.");
      }
    }
  }
  if (terms.size() > k_max_terms) return fail("a capture filter takes at most 32 terms");
  return terms;
}

Result<std::string> capture_filter_expression(const std::vector<CaptureFilterTerm>& terms) {
  std::vector<std::string> hosts, ports, macs, vlans, protocols;
  for (const auto& t : terms) {
    if (const auto* h = std::get_if<term::Host>(&t)) hosts.push_back(h->address);
    if (const auto* p = std::get_if<term::Port>(&t)) ports.push_back(std::to_string(p->number));
    if (const auto* m = std::get_if<term::Mac>(&t)) macs.push_back(m->address);
    if (const auto* v = std::get_if<term::Vlan>(&t)) vlans.push_back(std::to_string(v->id));
    if (const auto* p = std::get_if<term::Protocol>(&t)) {
      if (std::find(protocols.begin(), protocols.end(), p->name) == protocols.end()) protocols.push_back(p->name);
    }
  }
  const std::pair<const std::vector<std::string>*, std::string_view> limited[] = {
      {&hosts, "host"}, {&ports, "port"}, {&macs, "MAC"}, {&vlans, "VLAN"}};
  for (const auto& [list, kind] : limited) {
    const std::size_t limit = kind == "VLAN" ? 1 : 2;
    if (list->size() > limit) {
      return fail("a capture filter with " + std::to_string(list->size()) + " " + std::string(kind) +
                  " conditions cannot be expressed exactly (a live capture takes at most two) — narrow the filter, "
                  "or capture wider and use the view filter afterwards");
    }
  }
  if (protocols.size() > 1) {
    return fail("a capture filter cannot require " + join(protocols, " and ") + " at the same time");
  }
  // VLAN first: in BPF it moves the offsets of everything after it.
  std::vector<std::string> parts;
  for (const auto& v : vlans) parts.push_back("vlan " + v);
  for (const auto& p : protocols) parts.push_back(p);
  for (const auto& h : hosts) parts.push_back("host " + h);
  for (const auto& p : ports) parts.push_back("port " + p);
  for (const auto& m : macs) parts.push_back("ether host " + m);
  auto expression = join(parts, " and ");
  if (expression.empty()) return expression;
  pcap_t* dead = ::pcap_open_dead(DLT_EN10MB, 65535);
  if (dead == nullptr) return fail("the capture filter cannot be checked");
  bpf_program program{};
  const bool compiled = ::pcap_compile(dead, &program, expression.c_str(), 1, PCAP_NETMASK_UNKNOWN) == 0;
  const std::string why = compiled ? std::string() : sanitize_display(::pcap_geterr(dead));
  if (compiled) ::pcap_freecode(&program);
  ::pcap_close(dead);
  if (!compiled) return fail("the capture filter `" + expression + "` is not a valid capture filter: " + why);
  return expression;
}

std::filesystem::path capture_file_path(const std::filesystem::path& folder, std::string_view stamp,
                                        std::string_view short_id) {
  return folder / ("capture-" + std::string(stamp) + "-" + std::string(short_id) + ".pcap");
}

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
  return text->find("FAILED:") != std::string::npos || text->find("failed (exit") != std::string::npos;
}

std::optional<std::string> supervisor_log_tail(const std::filesystem::path& capture_path) {
  auto text = read_text_file(supervisor_paths(capture_path).log);
  if (!text) return std::nullopt;
  auto trimmed = core::trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  auto lines = log_lines(trimmed);
  if (lines.size() > 12) lines.erase(lines.begin(), lines.end() - 12);
  return sanitize_display(join(lines, "\n"));
}

}  // namespace velmora::pcap::live
