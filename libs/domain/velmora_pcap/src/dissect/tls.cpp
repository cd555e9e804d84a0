// TLS: the first record of a segment.

#include "common.hpp"

namespace velmora::pcap {
namespace {

using namespace detail;
using namespace fields;

std::string_view content_name(unsigned t) {
  switch (t) {
    case 20: return "Change Cipher Spec";
    case 21: return "Alert";
    case 22: return "Handshake";
    case 23: return "Application Data";
    default: return "Record";
  }
}

std::string_view version_name(unsigned v) {
  switch (v) {
    case 0x0300: return "SSL 3.0";
    case 0x0301: return "TLS 1.0";
    case 0x0302: return "TLS 1.1";
    case 0x0303: return "TLS 1.2";
    case 0x0304: return "TLS 1.3";
    default: return "Unknown";
  }
}

std::string_view handshake_name(unsigned t) {
  switch (t) {
    case 1: return "Client Hello";
    case 2: return "Server Hello";
    case 4: return "New Session Ticket";
    case 8: return "Encrypted Extensions";
    case 11: return "Certificate";
    case 12: return "Server Key Exchange";
    case 13: return "Certificate Request";
    case 14: return "Server Hello Done";
    case 15: return "Certificate Verify";
    case 16: return "Client Key Exchange";
    case 20: return "Finished";
    default: return "Handshake";
  }
}

}  // namespace

std::string_view tls_alert_name(std::uint8_t code) {
  switch (code) {
    case 0: return "close_notify";
    case 10: return "unexpected_message";
    case 20: return "bad_record_mac";
    case 40: return "handshake_failure";
    case 42: return "bad_certificate";
    case 43: return "unsupported_certificate";
    case 44: return "certificate_revoked";
    case 45: return "certificate_expired";
    case 46: return "certificate_unknown";
    case 47: return "illegal_parameter";
    case 48: return "unknown_ca";
    case 49: return "access_denied";
    case 50: return "decode_error";
    case 51: return "decrypt_error";
    case 70: return "protocol_version";
    case 71: return "insufficient_security";
    case 80: return "internal_error";
    case 90: return "user_canceled";
    case 112: return "unrecognized_name";
    case 116: return "certificate_required";
    case 120: return "no_application_protocol";
    default: return "unknown";
  }
}

// Takes the Client Hello body without its 4-byte handshake header, and hops over the
// variable-length parts to reach the extensions. Each check covers only the next length field; a
// length that points past the end is caught by the check after it. Input that ends too early gives
// nullopt.
std::optional<std::string> client_hello_server_name(Span b) {
  // Two bytes of version and 32 of random come first, so the session id length sits at offset 34.
  std::size_t pos = 34;
  if (pos + 1 > b.size()) return std::nullopt;
  // The right side reads b at the old pos: a session id of 32 bytes moves pos from 34 to 34 + 1 +
  // 32 = 67.
  pos += 1 + b[pos];
  if (pos + 2 > b.size()) return std::nullopt;
  pos += 2 + be16(b.data() + pos);
  if (pos + 1 > b.size()) return std::nullopt;
  pos += 1 + b[pos];
  if (pos + 2 > b.size()) return std::nullopt;
  std::size_t ext_len = be16(b.data() + pos);
  pos += 2;
  // Cut to the bytes at hand, so a hello that continues in another segment still gives its name if
  // that extension has arrived whole.
  Span area = b.subspan(pos, std::min(ext_len, b.size() - pos));
  if (area.size() < 4) return std::nullopt;
  std::size_t at = 0;
  // at never passes area.size(), because data is cut to what is left before its size is added. The
  // unsigned subtraction therefore cannot wrap.
  while (area.size() - at >= 4) {
    std::uint16_t type = be16(area.data() + at), len = be16(area.data() + at + 2);
    Span data = area.subspan(at + 4, std::min<std::size_t>(len, area.size() - at - 4));
    // Type 0 is the server name extension: two bytes of list length, one of name type, two of name
    // length, then the name at offset 5. Only the first entry is read, and a name that is cut off
    // gives nullopt rather than a part of it.
    if (type == 0) {
      if (data.size() <= 4) return std::nullopt;
      std::size_t name_len = be16(data.data() + 3);
      if (name_len + 5 > data.size()) return std::nullopt;
      if (data[2] == 0) return text_of(data.subspan(5, name_len));
    }
    at += 4 + data.size();
    if (area.size() - at <= 3) return std::nullopt;
  }
  return std::nullopt;
}

// The session id is skipped as in the Client Hello, but here a single two-byte suite follows. With
// a 32-byte session id it is read at offset 67.
std::optional<std::uint16_t> server_hello_cipher_suite(Span b) {
  std::size_t pos = 34;
  if (pos + 1 > b.size()) return std::nullopt;
  pos += 1 + b[pos];
  if (pos + 2 > b.size()) return std::nullopt;
  return be16(b.data() + pos);
}

// Works in two stages: first it fills ctx.facts, if there is one, then it builds the layer and
// info line if ctx asks for them. The facts must come before the builds check, or a context that
// wants no layer would lose them.
void dissect_tls(DissectContext& ctx, Span p) {
  ctx.mark(ProtocolId::tls);
  if (!ctx.reads_facts(ProtocolId::tls) || p.size() < 5) return;
  unsigned type = p[0], version = be16(p.data() + 1), length = be16(p.data() + 3);
  // A record may be longer than the segment, so body holds only what arrived, while the layer
  // still reports the declared length.
  Span body = p.subspan(5, std::min<std::size_t>(length, p.size() - 5));
  // Only a two-byte record is an alert in the clear; a longer one is encrypted.
  const bool alert = type == 21 && length == 2 && body.size() == 2;
  // Four bytes are needed for the handshake type and its 24-bit length. Below that, ht is 0 and
  // the type is not written to the facts.
  const bool handshake = !alert && type == 22 && body.size() >= 4;
  const unsigned ht = handshake ? body[0] : 0;
  Span msg;
  if (handshake) {
    // A big-endian 24-bit length: bytes 00 01 02 give 256 + 2 = 258.
    std::size_t hlen = std::size_t{body[1]} << 16 | std::size_t{body[2]} << 8 | body[3];
    msg = body.subspan(4, std::min(hlen, body.size() - 4));
  }
  std::optional<std::string> sni;
  // Parsed once, before the facts are written, as both the facts and the layer use the result.
  if (ht == 1) sni = client_hello_server_name(msg);
  if (auto* f = ctx.facts) {
    f->tls_version_name = sanitize_display_short(version_name(version));
    if (alert) {
      f->tls_alert_level = body[0];
      f->tls_alert_description = sanitize_display_short(tls_alert_name(body[1]));
    }
    if (handshake) f->tls_handshake_type = static_cast<std::uint8_t>(ht);
    if (sni) f->tls_server_name = sanitize_display_short(*sni);
  }
  if (!ctx.builds(ProtocolId::tls)) return;
  std::string name(content_name(type));
  std::string info = "TLS " + name;
  LayerBuilder l(ProtocolId::tls, info);
  l.u(tls::record_content_type, type)
      .u(tls::record_version, version)
      .t(tls::record_version_name, version_name(version))
      .u(tls::record_length, length);
  if (alert) {
    l.u(tls::alert_level, body[0])
        .u(tls::alert_description, body[1])
        .t(tls::alert_description_name, tls_alert_name(body[1]));
    // Level 2 is shown as fatal and every other level as a warning: level 2 with code 40 gives
    // "Alert (Fatal: handshake_failure)".
    info = std::string("Alert (") + (body[0] == 2 ? "Fatal" : "Warning") + ": " + std::string(tls_alert_name(body[1])) +
           ")";
  } else if (handshake) {
    l.u(tls::handshake_type, ht).t(tls::handshake_type_name, handshake_name(ht));
    info = std::string(handshake_name(ht));
    if (ht == 1) {
      if (sni) {
        l.t(tls::handshake_extensions_server_name, *sni);
        info = "Client Hello (SNI=" + *sni + ")";
      }
    } else if (ht == 2) {
      // When the message ends before the suite, the field is left out and the layer is pushed
      // without it.
      if (auto cs = server_hello_cipher_suite(msg)) l.u(tls::handshake_ciphersuite, *cs);
    }
  }
  l.push(ctx);
  set_info(ctx, info);
}

}  // namespace velmora::pcap
