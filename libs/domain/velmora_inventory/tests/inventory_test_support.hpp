#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "velmora/inventory/toml_entries.hpp"

namespace velmora::inventory::testing {

inline constexpr const char* k_device_keys =
    "expected one of `id`, `host`, `port`, `vendor`, `group`, `color`, `tags`, `auth`, `syntax_highlighting`, "
    "`quick_copy_paste`, `font_family`, `font_size`, `bold_color`, `allow_weak_crypto`, `netbox_id`, "
    "`jump_via`, `forward_agent`";
inline constexpr const char* k_api_session_keys =
    "expected one of `id`, `name`, `vendor`, `kind`, `host`, `console_id`, `base_url`, `group`, `color`, "
    "`tags`, `auth`, `secret`, `pinned_cert_sha256`";
inline constexpr const char* k_file_keys = "expected one of `device`, `auth`, `groups`, `api_session`";

// A device of the "lab" profile; `change` adjusts it.
inline Device make_device(std::string id, const std::function<void(Device&)>& change = {}) {
  Device d;
  d.id = std::move(id);
  d.host = "192.0.2.1";
  d.vendor = parse_device_vendor("arista_eos");
  d.auth = "lab";
  if (change) change(d);
  return d;
}

// Reads an inventory text through the store's entry and the application's;
// both stand on one reader, so they must give the same records or the same
// fault (the application's with the text attached).
inline TomlResult<InventoryFile> read_inventory(std::string_view text) {
  auto store = parse_inventory_file(text);
  auto app = parse_inventory_toml_app(text);
  EXPECT_EQ(store.has_value(), app.has_value());
  if (store && app) {
    EXPECT_EQ(*store, *app);
  } else if (!store && !app) {
    EXPECT_EQ(store.error().message, app.error().message);
    EXPECT_EQ(store.error().range, app.error().range);
    EXPECT_EQ(store.error().keys, app.error().keys);
    EXPECT_FALSE(store.error().text.has_value());
    EXPECT_EQ(app.error().text, std::string(text));
  }
  return store;
}

}  // namespace velmora::inventory::testing
