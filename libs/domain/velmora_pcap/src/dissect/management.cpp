// SNMP, RADIUS, syslog and TACACS+. Community strings and password
// attributes are shown only as redaction marks.

#include "common.hpp"

namespace velmora::pcap {
namespace {

using namespace detail;
using namespace fields;

// Passes over one BER element with the given tag; false when it does not fit.
bool skip_element(Span p, std::size_t& pos, std::uint8_t tag) {
  // pos moves only on success, past tag, length and content: 04 03 and three bytes of content
  // advance it by 5.
  if (pos >= p.size() || p[pos] != tag) return false;
  std::size_t at = pos + 1;
  auto len = read_ber_length(p, at);
  // Comparing with the bytes that remain, rather than adding the length to at, avoids any overflow
  // from a large length.
  if (!len || *len > p.size() - at) return false;
  pos = at + *len;
  return true;
}

// The PDU tag of an SNMPv3 message: after msgGlobalData and the security
// parameters, inside a plaintext scopedPDU after its two context strings.
std::optional<std::uint8_t> snmpv3_pdu_tag(Span p, std::size_t pos) {
  if (!skip_element(p, pos, 0x30) || !skip_element(p, pos, 0x04)) return std::nullopt;
  // An encrypted scopedPDU is an octet string, not a sequence, so it ends here and the caller
  // describes the packet as "message".
  if (pos >= p.size() || p[pos] != 0x30) return std::nullopt;
  ++pos;
  // The sequence is entered, not skipped: pos now stands on its first element, and the length
  // value itself is not needed.
  if (!read_ber_length(p, pos)) return std::nullopt;
  if (!skip_element(p, pos, 0x04) || !skip_element(p, pos, 0x04)) return std::nullopt;
  if (pos >= p.size()) return std::nullopt;
  return p[pos];
}

std::string_view pdu_name(std::uint8_t tag) {
  switch (tag) {
    case 0xA0: return "GetRequest";
    case 0xA1: return "GetNextRequest";
    case 0xA2: return "Response";
    case 0xA3: return "SetRequest";
    case 0xA4: return "Trap (v1)";
    case 0xA5: return "GetBulkRequest";
    case 0xA6: return "InformRequest";
    case 0xA7: return "Trap (v2)";
    case 0xA8: return "Report";
    default: return "PDU";
  }
}

}  // namespace

// Lengths below 0x80 are the byte itself; otherwise the low seven bits count the 1 to 4 bytes that
// follow, high byte first: 82 01 2C gives 300 and moves pos by 3. The indefinite form 0x80 and
// longer counts give nullopt, with pos unchanged. The value is not compared with the content that
// remains, which is the caller's task.
std::optional<std::uint32_t> read_ber_length(Span p, std::size_t& pos) {
  if (pos >= p.size()) return std::nullopt;
  std::uint8_t first = p[pos];
  if (first < 0x80) {
    ++pos;
    return first;
  }
  std::size_t n = first & 0x7F;
  if (n < 1 || n > 4 || pos + 1 + n > p.size()) return std::nullopt;
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = v << 8 | p[pos + 1 + i];
  pos += 1 + n;
  return v;
}

void dissect_snmp(DissectContext& ctx, Span p) {
  ctx.mark(ProtocolId::snmp);
  if (!ctx.builds(ProtocolId::snmp) || p.size() < 2 || p[0] != 0x30) return;
  std::size_t pos = 1;
  std::uint8_t o = p[pos];
  if (o < 0x80) {
    // The outer length is stepped over and its value ignored, so a message cut short by the
    // capture can still be described.
    pos += 1;
  } else {
    std::size_t n = o & 0x7F;
    if (n < 1 || n > 4) return;
    pos += 1 + n;
  }
  if (pos >= p.size() || p[pos] != 0x02) return;
  ++pos;
  auto vlen = read_ber_length(p, pos);
  if (!vlen || *vlen < 1 || *vlen > 8 || *vlen > p.size() - pos) return;
  // BER integers are signed, so a set top bit starts raw with all ones: the single byte FF becomes
  // -1, not 255. With eight bytes the fill is shifted out entirely.
  std::uint64_t raw = (p[pos] & 0x80) ? ~std::uint64_t{0} : 0;
  for (std::uint32_t i = 0; i < *vlen; ++i) raw = raw << 8 | p[pos + i];
  pos += *vlen;
  auto version = static_cast<std::int64_t>(raw);
  std::string_view vname = version == 0 ? "v1" : version == 1 ? "v2c" : version == 3 ? "v3" : "unknown";
  LayerBuilder l(ProtocolId::snmp, "SNMP");
  l.u(snmp::version, raw).t(snmp::version_name, vname);
  bool community = false;
  std::optional<std::uint8_t> tag;
  if (version == 3) {
    tag = snmpv3_pdu_tag(p, pos);
  } else {
    if (pos < p.size() && p[pos] == 0x04) {
      std::size_t at = pos + 1;
      auto len = read_ber_length(p, at);
      // The text is passed over without being copied, and only the mark is shown. If it does not
      // fit, tag stays empty, because the PDU's place is unknown.
      if (len && *len <= p.size() - at) {
        community = true;
        l.t(snmp::community, "[REDACTED:snmp-community]");
        pos = at + *len;
        if (pos < p.size()) tag = p[pos];
      }
    } else if (pos < p.size()) {
      tag = p[pos];
    }
  }
  // The field holds the low five bits, while the name is looked up by the whole byte: 0xA2 gives 2
  // and "Response".
  if (tag) l.u(snmp::pdu_type, *tag & 0x1F).t(snmp::pdu_name, pdu_name(*tag));
  l.push(ctx);
  std::string info = "SNMP";
  if (vname != "unknown") info += vname;
  info += " ";
  info += tag ? pdu_name(*tag) : "message";
  if (community) info += " (authenticated)";
  set_info(ctx, info);
}

void dissect_radius(DissectContext& ctx, Span p) {
  ctx.mark(ProtocolId::radius);
  // Code, identifier, a 16-bit length and a 16-byte authenticator make up the 20-byte header;
  // attributes start right after it.
  if (!ctx.builds(ProtocolId::radius) || p.size() < 20) return;
  std::string name;
  switch (p[0]) {
    case 1: name = "Access-Request"; break;
    case 2: name = "Access-Accept"; break;
    case 3: name = "Access-Reject"; break;
    case 4: name = "Accounting-Request"; break;
    case 5: name = "Accounting-Response"; break;
    case 11: name = "Access-Challenge"; break;
    case 12: name = "Status-Server"; break;
    default: name = "message"; break;
  }
  LayerBuilder l(ProtocolId::radius, "RADIUS " + name);
  l.u(radius::code, p[0]).t(radius::code_name, name).u(radius::id, p[1]).u(radius::length, be16(p.data() + 2));
  std::string user;
  std::size_t pos = 20;
  // pos never passes the end, since each len was checked against what remains, so the subtraction
  // cannot wrap. At most 64 attributes are read.
  for (int n = 0; n < 64 && p.size() - pos >= 2; ++n) {
    std::uint8_t type = p[pos], len = p[pos + 1];
    // len counts its own two header bytes. Less than 2 would make len - 2 wrap, and 0 would leave
    // pos in place.
    if (len < 2 || len > p.size() - pos) break;
    Span v = p.subspan(pos + 2, len - 2u);
    switch (type) {
      case 1:
        // If the attribute occurs more than once, each adds a field and the last one is used in
        // the info text.
        user = text_of(v);
        l.t(radius::username, user);
        break;
      case 2:
      case 3: l.t(radius::password, "[REDACTED:radius-password]"); break;
      case 4:
        if (v.size() == 4) l.ip4(radius::nas_ip_address, v.data());
        break;
      case 18: l.t(radius::reply_message, text_of(v)); break;
      default: break;
    }
    pos += len;
  }
  l.push(ctx);
  set_info(ctx, user.empty() ? "RADIUS " + name : "RADIUS " + name + "  user " + user);
}

void dissect_syslog(DissectContext& ctx, Span p) {
  ctx.mark(ProtocolId::syslog);
  if (!ctx.builds(ProtocolId::syslog)) return;
  std::string text = text_of(p);
  // msg and digits are views into text, which has to stay alive and unchanged until set_info is
  // done.
  std::string_view msg = text;
  std::optional<unsigned> prio;
  std::size_t close = text.find('>');
  if (text.starts_with("<") && close != std::string::npos) {
    std::string_view digits = std::string_view(text).substr(1, close - 1);
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    unsigned v = 0;
    // Five digits at most keep v below 100000, so the sum cannot overflow before the range test.
    bool ok = !digits.empty() && digits.size() <= 5;
    for (char c : digits) {
      if (c < '0' || c > '9') ok = false;
      else v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (ok && v <= 65535) prio = v;
    // Done even when the number is not accepted: the message then starts after the bracket and no
    // facility or severity is shown.
    msg = std::string_view(text).substr(close + 1);
  }
  constexpr std::string_view sev[] = {"emergency", "alert", "critical", "error", "warning", "notice", "info", "debug"};
  LayerBuilder l(ProtocolId::syslog, "Syslog");
  std::string info = "Syslog ";
  if (prio) {
    // The priority is facility * 8 + severity: 34 gives facility 4 and severity 2, "critical". The
    // remainder also keeps the index within the eight names.
    l.u(syslog::facility, *prio / 8).u(syslog::severity, *prio % 8).t(syslog::severity_name, sev[*prio % 8]);
    info += std::string(sev[*prio % 8]) + " ";
  }
  l.lt(syslog::msg, msg);
  l.push(ctx);
  set_info(ctx, info + std::string(msg));
}

void dissect_tacacs(DissectContext& ctx, Span p) {
  ctx.mark(ProtocolId::tacacs);
  // Only the 12-byte header is read; the body is not interpreted, whether or not it is encrypted.
  if (!ctx.builds(ProtocolId::tacacs) || p.size() < 12) return;
  std::string name = p[1] == 1 ? "Authentication" : p[1] == 2 ? "Authorization" : p[1] == 3 ? "Accounting" : "packet";
  bool clear = p[3] & 1;
  std::uint32_t session = be32(p.data() + 4);
  LayerBuilder l(ProtocolId::tacacs, "TACACS+ " + name);
  // One byte holds both version halves: 0xC1 gives major 12 and minor 1.
  l.u(tacplus::majvers, p[0] >> 4).u(tacplus::minvers, p[0] & 0x0F).u(tacplus::type, p[1]).t(tacplus::type_name, name);
  l.u(tacplus::seq_no, p[2])
      .u(tacplus::session_id, session)
      .u(tacplus::length, be32(p.data() + 8))
      .b(tacplus::flags_unencrypted, clear);
  l.push(ctx);
  set_info(ctx, "TACACS+ " + name + "  session " + std::to_string(session) +
                    (clear ? "  (body UNENCRYPTED on the wire)" : ""));
}

}  // namespace velmora::pcap
