/*
 * Checks the helpers that turn open sessions, vendor policies and captures into rows and labels.
 * Sessions come from the shared session builder, and the policy helpers get a small entry type
 * defined here. Results are compared by position, so the order of the output matters too.
 */
#include "velmora/agent/sources.hpp"

#include <gtest/gtest.h>

#include "support.hpp"

namespace velmora::agent {
namespace {

using inventory::DeviceVendor;
using inventory::parse_device_vendor;
using test::session;

struct PolicyEntry {
  DeviceVendor vendor;
  std::string view;
};

TEST(SourceRows, SessionRowsUseLabelsAndVendorNames) {
  std::vector<OpenSessionEntry> entries{session("ssh-1", "r1", "junos", "s1"),
                                        session("con-2", "sw2", "acme-os", std::nullopt, SessionKind::console),
                                        session("api-3", "ctl", "", "s3", SessionKind::api)};
  // A default vendor must appear as "unknown" in the row, whereas acme-os, a name outside the
  // built-in kinds, keeps its own text.
  entries[2].vendor = DeviceVendor();
  entries[2].api_endpoints = {{"sites", "/v1/sites"}};
  const auto api = collect_api_sessions(entries);
  ASSERT_EQ(api.size(), 1u);
  EXPECT_EQ(api[0]->session_id, "api-3");

  const auto rows = open_session_rows(entries);
  ASSERT_EQ(rows.size(), 3u);
  // The alias s1 stands in for ssh-1; con-2 has no alias, so its row falls back to the session id.
  EXPECT_EQ(rows[0], (OpenSessionSummary{"s1", "r1", "junos", "ssh", "2026-12-14T10:00:00Z"}));
  EXPECT_EQ(rows[1].session_id, "con-2");
  EXPECT_EQ(rows[1].vendor, "acme-os");
  EXPECT_EQ(rows[1].kind, "console");
  EXPECT_EQ(rows[2].vendor, "unknown");
  EXPECT_EQ(rows[2].kind, "api");
  EXPECT_TRUE(open_session_rows({}).empty());
}

TEST(SourceRows, PolicySectionSplitsTheVendors) {
  const std::vector<PolicyEntry> snapshot{{DeviceVendor(DeviceVendor::Kind::junos), "junos rules"},
                                          {DeviceVendor(DeviceVendor::Kind::cisco_ios), "ios rules"},
                                          {parse_device_vendor("acme-os"), "acme rules"}};
  // The ios policy has no open session and drops out. acme-os and other-os must compare by their
  // text, or the acme policy would also cover other-os.
  const std::vector<DeviceVendor> open{DeviceVendor(DeviceVendor::Kind::junos), DeviceVendor(DeviceVendor::Kind::linux),
                                       parse_device_vendor("acme-os"), parse_device_vendor("other-os")};
  const auto with_policy = policies_of_session_vendors(snapshot, open);
  ASSERT_EQ(with_policy.size(), 2u);
  EXPECT_EQ(with_policy[0]->view, "junos rules");
  EXPECT_EQ(with_policy[1]->view, "acme rules");
  const auto without = vendors_without_policy(open, snapshot);
  ASSERT_EQ(without.size(), 2u);
  EXPECT_EQ(without[0].text(), "linux");
  EXPECT_EQ(without[1].text(), "other-os");
  // The vector type is spelled out because a bare {} gives a template nothing to deduce the entry
  // type from.
  EXPECT_TRUE(policies_of_session_vendors(std::vector<PolicyEntry>{}, open).empty());
}

TEST(SourceRows, CaptureLabels) {
  // An empty file name still leaves the parentheses in the label.
  EXPECT_EQ(collect_capture_labels({{"c1", "uplink.pcapng"}, {"c2", ""}}),
            (std::vector<std::string>{"c1 (uplink.pcapng)", "c2 ()"}));
}

}  // namespace
}  // namespace velmora::agent
