/*
 * Checks how packet text is cleaned and cut for display, how field values become text, how
 * dissected layers are searched, and whether the field registry agrees with itself. The model
 * tests fill a packet through a context built on it, then look the results up in the packet
 * itself. Expected strings are spelled out in full, so a change in display format shows up here
 * first.
 */
#include <gtest/gtest.h>

#include <set>

#include "velmora/pcap/model.hpp"
#include "velmora/pcap/sanitize.hpp"

namespace velmora::pcap {
namespace {

std::size_t chars(const std::string& s) {
  std::size_t n = 0;
  // Continuation bytes in UTF-8 have the form 10xxxxxx, so counting the others counts code points:
  // the two bytes of é add 1.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

TEST(Sanitize, ReplacesUnsafeCharactersOneForOne) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a\tb\nc\r", "a.b.c."},
      {"x\u202Ey", "x.y"},                        // right-to-left override
      {"\u200B\u2066\u2069\uFEFF", "...."},      // zero-width, isolates, BOM
      {"\x7f\u0085", ".."},                      // DEL and a C1 control
      {"caf\u00e9 \u4e2d", "caf\u00e9 \u4e2d"},  // letters stay
      {"bad\xff", "bad\uFFFD"},                  // invalid UTF-8 never passes through
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(replace_unsafe_chars(c.in), c.out);
  }
}

TEST(Sanitize, CutsAtCharactersNotBytes) {
  EXPECT_EQ(truncate_chars(std::string(256, 'a'), 256), std::string(256, 'a'));
  // 300 letters are cut to 256 and the ellipsis is added on top, hence 257 characters.
  auto cut = sanitize_display_short(std::string(300, 'a'));
  EXPECT_EQ(chars(cut), 257u);
  EXPECT_TRUE(cut.ends_with("a\u2026"));
  std::string wide;
  // 1025 characters take 2050 bytes. The cut leaves 1024 and adds an ellipsis, so the count is
  // 1025 again and the ending is what proves that a cut took place.
  for (int i = 0; i < 1025; ++i) wide += "\u00e9";
  auto info = sanitize_display(wide);
  EXPECT_EQ(chars(info), 1025u);
  EXPECT_TRUE(info.ends_with("\u00e9\u2026"));
}

TEST(Model, FormatsEveryValueKind) {
  IpAddress mapped;
  mapped.v6 = true;
  mapped.bytes = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 0, 2, 1};
  IpAddress v6;
  v6.v6 = true;
  // The groups are 2001:db8:0:0:1:0:0:1. Both zero runs are two groups long, and the expected text
  // shortens the first one.
  v6.bytes = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1};
  struct Case {
    FieldValue v;
    std::string text;
  } cases[] = {
      {std::uint64_t{0}, "0"},
      {std::int64_t{-5}, "-5"},
      {0.5, "0.500000"},
      {true, "1"},
      {false, "0"},
      {std::string("x"), "x"},
      {IpAddress::v4_from(std::array<std::uint8_t, 4>{10, 0, 0, 1}.data()), "10.0.0.1"},
      {v6, "2001:db8::1:0:0:1"},
      {mapped, "::ffff:192.0.2.1"},
      {IpAddress{true, {}}, "::"},
      {MacAddress{{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}}, "00:1A:2B:3C:4D:5E"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_field_value(c.v), c.text);
}

TEST(Model, FindFieldPrefersTheInnermostLayer) {
  DissectedPacket p;
  DissectContext ctx{p, true};
  static constexpr FieldDef src{"ip.src", "Source address"};
  PacketLayer outer{"outer", {}, ProtocolId::ipv4};
  push_field(outer, make_field(src, std::uint64_t{1}));
  PacketLayer inner{"inner", {}, ProtocolId::ipv6};
  push_field(inner, make_field(src, std::uint64_t{2}));
  // Two fields of one name in the same layer: the lookup must give 2, so the last layer pushed
  // wins, and within it the first field.
  push_field(inner, make_field(src, std::uint64_t{3}));
  push_layer(ctx, outer);
  push_layer(ctx, inner);
  ASSERT_NE(find_field(p, "ip.src"), nullptr);
  EXPECT_EQ(std::get<std::uint64_t>(find_field(p, "ip.src")->value), 2u);
  EXPECT_EQ(find_field(p, "ip.dst"), nullptr);
  EXPECT_EQ(find_field(DissectedPacket{}, "ip.src"), nullptr);
}

TEST(Model, FrameProblemAddsALayerOnlyInDetail) {
  for (bool detail : {false, true}) {
    DissectedPacket p;
    DissectContext ctx{p, detail};
    record_frame_problem(ctx, "truncated ip header");
    EXPECT_TRUE(p.problem);
    // The problem flag is set in both modes, while the layer that carries its text depends on the
    // detail flag.
    ASSERT_EQ(p.layers.size(), detail ? 1u : 0u);
    if (detail) {
      EXPECT_EQ(p.layers[0].label, "truncated ip header");
      EXPECT_EQ(format_field_value(find_field(p, "frame.problem")->value), "truncated ip header");
    }
  }
}

TEST(FieldRegistry, EachNameIsDeclaredOnceAndFindsItsEntry) {
  const auto registry = field_registry();
  ASSERT_FALSE(registry.empty());
  std::set<std::string_view> names;
  for (const auto& f : registry) {
    SCOPED_TRACE(f.name);
    EXPECT_FALSE(f.label.empty());
    EXPECT_TRUE(names.insert(f.name).second) << "declared twice";
    // Addresses are compared, not contents, so both lookups must return the registry's own entry
    // and not a copy.
    EXPECT_EQ(find_field_spec(f.name), &f);
    EXPECT_EQ(&field_spec(f.id), &f);
  }
  EXPECT_EQ(find_field_spec("dhcp.nothing"), nullptr);
  EXPECT_EQ(fields::dhcp::op.name, "dhcp.op");
  EXPECT_EQ(field_spec(fields::dhcp::op.id).label, fields::dhcp::op.label);
}

}  // namespace
}  // namespace velmora::pcap
