#pragma once

// The cloud service's account reply ("/me") and token refresh reply
// ("/auth/refresh"), read strictly: one JSON value, every named key at most
// once, no null for any key; unknown keys are skipped. The account reply is
// written back unchanged in shape as the result of `cloud_me`.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "velmora/core/error.hpp"
#include "velmora/core/secret_string.hpp"
#include "velmora/json/fields.hpp"

namespace velmora::cloud_client {

struct Usage {
  std::int64_t period_start = 0;
  std::int64_t total_input_tokens = 0;
  std::int64_t total_output_tokens = 0;

  static constexpr json::RecordInfo record{.name = "Usage"};
  static constexpr auto fields() {
    return std::tuple{json::required("period_start", &Usage::period_start),
                      json::required("total_input_tokens", &Usage::total_input_tokens),
                      json::required("total_output_tokens", &Usage::total_output_tokens)};
  }
  friend bool operator==(const Usage&, const Usage&) = default;
};

struct Notice {
  std::string id;
  std::string type;
  std::string severity;
  std::string title;
  std::string body;
  std::int64_t created_at = 0;

  static constexpr json::RecordInfo record{.name = "Notice"};
  static constexpr auto fields() {
    return std::tuple{json::required("id", &Notice::id),
                      json::required("type", &Notice::type),
                      json::required("severity", &Notice::severity),
                      json::required("title", &Notice::title),
                      json::required("body", &Notice::body),
                      json::required("created_at", &Notice::created_at)};
  }
  friend bool operator==(const Notice&, const Notice&) = default;
};

struct OrgInfo {
  std::string org_id;
  std::string name;
  std::string role = "owner";

  static constexpr json::RecordInfo record{.name = "OrgInfo"};
  static constexpr auto fields() {
    return std::tuple{json::required("org_id", &OrgInfo::org_id), json::required("name", &OrgInfo::name),
                      json::defaulted("role", &OrgInfo::role)};
  }
  friend bool operator==(const OrgInfo&, const OrgInfo&) = default;
};

struct MeResponse {
  std::string user_id;
  std::string org_id;
  Usage usage;
  std::vector<Notice> notices;
  OrgInfo org{"", "", ""};  // a reply without `org`: every text empty, the role too
  bool requires_terms_acceptance = false;
  std::string terms_version;
  std::string terms_url;
  std::string privacy_url;

  static constexpr json::RecordInfo record{.name = "MeResponse"};
  static constexpr auto fields() {
    return std::tuple{json::required("user_id", &MeResponse::user_id),
                      json::required("org_id", &MeResponse::org_id),
                      json::required("usage", &MeResponse::usage),
                      json::defaulted("notices", &MeResponse::notices),
                      json::defaulted("org", &MeResponse::org),
                      json::defaulted("requires_terms_acceptance", &MeResponse::requires_terms_acceptance),
                      json::defaulted("terms_version", &MeResponse::terms_version),
                      json::defaulted("terms_url", &MeResponse::terms_url),
                      json::defaulted("privacy_url", &MeResponse::privacy_url)};
  }
  friend bool operator==(const MeResponse&, const MeResponse&) = default;
};

struct RefreshResponse {
  core::SecretString access_token;
  core::SecretString refresh_token;
};

// The reader's text on failure.
Result<MeResponse> read_me_response(std::string_view body);
Result<RefreshResponse> read_refresh_response(std::string_view body);
// The account view: compact JSON in the table's key order.
std::string write_account_view(const MeResponse& me);

}  // namespace velmora::cloud_client
