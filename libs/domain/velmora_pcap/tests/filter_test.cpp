// Display filters: compile errors with their positions, the tree the parser
// builds, name suggestions, and evaluation rules tshark cannot show.

#include <gtest/gtest.h>

#include <set>

#include "velmora/pcap/filter/eval.hpp"
#include "velmora/pcap/records.hpp"

namespace velmora::pcap::filter {
namespace {

// Folds both outcomes of a compile into one string, the formatted error or the word "compiled", so
// a table row or a single expectation can check either. A filter that unexpectedly compiles then
// shows up as a plain string mismatch.
std::string error_of(std::string_view text) {
  auto r = compile_filter(text);
  if (const auto* e = std::get_if<FilterError>(&r)) return fmt_filter_error(*e);
  return "compiled";
}

// The tail of the message for a protocol that is named but not dissected. It is compared character
// by character, so the names, their order and the line joins must stay in step with what the
// compiler reports when the set of dissected protocols changes.
const char k_dissected[] =
    "Dissected protocols: eth, vlan, arp, ipv4, ipv6, icmp, icmpv6, igmp, tcp, udp, dns, mdns, dhcp, tls, http, bgp, "
    "ospf, vrrp, hsrp, lldp, cdp, stp, ntp, snmp, radius, tacacs, syslog";

// Pins both wording and place. A filter that stops too early is reported at the start of its last
// token: in `tcp.port in {80,` that is the comma, at 16. An unclosed parenthesis or quote is
// reported where it opens, and an empty or blank filter at 1. Syntax errors come before name
// lookup, so `a == 2e-3 x` complains about the trailing `x` and not about the unknown `a`.
TEST(FilterCompile, BadFiltersGiveTheirMessageAndPosition) {
  // Positions start at 1 and count bytes, not letters: in the row with "é", which takes two bytes,
  // `xx` is expected at 19 although it is the 18th letter. A comparison reports where its field
  // stands, as in `udp and srcport == 1` at 9, but a bare name is reported at 1 wherever it
  // stands, as in `frame.len > 1 and ip`. With two unknown names the first one is reported.
  const std::pair<std::string, std::string> cases[] = {
      {"", "the filter is empty (at character 1)"},
      {" \t\n ", "the filter is empty (at character 1)"},
      {"tcp.port == 80 ip.src == 10.0.0.1",
       "unexpected trailing input — did you mean to join these with `and`? (at character 16)"},
      {"tcp.port ==", "the filter ends where a value was expected (at character 10)"},
      {"tcp.port == 80 and", "the filter ends where a term was expected (at character 16)"},
      {"80 == tcp.port", "expected a field name here, found the number 80 (at character 1)"},
      {"'x' == tcp.port", "expected a field name here, found the text \"x\" (at character 1)"},
      {"tcp.port => 80", "expected a value here, found `>` (at character 11)"},
      {"tcp.port == &&", "expected a value here, found `and` (at character 13)"},
      {"tcp.port in {}", "an `in` set cannot be empty (at character 13)"},
      {"tcp.port in 80", "`in` needs a set in braces, like `in {80, 443}` (at character 13)"},
      {"tcp.port in", "`in` needs a set, like `{80, 443}` (at character 10)"},
      {"tcp.port in {80 443}", "expected `,` or `}` in a set (at character 17)"},
      {"tcp.port in {80,", "the filter ends where a value was expected (at character 16)"},
      {"tcp.port in {80", "expected `,` or `}` in a set (at character 14)"},
      {"ip.src == 10.0.0.0/33", "a /33 prefix is too long for this address family (at character 11)"},
      {"ip.src == ::/129", "a /129 prefix is too long for this address family (at character 11)"},
      {"http.host == 'a' 'b'", "unexpected trailing input — did you mean to join these with `and`? (at character 18)"},
      {"http.host == \"abc", "unterminated quoted string (at character 14)"},
      {"http.host == \"abc\\\"", "unterminated quoted string (at character 14)"},
      {"http.host == 'abc\\", "unterminated quoted string (at character 14)"},
      {"tcp.port == 80 & 1", "unexpected character `&` (at character 16)"},
      {"tcp.port == 80 + 1", "unexpected character `+` (at character 16)"},
      {"(tcp.port == 80", "unclosed `(` (at character 1)"},
      {"()", "expected a field name here, found `)` (at character 2)"},
      {"http.host == \"é\" xx", "unexpected trailing input — did you mean to join these with `and`? (at character 19)"},
      {"not", "the filter ends where a term was expected (at character 1)"},
      {"tcp.port == 80 « 1", "unexpected character `«` (at character 16)"},
      {"http.host == a—b", "unexpected character `—` (at character 15)"},
      {"dns.qry.name == café or yy.z == 1", "unknown field `yy.z` (at character 26)"},
      {"== 1", "expected a field name here, found `==` (at character 1)"},
      {"frame.len == 1.5 ==", "unexpected trailing input — did you mean to join these with `and`? (at character 18)"},
      {"a == 2e-3 x", "unexpected trailing input — did you mean to join these with `and`? (at character 11)"},
      {"TCP.PORT == 80", "unknown field `TCP.PORT` — did you mean `tcp.port`? (at character 1)"},
      {"frame.len > 1 and ip", "unknown field `ip` — did you mean `ip.src`? (at character 1)"},
      {"tcp.flags", "unknown field `tcp.flags` — did you mean `tcp.flags.syn`? (at character 1)"},
      {"udp and srcport == 1", "unknown field `srcport` — did you mean `tcp.srcport`? (at character 9)"},
      {"http.method == GET", "unknown field `http.method` — did you mean `http.request.method`? (at character 1)"},
      {"tcp.prot == 1", "unknown field `tcp.prot` — did you mean `tcp.port`? (at character 1)"},
      {"tcp && xyzzy.foo == 1", "unknown field `xyzzy.foo` (at character 8)"},
      {"data", "unknown field `data` (at character 1)"},
      {"Frame.Len > 2", "unknown field `Frame.Len` — did you mean `frame.len`? (at character 1)"},
      {"tcp == 1", "unknown field `tcp` — did you mean `tcp.srcport`? (at character 1)"},
      {"zzz.a == 1 or yyy.b == 2", "unknown field `zzz.a` (at character 1)"},
      {"eth and sctp", std::string("Velmora names `sctp` but does not dissect it yet, so this filter could only ever "
                                   "match nothing. ") +
                           k_dissected + " (at character 1)"},
      {"gre or tcp", std::string("Velmora names `gre` but does not dissect it yet, so this filter could only ever "
                                 "match nothing. ") +
                         k_dissected + " (at character 1)"},
      {"not ESP", std::string("Velmora names `esp` but does not dissect it yet, so this filter could only ever "
                              "match nothing. ") +
                      k_dissected + " (at character 1)"},
      {"(dhcpv6)", std::string("Velmora names `dhcpv6` but does not dissect it yet, so this filter could only ever "
                               "match nothing. ") +
                       k_dissected + " (at character 1)"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(error_of(text), want) << text;
}

// Hostile depth has to end in an ordinary error instead of exhausting the stack, whichever
// construct causes it: parentheses, negations or a long chain. Only the first 27 characters, the
// length of the expected phrase, are compared, so the rest of the message and its position are
// left open.
TEST(FilterCompile, DeepNestingIsRefusedNotOverflowed) {
  EXPECT_EQ(error_of(std::string(100000, '(')).substr(0, 27), "the filter nests too deeply");
  EXPECT_EQ(error_of(std::string(100000, '!')).substr(0, 27), "the filter nests too deeply");
  // A chain without any parentheses is deep as well. `and` groups to the left, so each added term
  // puts one more And node above the earlier ones, and 5001 terms make a tree about 5000 levels
  // high that a recursive walk would have to descend.
  std::string chain = "tcp";
  for (int i = 0; i < 5000; ++i) chain += " and tcp";
  EXPECT_EQ(error_of(chain).substr(0, 27), "the filter nests too deeply");
  // The other side of the limit: 50 nested groups, each adding an `or` and a negation, must still
  // compile. Lowering the limit below what this needs would refuse filters meant to work.
  std::string fine = "tcp";
  for (int i = 0; i < 50; ++i) fine = "(" + fine + " or !udp)";
  EXPECT_EQ(error_of(fine), "compiled");
}

// Writes a tree as text by recursion, so that grouping can be compared as one string. P is a
// protocol test, F a field's presence and C a comparison, which also shows its position, operator
// and value. The position here is the raw offset from 0, while error messages count from 1: in `x
// == true or x == No` the second comparison is at 13.
std::string shape(const FilterExpr& e) {
  using K = FilterExpr::Kind;
  switch (e.kind) {
    case K::Protocol: return "P:" + std::string(protocol_name(e.protocol));
    case K::FieldExists: return "F:" + e.field;
    case K::Compare: {
      std::string rhs;
      // The right side holds either one value or, for `in`, a list. Each member of a list gets its
      // own braces, so `{80, 443,}` becomes `{80}{443}` and a trailing comma leaves no empty
      // member.
      if (const auto* v = std::get_if<FilterValue>(&e.rhs)) rhs = filter_value_text(*v);
      else
        for (const auto& m : std::get<std::vector<FilterValue>>(e.rhs)) rhs += "{" + filter_value_text(m) + "}";
      return "C:" + e.field + "@" + std::to_string(e.position) + std::string(compare_op_text(e.op)) + rhs;
    }
    case K::Not: return "Not(" + shape(*e.left) + ")";
    case K::And: return "And(" + shape(*e.left) + "," + shape(*e.right) + ")";
    case K::Or: return "Or(" + shape(*e.left) + "," + shape(*e.right) + ")";
  }
  // Every case above returns, so control gets here only for a kind that has no case; its empty
  // text would then fail the comparison.
  return "";
}

// Uses the parser alone, so made-up names such as `a` and `x` pass; they would be refused when
// compiling. Negation binds tighter than `and`, and `and` tighter than `or`. Keywords and protocol
// names ignore case, while a field name keeps the case it was typed in.
TEST(FilterParse, TreesAndLiterals) {
  // A literal with a fraction or an exponent is held in millionths: 1.5 becomes 1500000 and 2e-3
  // becomes 2000, but a plain 2 stays 2. Numbers out of range stop at the ends of a signed 128-bit
  // integer, so 2^127 becomes 2^127 - 1 and -inf the minimum, while nan becomes 0. A single `=`
  // gives the same operator as `==`.
  const std::pair<std::string, std::string> cases[] = {
      {"a && b || c", "Or(And(F:a,F:b),F:c)"},
      {"a or b and c", "Or(F:a,And(F:b,F:c))"},
      {"a or b or c", "Or(Or(F:a,F:b),F:c)"},
      {"!a", "Not(F:a)"},
      {"NOT a OR b", "Or(Not(F:a),F:b)"},
      {"not not a and b", "And(Not(Not(F:a)),F:b)"},
      {"TCP and Tcp.Port", "And(P:tcp,F:Tcp.Port)"},
      {"data", "F:data"},
      {"tcp.port = 80", "C:tcp.port@0==80"},
      {"tcp.port==80", "C:tcp.port@0==80"},
      {"tcp.port in {80, 443,}", "C:tcp.port@0in{80}{443}"},
      {"x Contains -5", "C:x@0contains-5"},
      {"x == 0x40", "C:x@0==64"},
      {"x == 1.5", "C:x@0==1500000"},
      {"x == 2e-3", "C:x@0==2000"},
      {"x == 2", "C:x@0==2"},
      {"x == nan", "C:x@0==0"},
      {"x == -inf", "C:x@0==-170141183460469231731687303715884105728"},
      {"x == 170141183460469231731687303715884105728", "C:x@0==170141183460469231731687303715884105727"},
      {"x == true or x == No", "Or(C:x@0==1,C:x@13==0)"},
      {"x == 00-1A-2B-3C-4D-5E", "C:x@0==00:1a:2b:3c:4d:5e"},
      {"x == 00:1a:2b:3c:4d:5e", "C:x@0==00:1a:2b:3c:4d:5e"},
      {"x == 0:1a:2b:3c:4d:5e", "C:x@0==0:1a:2b:3c:4d:5e"},
      {"x == 10.1.2.3/8", "C:x@0==10.1.2.3/8"},
      {"x == 10.0.0.0/300", "C:x@0==10.0.0.0/300"},
      {"x == fe80::1", "C:x@0==fe80::1"},
      {"x == 'it\\'s' and y == \"a\\\\b\\n\"", "And(C:x@0==it's,C:y@17==a\\bn)"},
      {"x == 'say \"hi\"'", "C:x@0==say \"hi\""},
      {"x == GET", "C:x@0==GET"},
  };
  for (const auto& [text, want] : cases) {
    auto r = parse_filter(text);
    // The streamed part is evaluated only when the assertion fails, so taking the error out of the
    // variant does not throw for a filter that parsed. The assertion also has to come before the
    // next line, which takes the tree by its index in the variant.
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<FilterExpr>>(r)) << text << ": " << std::get<FilterError>(r);
    EXPECT_EQ(shape(*std::get<0>(r)), want) << text;
  }
}

// One field that the packet's row cannot supply is enough to set the flag for the whole filter.
// Ports, addresses and lengths come from the row, and so does a bare protocol name like `dns`,
// which is why that needs no dissection while `dns.qry.name` does.
TEST(FilterCompile, NeedsDissectionFollowsTheNamedFields) {
  const std::pair<std::string, bool> cases[] = {
      {"tcp.port == 443 and ip.src == 10.0.0.0/8 and frame.len > 60", false},
      {"tcp.port == 443 and dns.qry.name", true},
      {"eth.addr == 00:1a:2b:3c:4d:5e", true},
      {"dns", false},
  };
  for (const auto& [text, want] : cases) {
    auto r = compile_filter(text);
    ASSERT_TRUE(std::holds_alternative<DisplayFilter>(r)) << text;
    EXPECT_EQ(std::get<DisplayFilter>(r).needs_dissection, want) << text;
    EXPECT_EQ(std::get<DisplayFilter>(r).source, text);
  }
  // An exact count, so adding or removing a field that filters offer has to be matched here.
  EXPECT_EQ(filter_catalogue().size(), 90u);
}

IpAddress ip(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  const std::uint8_t raw[] = {a, b, c, d};
  return IpAddress::v4_from(raw);
}

// Row-only rules: time in microseconds, the window without dissection, the
// analysis flags, networks across families.
TEST(FilterEval, RowFieldsWithoutDissection) {
  std::uint64_t tcp_bits = (1u << static_cast<unsigned>(ProtocolId::ipv4)) |
                           (1u << static_cast<unsigned>(ProtocolId::tcp));
  // The later rows are copies of the first, so the first must be filled in before it is copied.
  // Measured from the first packet the three stand at 0, 1.6 and 1.0 seconds: the third is earlier
  // than the second, which gives it a negative delta of 0.6 seconds.
  FilterRow first, zero_window, v6;
  first.timestamp = 1'000'000;
  first.protocols = tcp_bits;
  first.src = ip(10, 1, 2, 3);
  first.dst = ip(192, 168, 0, 1);
  first.src_port = 80;
  first.dst_port = 5000;
  first.captured_length = first.original_length = 60;
  first.tcp_window = 8192;
  zero_window = first;
  zero_window.tcp_window = 0;
  zero_window.timestamp = 2'600'000;
  zero_window.analysis = k_analysis_zero_window | k_analysis_retransmission;
  v6 = first;
  v6.timestamp = 2'000'000;
  const std::uint8_t raw6[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  v6.src = IpAddress::v6_from(raw6);
  v6.captured_length = 40;
  const FilterRow* rows[] = {&first, &zero_window, &v6};
  // Gives one digit per row, in the order of `rows`, so "010" means that only the second matched.
  // A filter that does not compile records a failure and gives an empty string, and the remaining
  // cases still run.
  auto matches = [&](std::string_view text) {
    auto r = compile_filter(text);
    EXPECT_TRUE(std::holds_alternative<DisplayFilter>(r)) << text;
    std::string out;
    if (!std::holds_alternative<DisplayFilter>(r)) return out;
    for (std::size_t i = 0; i < std::size(rows); ++i) {
      // The position counts from 0, though `frame.number` counts from 1. The first row has no
      // predecessor, and the cases expect its delta to be 0. The null dissection leaves the row as
      // the only source of values.
      FilterContext ctx{*rows[i], i, i ? std::optional<std::int64_t>(rows[i - 1]->timestamp) : std::nullopt, 1'000'000,
                        nullptr};
      out += eval_filter(std::get<DisplayFilter>(r), ctx) ? '1' : '0';
    }
    return out;
  };
  // Times are in microseconds and whole literals are not scaled, so `> 1` also matches the row at
  // 1000000, while `> 1.5` compares with 1500000. `tcp.port != 80` fails when either port is 80,
  // even though the other is 5000. A network can be tested only for membership: ordering against
  // it, or comparing a length with it, is false, even with `!=`. A quoted number compares as text,
  // so "60" is greater than "100". An absent field is false and its negation true.
  const std::pair<std::string, std::string> cases[] = {
      {"frame.time_relative > 1.5", "010"},
      {"frame.time_relative > 1", "011"},
      {"frame.time_delta < 0", "001"},
      {"frame.time_delta == 0", "100"},
      {"frame.number == 1", "100"},
      {"frame.snapped", "001"},
      {"tcp.window == 0", "010"},
      {"tcp.window > 1000", "101"},
      {"tcp.analysis.retransmission", "010"},
      {"tcp.port != 80", "000"},
      {"ip.src == 10.0.0.0/8", "110"},
      {"ip.src != 10.0.0.0/8", "001"},
      {"ip.src > 10.0.0.0/8", "000"},
      {"frame.len == 10.0.0.0/8 or frame.len != 10.0.0.0/8", "000"},
      {"ip.src > 10.1.2.3", "001"},
      {"frame.len == \"60\"", "111"},
      {"frame.len > \"100\"", "111"},
      {"tcp.port contains 50", "111"},
      {"eth.addr", "000"},
      {"dns.qry.name or not dns.qry.name", "111"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(matches(text), want) << text;
}

// Values come from the layers handed in, not from what the row says: the row names only tcp, yet
// the dns, http and ntp fields are found. The window appears in two layers, and the outer 7 must
// not hide the inner 512. Text compares without regard to case, a fraction is not cut to a whole
// number, so 2.5 is not 2, and `contains` on a MAC address searches its written form.
TEST(FilterEval, DissectionFieldsAndTheirConversions) {
  DissectedPacket p;
  PacketLayer outer, inner;
  outer.fields.push_back(make_field(fields::tcp::window, std::uint64_t{7}));
  inner.fields.push_back(make_field(fields::tcp::window, std::uint64_t{512}));
  inner.fields.push_back(make_field(fields::ntp::stratum, 2.5));
  inner.fields.push_back(make_field(fields::dns::flags_response, true));
  inner.fields.push_back(make_field(fields::http::host, std::string("WWW.Example.com")));
  inner.fields.push_back(make_field(fields::eth::dst, MacAddress{{0, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}}));
  // Named like a field but no registry entry's: filters do not see it.
  inner.fields.push_back({FieldValue{std::string("by name only")}, "http.user_agent", "User agent"});
  p.layers = {outer, inner};
  FilterRow row;
  row.protocols = 1u << static_cast<unsigned>(ProtocolId::tcp);
  FilterContext ctx{row, 0, std::nullopt, 0, nullptr};
  const std::pair<std::string, bool> cases[] = {
      {"tcp.window == 512", true},
      {"ntp.stratum == 2.5", true},
      {"ntp.stratum == 2", false},
      {"dns.flags.response", true},
      {"http.host contains EXAMPLE", true},
      {"http.host == www.example.com", true},
      {"eth.addr == 00:1a:2b:3c:4d:5e", true},
      {"eth.addr contains 1a:2b", true},
      {"eth.src", false},
      {"http.user_agent", false},
  };
  for (const auto& [text, want] : cases) {
    auto r = compile_filter(text);
    ASSERT_TRUE(std::holds_alternative<DisplayFilter>(r)) << text;
    EXPECT_EQ(eval_filter_in_context(std::get<DisplayFilter>(r), ctx, p), want) << text;
  }
}

// The page's list is the registry's fields that filters read, each once.
TEST(FilterCatalogue, EveryOfferedFieldIsARegistryFieldFiltersRead) {
  // Two passes prove that the sets are equal. The first shows that each offered name is unique,
  // known to the registry, readable by filters and described in the same words; the second goes
  // through the registry to find readable fields that were not offered.
  std::set<std::string> offered;
  for (const auto& [name, description] : records::filter_fields()) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(offered.insert(name).second) << "offered twice";
    const auto* spec = find_field_spec(name);
    // Stops here when the name is unknown, because the lines below dereference the entry.
    ASSERT_NE(spec, nullptr);
    EXPECT_NE(spec->access, nullptr);
    EXPECT_EQ(spec->description, description);
    EXPECT_FALSE(description.empty());
  }
  for (const auto& f : field_registry()) {
    // An entry without an accessor cannot be read by a filter, so its absence from the list is
    // correct.
    if (!f.access) continue;
    EXPECT_TRUE(offered.contains(std::string(f.name))) << f.name << " is read by filters but not offered";
  }
}

// Compiling binds each name to its registry entry; a field only the
// dissection shows is refused as any unknown name.
TEST(FilterCompile, NamesBindToTheirRegistryEntry) {
  // Binding is checked by address, not by name: the nodes must point at the registry's own
  // entries, not at copies. A negation keeps its operand on the left, hence `right->left`. The
  // reference taken to the tree is valid only while the result `r` lives.
  auto r = compile_filter("tcp.port == 80 and not dns.qry.name");
  ASSERT_TRUE(std::holds_alternative<DisplayFilter>(r));
  const auto& e = *std::get<DisplayFilter>(r).expr;
  ASSERT_EQ(e.kind, FilterExpr::Kind::And);
  EXPECT_EQ(e.left->field_spec, &field_spec(fields::tcp::port.id));
  EXPECT_EQ(e.right->left->field_spec, &field_spec(fields::dns::qry_name.id));

  const std::pair<std::string, std::string> refused[] = {
      {"dhcp.op == 1", "unknown field `dhcp.op` — did you mean `dhcp.option.hostname`? (at character 1)"},
      {"frame.problem", "unknown field `frame.problem` (at character 1)"},
      {"tcp and http.cookie == 1", "unknown field `http.cookie` (at character 9)"},
      {"eth.dst.broadcast", "unknown field `eth.dst.broadcast` — did you mean `eth.dst`? (at character 1)"},
  };
  for (const auto& [text, want] : refused) EXPECT_EQ(error_of(text), want) << text;
}

}  // namespace
}  // namespace velmora::pcap::filter
