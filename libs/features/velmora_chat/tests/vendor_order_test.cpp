/*
 * Pins down the orderings used for vendors and sessions, and the matching of always-allow rules.
 * The ordering tests build small lists, sort them in place and compare the result with a
 * written-out order. The rule tests compile patterns and try them on commands, once through the
 * per-chat, per-session lists and once directly on a rule.
 */
#include "velmora/chat/vendor_order.hpp"

#include <gtest/gtest.h>

#include "velmora/chat/always_allow.hpp"

namespace velmora::chat {
namespace {

std::vector<std::string> names(const std::vector<inventory::DeviceVendor>& vendors) {
  std::vector<std::string> out;
  for (const auto& v : vendors) out.emplace_back(inventory::device_vendor_text(v));
  return out;
}

// Names outside the known set must survive parsing as text, since rows such as "Zebra" and "9net"
// are compared by name after sorting.
std::vector<inventory::DeviceVendor> vendors(std::initializer_list<const char*> list) {
  std::vector<inventory::DeviceVendor> out;
  for (const char* n : list) out.push_back(inventory::parse_device_vendor(n));
  return out;
}

TEST(VendorOrderTest, VendorsSortByWireNameByteByByte) {
  struct Case {
    std::vector<inventory::DeviceVendor> in;
    std::vector<std::string> out;
  };
  // A prefix sorts before its extensions, so cisco_ios precedes cisco_ios_xe. Digits come before
  // capitals and capitals before small letters. The last row needs bytes compared as unsigned:
  // 0xc3 is above 'z' (0x7a), but as a signed char it would be negative and sort first.
  const Case cases[] = {
      {vendors({"junos", "arista_eos", "cisco_ios_xr"}), {"arista_eos", "cisco_ios_xr", "junos"}},
      {vendors({"cisco_ios_xr", "cisco_ios_xe", "cisco_ios"}), {"cisco_ios", "cisco_ios_xe", "cisco_ios_xr"}},
      {vendors({"unknown", "local_shell", "unifi", "linux"}), {"linux", "local_shell", "unifi", "unknown"}},
      {vendors({"nxos", "Zebra", "9net", "pan_os"}), {"9net", "Zebra", "nxos", "pan_os"}},
      {vendors({"\xc3\xa9tage", "zz"}), {"zz", "\xc3\xa9tage"}},
  };
  // Taken by value because the table is const and the sort works in place.
  for (auto c : cases) {
    sort_vendors_by_name(c.in);
    EXPECT_EQ(names(c.in), c.out);
  }
}

// The numbers tell the two junos entries apart: 1 must stay ahead of 3 after arista_eos moves to
// the front, which an unstable sort would not guarantee.
TEST(VendorOrderTest, EqualVendorsKeepTheirOrder) {
  std::vector<std::pair<inventory::DeviceVendor, int>> pairs{
      {inventory::parse_device_vendor("junos"), 1},
      {inventory::parse_device_vendor("arista_eos"), 2},
      {inventory::parse_device_vendor("junos"), 3},
  };
  // The explicit return type keeps the key a reference into the pair; a deduced one would copy the
  // vendor.
  sort_by_vendor_name(pairs, [](const auto& p) -> const inventory::DeviceVendor& { return p.first; });
  EXPECT_EQ(pairs[0].second, 2);
  EXPECT_EQ(pairs[1].second, 1);
  EXPECT_EQ(pairs[2].second, 3);
}

// A label counts only as a small s followed by decimal digits to the end, with an optional plus
// and leading zeros. 4294967295 is the largest 32-bit value, so one more gives no number instead
// of wrapping.
TEST(VendorOrderTest, LabelNumbers) {
  struct Case {
    std::optional<std::string_view> label;
    std::optional<std::uint32_t> number;
  };
  const Case cases[] = {
      {"s1", 1u},          {"s+7", 7u}, {"s007", 7u}, {"s4294967295", 4294967295u},
      {"s4294967296", {}}, {"s", {}},   {"s+", {}},   {"s-1", {}},
      {"s1a", {}},         {"S1", {}},  {"t1", {}},   {std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label.value_or("(none)")));
    EXPECT_EQ(session_label_number(c.label), c.number);
  }
}

TEST(VendorOrderTest, SessionsSortByLabelNumberThenId) {
  auto e = [](std::string id, std::optional<std::string> label) {
    agent::OpenSessionEntry x;
    x.session_id = std::move(id);
    x.listed_id = std::move(label);
    return x;
  };
  std::vector<agent::OpenSessionEntry> entries{e("z", "s10"), e("y", "s2"),  e("q", std::nullopt),
                                               e("x", "s1"),  e("b", "api"), e("w", "s2")};
  sort_session_entries_by_label(entries);
  std::vector<std::string> ids;
  for (const auto& x : entries) ids.push_back(x.session_id);
  // Numbers compare as numbers, so s2 precedes s10. The two s2 entries fall back to their ids, w
  // before y. Entries without a number, "api" and the missing label, go last, again by id.
  EXPECT_EQ(ids, (std::vector<std::string>{"x", "w", "y", "z", "b", "q"}));
}

TEST(AlwaysAllowTest, RulesCoverOnlyTheirChatAndSession) {
  AlwaysAllowLists lists;
  EXPECT_FALSE(lists.is_allowed("c1", "s1", "show version"));
  // The rule is stored for the pair c1 and s1, so changing either one in the table below must
  // refuse the same command.
  lists.add("c1", "s1", AlwaysAllowRule::compile("^show ").value());
  struct Case {
    const char* chat;
    const char* session;
    const char* command;
    bool allowed;
  };
  // The command is matched as given: a leading space defeats the ^ anchor, and capitals do not
  // match.
  const Case cases[] = {
      {"c1", "s1", "show version", true},  {"c1", "s1", " show version", false}, {"c1", "s1", "SHOW version", false},
      {"c1", "s2", "show version", false}, {"c2", "s1", "show version", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(lists.is_allowed(c.chat, c.session, c.command), c.allowed);
  }
}

TEST(AlwaysAllowTest, PatternsSearchUnanchoredWithTheirOwnFlags) {
  struct Case {
    const char* pattern;
    const char* command;
    bool matches;
  };
  // An unanchored pattern may match anywhere, case is ignored only when the pattern asks with
  // (?i), and a dot does not match a line feed.
  const Case cases[] = {
      {"version", "show version detail", true},
      {"^show version$", "show version detail", false},
      {"^show version$", "show version", true},
      {"(?i)^show", "SHOW clock", true},
      {"a.b", "a\nb", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(AlwaysAllowRule::compile(c.pattern).value().matches(c.command), c.matches);
  }
  // An unclosed group must be reported as a missing value, not become a rule.
  EXPECT_FALSE(AlwaysAllowRule::compile("(").has_value());
}

}  // namespace
}  // namespace velmora::chat
