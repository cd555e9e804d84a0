// DNS (and multicast DNS) and NTP.

#include <cstdio>
#include <vector>

#include "common.hpp"

namespace velmora::pcap {
namespace {

using namespace detail;
using namespace fields;

// Turns DNS-format messages and NTP packets into protocol marks, facts, display layers and a
// one-line info text. dissect_dns reads the fixed 12-byte header, then walks questions and answers
// with a single cursor that read_dns_name moves past each name, so the sections have to be read in
// wire order. The name reader takes the whole message besides the slice it starts in, because
// compression pointers count from the message start. The protocol is marked first, DNS facts come
// next, and display fields are made only when the context builds that layer.
std::string_view type_name(unsigned t) {
  switch (t) {
    case 1: return "A";
    case 2: return "NS";
    case 5: return "CNAME";
    case 6: return "SOA";
    case 12: return "PTR";
    case 15: return "MX";
    case 16: return "TXT";
    case 28: return "AAAA";
    case 33: return "SRV";
    case 35: return "NAPTR";
    case 43: return "DS";
    case 46: return "RRSIG";
    case 48: return "DNSKEY";
    case 65: return "HTTPS";
    case 99: return "SPF";
    case 251: return "IXFR";
    case 252: return "AXFR";
    case 255: return "ANY";
    default: return "TYPE";
  }
}

std::string_view rcode_name(unsigned r) {
  switch (r) {
    case 0: return "No error";
    case 1: return "Format error";
    case 2: return "Server failure";
    case 3: return "No such name";
    case 4: return "Not implemented";
    case 5: return "Refused";
    case 6: return "Name exists when it should not";
    case 9: return "Not authoritative";
    case 10: return "Name not in zone";
    default: return "Unknown";
  }
}

}  // namespace

// Joins the labels with dots, reading from cursor within slice. A label or pointer cut off by the
// end of the buffer gives nullopt; a bad pointer target or an unknown label kind gives the text
// gathered so far. The root name gives an empty string, which differs from nullopt.
std::optional<std::string> read_dns_name(Span message, Span slice, std::size_t& cursor) {
  std::string text;
  Span buf = slice;
  std::size_t pos = cursor;
  bool jumped = false;
  int jumps = 0;
  for (;;) {
    if (pos >= buf.size()) return std::nullopt;
    std::uint8_t len = buf[pos];
    unsigned kind = len >> 6;
    if (kind == 0) {
      if (len == 0) {
        if (!jumped) cursor = pos + 1;
        return text;
      }
      // The length byte itself takes one place: a label of 3 at pos 12 occupies 12 to 15 and the
      // next one starts at 16.
      if (pos + 1 + len > buf.size()) return std::nullopt;
      if (!jumped) cursor = pos + 1 + len;
      if (text.size() + len >= 255) return text + "\u2026";
      if (!text.empty()) text += '.';
      text += text_of(buf.subspan(pos + 1, len));
      pos += 1 + len;
      continue;
    }
    if (kind != 3) return text;
    if (pos + 1 >= buf.size()) return std::nullopt;
    // A pointer ends the name where it stands, so the caller resumes two bytes on. After the first
    // jump pos belongs to another place in the message and must no longer move cursor.
    if (!jumped) cursor = pos + 2;
    // Follow pointers, possibly through chains of pointers, under one count.
    std::uint8_t hi = len, lo = buf[pos + 1];
    for (;;) {
      // The count covers the whole name, not one chain, so pointers that lead back to themselves
      // or to an earlier label still end.
      if (jumps == 16) return text;
      ++jumps;
      // The low six bits of the first byte are the high part of the offset: 0xC0 0x0C gives 12,
      // the first byte after the header.
      std::size_t target = std::size_t{hi & 0x3Fu} << 8 | lo;
      if (target >= message.size()) return text;
      std::uint8_t t = message[target];
      if ((t >> 6) == 3) {
        if (target + 1 >= message.size()) return std::nullopt;
        hi = t;
        lo = message[target + 1];
        continue;
      }
      if ((t >> 6) != 0) return text;
      buf = message;
      pos = target;
      jumped = true;
      break;
    }
  }
}

void dissect_dns(DissectContext& ctx, Span m, ProtocolId protocol) {
  ctx.mark(protocol);
  if (m.size() < 12 || !ctx.reads_facts(protocol)) return;
  std::uint16_t id = be16(m.data()), flags = be16(m.data() + 2);
  std::uint16_t qd = be16(m.data() + 4), an = be16(m.data() + 6), ns = be16(m.data() + 8), ar = be16(m.data() + 10);
  std::string qname;
  unsigned qtype = 0;
  std::vector<std::string> answers;
  std::size_t pos = 12;
  bool ok = true;
  // The cap of 32 bounds the work that a count field of up to 65535 can ask for.
  for (unsigned i = 0; i < std::min<unsigned>(qd, 32); ++i) {
    auto name = read_dns_name(m, m, pos);
    // Four bytes must follow the name: type and class. A failure clears ok, which skips the
    // answers, since their start is then unknown; the header fields are still shown.
    if (!name || pos + 4 > m.size()) {
      ok = false;
      break;
    }
    if (i == 0) {
      qname = *name;
      qtype = be16(m.data() + pos);
    }
    pos += 4;
  }
  bool response = flags & 0x8000;
  unsigned rcode = flags & 0x0F;
  if (ctx.facts && protocol == ProtocolId::dns) {
    ctx.facts->dns = {id, response, static_cast<std::uint8_t>(rcode),
                      qname.empty() ? std::string() : sanitize_display_short(qname)};
  }
  if (!ctx.builds(protocol)) return;
  for (unsigned i = 0; ok && i < std::min<unsigned>(an, 32); ++i) {
    auto name = read_dns_name(m, m, pos);
    // The ten fixed bytes are type, class, TTL and data length, at offsets 0, 2, 4 and 8.
    if (!name || pos + 10 > m.size()) break;
    std::uint16_t type = be16(m.data() + pos);
    std::size_t rdlen = be16(m.data() + pos + 8);
    pos += 10;
    if (pos + rdlen > m.size()) break;
    Span rdata = m.subspan(pos, rdlen);
    if (type == 1 && rdlen == 4) {
      answers.push_back("A " + format_ip(IpAddress::v4_from(rdata.data())));
    } else if (type == 28 && rdlen == 16) {
      answers.push_back("AAAA " + format_ip(IpAddress::v6_from(rdata.data())));
    } else if (type == 5 || type == 12) {
      std::size_t c = 0;
      // Labels may not run past the record data, but pointers resolve in the whole message. A
      // separate cursor keeps pos at the start of the data, so the step by rdlen stays right.
      if (auto target = read_dns_name(m, rdata, c)) answers.push_back((type == 5 ? "CNAME " : "PTR ") + *target);
    }
    pos += rdlen;
  }
  std::string tname(type_name(qtype));
  // The name comes from the packet: it is made display-safe here too.
  LayerBuilder l(protocol, sanitize_display((response ? "DNS response  " : "DNS query  ") + tname + " " + qname));
  l.u(dns::id, id)
      .b(dns::flags_response, response)
      .u(dns::flags_opcode, (flags >> 11) & 0x0F)
      .b(dns::flags_truncated, flags & 0x0200);
  l.b(dns::flags_authoritative, flags & 0x0400)
      .b(dns::flags_recdesired, flags & 0x0100)
      .u(dns::rcode, rcode)
      .t(dns::rcode_name, rcode_name(rcode));
  l.u(dns::count_queries, qd).u(dns::count_answers, an).u(dns::count_auth_rr, ns).u(dns::count_add_rr, ar);
  if (!qname.empty()) l.t(dns::qry_name, qname).u(dns::qry_type, qtype).t(dns::qry_type_name, tname);
  if (!answers.empty()) l.t(dns::resp_first, answers.front());
  l.push(ctx);
  char hex[8];
  std::snprintf(hex, sizeof hex, "%04x", id);
  std::string info = std::string("Standard ") + (response ? "response" : "query") + " 0x" + hex + " " + tname + " " +
                     qname;
  if (response && rcode != 0) {
    info += "  ";
    info += rcode_name(rcode);
  } else if (response && !answers.empty()) {
    info += " ";
    for (const auto& a : answers) info += " " + a;
  }
  set_info(ctx, info);
}

void dissect_ntp(DissectContext& ctx, Span p) {
  ctx.mark(ProtocolId::ntp);
  // The bytes up to p[3] are read below, hence the minimum of four.
  if (!ctx.builds(ProtocolId::ntp) || p.size() < 4) return;
  constexpr std::string_view modes[] = {"reserved", "symmetric active", "symmetric passive", "client",
                                        "server",   "broadcast",        "control",           "reserved"};
  // One byte holds three fields: 0x23 gives leap indicator 0, version 4 and mode 3, "client". The
  // mask keeps mode within the eight names.
  unsigned li = p[0] >> 6, vn = (p[0] >> 3) & 7, mode = p[0] & 7, stratum = p[1];
  std::string mode_name(modes[mode]);
  LayerBuilder l(ProtocolId::ntp, "NTP " + mode_name);
  l.u(ntp::flags_li, li)
      .u(ntp::flags_vn, vn)
      .u(ntp::flags_mode, mode)
      .t(ntp::flags_mode_name, mode_name)
      .u(ntp::stratum, stratum);
  l.u(ntp::ppoll, p[2]).u(ntp::precision, p[3]);
  l.push(ctx);
  // The stratum is tested before the leap indicator, so a packet with stratum 16 and indicator 3
  // gets the stratum's note.
  std::string note = stratum == 0    ? "  (unspecified / kiss-o'-death)"
                     : stratum == 16 ? "  (UNSYNCHRONIZED)"
                     : li == 3       ? "  (clock not synchronized)"
                                     : "";
  set_info(ctx, "NTP " + mode_name + "  stratum " + std::to_string(stratum) + note);
}

}  // namespace velmora::pcap
