#pragma once

// In-test implementations of the agent's sources.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "velmora/agent/sources.hpp"

namespace velmora::agent::test {

inline OpenSessionEntry session(std::string id, std::string device, std::string vendor,
                                std::optional<std::string> alias = std::nullopt, SessionKind kind = SessionKind::ssh) {
  OpenSessionEntry e;
  e.session_id = std::move(id);
  e.device_id = std::move(device);
  e.vendor = inventory::parse_device_vendor(vendor);
  e.kind = kind;
  // A fixed time lets tests compare whole rows exactly.
  e.opened_at = "2026-12-14T10:00:00Z";
  e.listed_id = std::move(alias);
  return e;
}

// Sessions with fixed scrollback, found by id or by alias.
class FakeSessions final : public ScrollbackSource {
 public:
  void add(OpenSessionEntry entry, ScrollbackRead scrollback) {
    std::lock_guard lock(mu_);
    // The ring must be stored first: the next line moves entry away, and its session_id is the key
    // here.
    rings_[entry.session_id] = std::move(scrollback);
    entries_.push_back(std::move(entry));
  }
  void close_all() {
    std::lock_guard lock(mu_);
    entries_.clear();
    rings_.clear();
  }
  std::optional<ScrollbackRead> read(std::string_view id) const override {
    std::lock_guard lock(mu_);
    for (const auto& e : entries_) {
      // The first entry in insertion order wins. The ring is looked up by the real id even when
      // the alias matched, and at() finds it because add stores both together.
      if (e.session_id == id || (e.listed_id && *e.listed_id == id)) return rings_.at(e.session_id);
    }
    return std::nullopt;
  }
  std::vector<OpenSessionEntry> list() const override {
    std::lock_guard lock(mu_);
    return entries_;
  }

 private:
  // Mutable so that the const read and list can lock it.
  mutable std::mutex mu_;
  std::vector<OpenSessionEntry> entries_;
  std::map<std::string, ScrollbackRead> rings_;
};

// Answers every query with a fixed text, or refuses with a fixed error.
class FakeCaptures final : public CaptureSource {
 public:
  std::optional<std::string> refuse;
  CaptureAnswer answer;
  mutable std::vector<std::pair<std::optional<std::string>, CaptureQueryWire>> asked;

  std::vector<OpenCaptureEntry> list() const override { return {{"c1", "uplink.pcapng"}}; }
  std::expected<CaptureAnswer, std::string> query(const std::optional<std::string>& id,
                                                  const CaptureQueryWire& q) const override {
    // Recorded before the refusal check, so refused queries are in asked as well.
    asked.emplace_back(id, q);
    if (refuse) return std::unexpected(*refuse);
    return answer;
  }
};

}  // namespace velmora::agent::test
