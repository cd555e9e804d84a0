/*
 * Builds the system prompt as an ordered list of parts: four fixed texts, then API endpoints,
 * command policies and open sessions with their captures. Session and capture names pass through
 * prompt_name, which removes control characters and line separators so that each one stays on its
 * line. The builders sort what they print, so the order in which sessions are listed does not
 * shuffle the text. vendor_policy_entries prepares the policy input from the engine, and
 * build_prompt_sections joins everything together.
 */
#include "velmora/chat/system_prompt.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "prompt_texts.hpp"
#include "velmora/core/utf8.hpp"

namespace velmora::chat {
namespace {

std::string vendor_name(const inventory::DeviceVendor& vendor) { return prompt_name(vendor.text()); }

// The N of an alias "s" + N (a single leading "+" allowed) that fits 32 bits;
// everything else sorts last.
std::uint32_t alias_number(const std::optional<std::string>& alias) {
  // The largest value doubles as the "no number" mark, so "s4294967295" ranks with unnumbered
  // entries and the caller falls back to comparing session ids.
  constexpr std::uint32_t last = std::numeric_limits<std::uint32_t>::max();
  if (!alias || alias->size() < 2 || (*alias)[0] != 's') return last;
  std::string_view digits = std::string_view(*alias).substr(1);
  // from_chars does not accept a plus sign, so it is removed first: "s+7" gives 7, while "s++7"
  // fails the digit test below.
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return last;
  }
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Digits alone do not guarantee a fit: "s4294967296" is one past the 32-bit range and is
  // reported as out of range here.
  if (ec != std::errc() || end != digits.data() + digits.size()) return last;
  return value;
}

std::string endpoints_section(const std::vector<agent::OpenSessionEntry>& sessions) {
  std::vector<const agent::OpenSessionEntry*> selected;
  for (const auto& s : sessions) {
    if (!s.api_endpoints.empty()) selected.push_back(&s);
  }
  // Without any endpoints the section is an empty string, leaving out the introduction as well.
  if (selected.empty()) return {};
  std::stable_sort(selected.begin(), selected.end(),
                   [](const auto* a, const auto* b) { return a->session_id < b->session_id; });
  std::string out =
      "## Available API endpoints\n"
      "\n"
      "A curated STARTING POINT from each open controller's collection \u2014 known-good paths you can propose "
      "as-is. **This is not an allowlist.** These vendors expose far more than is listed here (Meraki's Dashboard "
      "API alone has thousands of endpoints), so when the investigation needs something that is not below, propose "
      "it from your own knowledge of that vendor's API. You are not limited to this list.\n"
      "\n"
      "What actually constrains you: the call must be a GET, and it must stay on the controller's own host under "
      "its API base path \u2014 both enforced before anything is sent. A path you get wrong simply returns 404 or "
      "4xx, which is safe and informative, so prefer trying a plausible documented endpoint over giving up. A "
      "`{{var}}` in a path is a variable you must fill; discover its value from a listing GET first rather than "
      "guessing an id.\n"
      "\n";
  // One budget in bytes is shared by all sessions, so earlier ones in the sort order can use it up
  // for later ones. Only endpoint lines are charged to it; headings and the closing "more" lines
  // are not.
  std::size_t budget = k_endpoint_budget;
  for (const auto* s : selected) {
    out += "### " + prompt_name(s->device_id) + " (session_id: " + prompt_name(s->session_id) + ")\n";
    std::size_t written = 0;
    for (const auto& [label, path] : s->api_endpoints) {
      std::string line = "- " + prompt_name(label) + " \u2014 GET " + prompt_name(path) + "\n";
      // The first line that does not fit ends this session's list, even if a shorter one follows.
      // With 100 bytes left and lines of 60, 50 and 30 bytes, the first is written, 40 bytes
      // remain, and the note below reports 2 more. The next session still gets to try with those
      // 40.
      if (line.size() > budget) break;
      budget -= line.size();
      out += line;
      ++written;
    }
    if (written < s->api_endpoints.size()) {
      out += "- \u2026 " + std::to_string(s->api_endpoints.size() - written) +
             " more in the collection, plus the rest of this vendor's API \u2014 propose any documented GET you "
             "need\n";
    }
    out += "\n";
  }
  return out;
}

std::string policies_section(const std::vector<agent::OpenSessionEntry>& sessions,
                             const std::vector<VendorPolicyEntry>& policies) {
  std::string out =
      "## Policies\n"
      "\n"
      "Sections below cover the vendors of currently-open sessions only. Each vendor section either lists the "
      "regex patterns the gate enforces (gated vendors) or names an unrestricted carve-out (every command on those "
      "still passes through the per-command user-approval modal). For gated vendors, propose only commands you "
      "have high confidence will match an `allowed` pattern and not match any `blocked` pattern. Pipe stages "
      "(after `|`) are evaluated against the per-stage lists.\n";
  // Keeps one entry per vendor, so opening a second session of the same vendor leaves this section
  // unchanged.
  std::vector<inventory::DeviceVendor> vendors;
  for (const auto& s : sessions) {
    if (std::find(vendors.begin(), vendors.end(), s.vendor) == vendors.end()) vendors.push_back(s.vendor);
  }
  std::vector<const VendorPolicyEntry*> shown;
  for (const auto& p : policies) {
    // Policies of vendors without an open session are left out, which keeps the section limited to
    // what its introduction announces.
    if (std::find(vendors.begin(), vendors.end(), p.vendor) != vendors.end()) shown.push_back(&p);
  }
  std::stable_sort(shown.begin(), shown.end(),
                   [](const auto* a, const auto* b) { return a->vendor.text() < b->vendor.text(); });
  for (const auto* p : shown) {
    const std::string name = vendor_name(p->vendor);
    // A view with a warning is printed as unrestricted and skips the rest of the loop, so its
    // pattern lists and phrasebook do not appear.
    if (p->view.warning) {
      out += "\n### " + name + " (mode: unrestricted)\n";
      out +=
          "No allowlist exists for this vendor. Every command you propose still runs through the per-command "
          "user-approval modal \u2014 there is no policy gate carve-out that skips it. The \"always allow regex\" "
          "shortcut is structurally refused for this vendor; the user must review each command individually before "
          "it executes.\n";
      continue;
    }
    out += "\n### " + name + " (precedence: " + std::string(policy::precedence_name(p->view.precedence)) + ")\n";
    // The four lists are printed even when empty, as "(none)", so the model sees that a list has
    // no patterns rather than finding it absent.
    write_labeled_list(out, "allowed", p->view.allowed);
    write_labeled_list(out, "blocked", p->view.blocked);
    write_labeled_list(out, "pipe_allowed", p->view.pipe_allowed);
    write_labeled_list(out, "pipe_blocked", p->view.pipe_blocked);
    if (!p->view.phrasebook.empty()) {
      out +=
          "Known-good forms \u2014 this vendor's own syntax, safe to propose verbatim (adjust names/ids; prefer "
          "these over guessing another vendor's syntax):\n";
      // Only the first forms are shown, so the order within the phrasebook decides which ones
      // reach the prompt.
      const std::size_t n = std::min(p->view.phrasebook.size(), k_phrasebook_forms);
      for (std::size_t i = 0; i < n; ++i) out += "- `" + p->view.phrasebook[i] + "`\n";
    }
  }
  // Collects open vendors that have no entry in the policies at all. Without this pass they would
  // go unmentioned, and the model would not learn that its proposals there are denied.
  std::vector<inventory::DeviceVendor> missing;
  for (const auto& v : vendors) {
    const bool has_policy = std::any_of(policies.begin(), policies.end(),
                                        [&v](const VendorPolicyEntry& p) { return p.vendor == v; });
    if (!has_policy) missing.push_back(v);
  }
  std::stable_sort(missing.begin(), missing.end(), [](const auto& a, const auto& b) { return a.text() < b.text(); });
  for (const auto& v : missing) {
    out += "\n### " + vendor_name(v) + " (no policy registered)\n";
    out +=
        "No policy ships for this vendor: the gate default-denies every `propose_command` against its sessions. "
        "Investigate via `read_scrollback`; do not propose commands.\n";
  }
  return out;
}

std::string sessions_section(const std::vector<agent::OpenSessionEntry>& sessions,
                             const std::vector<AgentCaptureEntry>& captures) {
  std::string out =
      "## Open sessions\n"
      "\n"
      "`session_id` is a short stable alias (s1, s2, \u2026) \u2014 use it verbatim in tool calls. `device` is the "
      "connection name the user gave the device \u2014 users refer to sessions by it (\"check R1\" means the "
      "session whose device is R1). Resolve names to `session_id` for tool calls. `kind` is the transport: use "
      "`propose_command` on ssh/console sessions and `propose_api_call` on api sessions. `commands this chat` "
      "counts the commands that actually EXECUTED on each session in this chat \u2014 a session you have not run "
      "anything on yet says 0, so check it before declaring a device inspected. `scrollback` is how much output "
      "the session already holds \u2014 `empty` means there is nothing to read yet, so start with a command instead "
      "of read_scrollback.\n"
      "\n";
  if (sessions.empty()) {
    out += "(no open sessions)\n";
  } else {
    std::vector<const agent::OpenSessionEntry*> sorted;
    for (const auto& s : sessions) sorted.push_back(&s);
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) {
      // Compares aliases as numbers, so s2 comes before s10, which a text comparison would
      // reverse. Sessions without a usable alias go last, ordered by session id.
      const auto na = alias_number(a->listed_id);
      const auto nb = alias_number(b->listed_id);
      if (na != nb) return na < nb;
      return a->session_id < b->session_id;
    });
    for (const auto* s : sorted) {
      const std::string vendor = vendor_name(s->vendor);
      // Shows the alias when there is one, since that is what the model is told to copy into its
      // calls, and the real id otherwise.
      out += "- session_id: " + prompt_name(s->listed_id ? *s->listed_id : s->session_id) +
             ", device: " + prompt_name(s->device_id) + ", vendor: " + vendor +
             ", kind: " + std::string(agent::session_kind_text(s->kind)) + ", opened: " + prompt_name(s->opened_at);
      // An absent count is left out, while a count of 0 is printed, because the introduction above
      // tells the model to look for that 0.
      if (s->commands_this_chat) out += ", commands this chat: " + std::to_string(*s->commands_this_chat);
      if (s->scrollback_bytes) {
        const std::uint64_t bytes = *s->scrollback_bytes;
        if (bytes == 0) {
          out += ", scrollback: empty";
        } else {
          // Rounds up, so a small amount never reads as 0 KB: 1 byte and 1024 bytes both give 1,
          // and 1025 gives 2. Adding the remainder separately also avoids the overflow that adding
          // 1023 first could cause near the top of the range.
          out += ", scrollback: ~" + std::to_string(bytes / 1024 + (bytes % 1024 != 0 ? 1 : 0)) + " KB";
        }
      }
      // The vendor text here is made by the same vendor_name call as the heading in the policies
      // section, so the reference and the heading match.
      out += " (see Policies \u00a7" + vendor + ")\n";
    }
  }
  out += render_open_captures_section(captures);
  return out;
}

}  // namespace

