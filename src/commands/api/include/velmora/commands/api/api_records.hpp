#pragma once

// The page's records of a stored REST API session: its form and its row.

#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include <nlohmann/json.hpp>

#include "velmora/core/error.hpp"
#include "velmora/inventory/inventory_file.hpp"
#include "velmora/inventory/json_codec.hpp"
#include "velmora/json/fields.hpp"
#include "velmora/json/value_reader.hpp"

namespace velmora::commands {

// The API session form of the page: the stored record's keys but the pin,
// which stays none. Past the four required keys the array form may end early.
struct ApiSessionInput : inventory::ApiSession {
  static constexpr json::RecordInfo record{.name = "ApiSessionInput"};
  static constexpr auto fields() {
    return std::apply(
        [](auto... f) { return std::tuple{(f.presence == json::Presence::optional ? f.as_defaulted() : f)...}; },
        json::inherited_fields<ApiSessionInput, inventory::ApiSession, 0, 12>());
  }
  static Result<ApiSessionInput> read_json(const nlohmann::json& v) { return json::read_value<ApiSessionInput>(v); }
};

// One row of the API session list: the session without its secret
// reference, whose backend alone is shown ("none" without one) before `auth`.
struct ApiSessionView : inventory::ApiSession {
  std::string backend;

  explicit ApiSessionView(inventory::ApiSession s)
      : inventory::ApiSession(std::move(s)), backend(secret ? secret->backend() : std::string_view("none")) {}

  static constexpr json::RecordInfo record{.name = "ApiSession"};
  static constexpr auto fields() {
    using S = inventory::ApiSession;
    return std::tuple_cat(json::inherited_fields<ApiSessionView, S, 0, 10>(),
                          std::tuple{json::required("backend", &ApiSessionView::backend)},
                          json::inherited_fields<ApiSessionView, S, 10, 11>(),
                          json::inherited_fields<ApiSessionView, S, 12, 13>());
  }
};

}  // namespace velmora::commands