// Removes characters that could break a line or are invisible controls, without putting a space in
// their place: "R1", a newline and "x" become "R1x". Other text, including non-ASCII letters, is
// kept. The byte tests below rely on the lossy decoding giving valid UTF-8, where 0xc2 and 0xe2
// occur only as lead bytes.
std::string prompt_name(std::string_view text) {
  std::string valid = core::decode_utf8_lossy(text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const auto c = static_cast<unsigned char>(valid[i]);
    if (c < 0x20 || c == 0x7f) continue;
    // C1 controls (U+0080..U+009F), NEL among them, and the line and
    // paragraph separators U+2028/U+2029.
    if (c == 0xc2 && i + 1 < valid.size()) {
      const auto n = static_cast<unsigned char>(valid[i + 1]);
      if (n >= 0x80 && n <= 0x9f) {
        // Steps over the second byte, and the loop's own increment completes the character. A
        // no-break space, c2 a0, lies outside the range and is kept.
        ++i;
        continue;
      }
    }
    if (c == 0xe2 && i + 2 < valid.size() && static_cast<unsigned char>(valid[i + 1]) == 0x80) {
      const auto n = static_cast<unsigned char>(valid[i + 2]);
      if (n == 0xa8 || n == 0xa9) {
        // U+2028 and U+2029 are e2 80 a8 and e2 80 a9, so two extra steps plus the loop's
        // increment skip all three bytes.
        i += 2;
        continue;
      }
    }
    out += valid[i];
  }
  return out;
}

// Writes the label at the current end of the text, so the caller must already be at the start of a
// line; the items are added exactly as given.
void write_labeled_list(std::string& out, std::string_view label, const std::vector<std::string>& items) {
  out += label;
  if (items.empty()) {
    out += ": (none)\n";
    return;
  }
  out += ":\n";
  for (const auto& item : items) {
    out += "  - ";
    out += item;
    out += "\n";
  }
}

std::string render_open_captures_section(const std::vector<AgentCaptureEntry>& captures) {
  if (captures.empty()) return {};
  // Opens with a blank line because the text is appended directly after the session list. With no
  // captures the result is empty, and the prompt then ends with the sessions.
  std::string out =
      "\n"
      "## Open packet captures\n"
      "\n"
      "Use `query_capture` to inspect these. Start with `{\"kind\": \"overview\"}` \u2014 it is a precomputed digest "
      "whose cost does not grow with the size of the capture.\n"
      "\n";
  for (const auto& c : captures) {
    out += "- capture_id: " + prompt_name(c.capture_id) + ", name: " + prompt_name(c.name) + ", " +
           std::to_string(c.packets) + " packets, " + prompt_name(c.duration) + (c.live ? ", still recording" : "") +
           "\n";
  }
  return out;
}

std::vector<llm::SystemPart> build_prompt_sections(const std::vector<agent::OpenSessionEntry>& sessions,
                                                   const std::vector<VendorPolicyEntry>& policies,
                                                   const std::vector<AgentCaptureEntry>& captures) {
  // The list has seven parts in each case; without endpoints the fifth one is an empty string
  // rather than missing. The order matters to the wording, as the tools text places the open
  // captures at the end of the prompt.
  return {
      {std::string(prompt_texts::tools), true},
      {std::string(prompt_texts::mandate), false},
      {std::string(prompt_texts::acceptable_use), false},
      {std::string(prompt_texts::injection_guard), true},
      {endpoints_section(sessions), false},
      {policies_section(sessions, policies), true},
      {sessions_section(sessions, captures), false},
  };
}

std::vector<VendorPolicyEntry> vendor_policy_entries(const policy::PolicyEngine& engine) {
  std::vector<VendorPolicyEntry> out;
  // The collected views are a temporary that lives until the loop ends, so their contents can be
  // moved into the result.
  for (auto& [vendor, view] : policy::collect_vendor_policy_views(engine, policy::policy_engine_snapshot(engine))) {
    out.push_back({std::move(vendor), std::move(view)});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.vendor.text() < b.vendor.text(); });
  return out;
}

}  // namespace velmora::chat
