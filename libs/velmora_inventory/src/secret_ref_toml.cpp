/*
 * Converts secret references and authentication schemes between TOML and their C++ unions.
 * Decoding checks the tag while its source position is still known, copies the value into JSON
 * content, and gives that to the reader shared with the JSON codec. Encoding goes straight from
 * the active variant to an inline table, tag first.
 */
#include "velmora/inventory/secret_ref_toml.hpp"

#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "tagged_readers.hpp"

namespace velmora::inventory {

namespace {

using Json = nlohmann::json;

// One value of a union's content as the tagged reader sees it. The content
// holds numbers only in the 64-bit ranges: a wider integer is refused here,
// wherever it stands, even under a key the variant ignores.
TomlResult<Json> to_content(const toml::Value& v) {
  switch (v.kind()) {
    case toml::Kind::string:
      return Json(v.as_string());
    case toml::Kind::integer: {
      auto n = v.to_integer();
      if (!n) return toml_fail(n.error().message, v.range());
      // The signed form is tried first. 9223372036854775807 fits it, 9223372036854775808 fits only
      // the unsigned one, and 18446744073709551616 fits neither and is refused.
      if (auto i = n->to_i64()) return Json(*i);
      if (auto u = n->to_u64()) return Json(*u);
      return toml_invalid_type(v, json::expect::any_value);
    }
    case toml::Kind::floating: {
      auto x = v.to_float();
      if (!x) return toml_fail(x.error().message, v.range());
      return Json(*x);
    }
    case toml::Kind::boolean:
      return Json(v.as_bool());
    case toml::Kind::datetime: {
      Json out = Json::object();
      // JSON has no datetime, so it becomes an object with one marker key holding the literal
      // text. A field that wants a string therefore sees a map and not a string.
      out[std::string(k_datetime_marker)] = v.literal();
      return out;
    }
    case toml::Kind::array: {
      Json out = Json::array();
      for (const toml::Value& item : v.items()) {
        auto c = to_content(item);
        // The first failing item ends the whole conversion, and its error keeps the position of
        // that inner value.
        if (!c) return c;
        out.push_back(std::move(*c));
      }
      return out;
    }
    case toml::Kind::table: {
      Json out = Json::object();
      for (const toml::TableEntry& e : v.entries()) {
        auto c = to_content(e.value);
        if (!c) return c;
        out[e.key] = std::move(*c);
      }
      return out;
    }
  }
  // Reached only if the kind is none of the cases above.
  return Json();
}

// What the shared decoding needs to know about one union: its name for messages, the key of its
// tag, the number of variants and the lookup that validates a tag.
struct Union {
  std::string_view name;  // "SecretRef"
  std::string_view tag_key;
  std::size_t variants;
  Result<std::size_t> (*identify)(std::string_view);
};

// The tag, positioned at its own value. An integer in the upper half of the
// unsigned 64-bit range is taken as a variant index, which never fits.
TomlResult<std::string> read_tag(const toml::Value& tag, const Union& u) {
  // Number errors are reported before any complaint about the type.
  if (auto c = check_number(tag); !c) return std::unexpected(std::move(c.error()));
  if (tag.is_string()) {
    // The index is dropped, because the lookup serves only to report an unknown tag at the tag's
    // own place. The tagged reader receives the text and resolves it again.
    if (auto i = u.identify(tag.as_string()); !i) return toml_fail(i.error().message, tag.range());
    return tag.as_string();
  }
  if (tag.is_integer()) {
    const auto n = tag.to_integer();
    // So 9223372036854775808 as a tag is an invalid value with the variant count in its message,
    // while 3 falls through to the invalid type error below.
    if (n && n->width() == toml::IntegerWidth::u64) {
      return toml_fail(json::invalid_value(json::found_integer(*n->to_u64()), json::expect_variant_index(u.variants)),
                       tag.range());
    }
  }
  return toml_invalid_type(tag, json::expect::variant_identifier);
}

// Accepts a union as a table with a tag key or as an array whose first item is the tag. Both are
// rebuilt as JSON in source order, so when several entries are bad, the first one decides the
// error.
template <class R>
TomlResult<R> read_union(const toml::Value& v, const Union& u, const json::TaggedReader<R>& reader) {
  if (auto c = check_number(v); !c) return std::unexpected(std::move(c.error()));
  Json content;
  if (v.is_table()) {
    content = Json::object();
    for (const toml::TableEntry& e : v.entries()) {
      // Only this key gets the strict tag check. A table without it passes the loop, and the
      // missing tag is left for the tagged reader to refuse.
      if (e.key == u.tag_key) {
        auto tag = read_tag(e.value, u);
        if (!tag) return std::unexpected(std::move(tag.error()));
        content[e.key] = std::move(*tag);
      } else {
        auto c = to_content(e.value);
        if (!c) return std::unexpected(std::move(c.error()));
        content[e.key] = std::move(*c);
      }
    }
  } else if (v.is_array()) {
    content = Json::array();
    const auto items = v.items();
    for (std::size_t i = 0; i < items.size(); ++i) {
      // The array form is positional: ["env", "PW"] has its tag checked here, and "PW" is
      // converted as plain content. An empty array skips the loop and goes to the reader as it is.
      if (i == 0) {
        auto tag = read_tag(items[0], u);
        if (!tag) return std::unexpected(std::move(tag.error()));
        content.push_back(std::move(*tag));
      } else {
        auto c = to_content(items[i]);
        if (!c) return std::unexpected(std::move(c.error()));
        content.push_back(std::move(*c));
      }
    }
  } else if (v.is_datetime()) {
    // A datetime is passed on as its one-key marker object, so the tagged reader judges it as a
    // map instead of the type error below.
    auto c = to_content(v);
    if (!c) return std::unexpected(std::move(c.error()));
    content = std::move(*c);
  } else {
    return toml_invalid_type(v, json::expect_tagged_enum(u.name));
  }
  // The content keeps no positions: what the variant refuses is placed at the
  // whole union.
  auto out = reader.read(content);
  // Only the message is kept, and the range of the whole union is attached to it.
  if (!out) return toml_fail(std::move(out.error().message), v.range());
  return std::move(*out);
}

// The variant count is taken from the tag table, so messages that mention it follow when a tag is
// added.
const Union k_secret_ref{"SecretRef", "backend", k_secret_ref_backends.size(), &identify_secret_ref_variant};
const Union k_auth_scheme{"AuthScheme", "scheme", k_auth_schemes.size(), &identify_auth_scheme_variant};

using Entries = std::vector<std::pair<std::string, toml::NewValue>>;

}  // namespace

TomlResult<SecretRef> decode_secret_ref_toml(const toml::Value& v) {
  return read_union(v, k_secret_ref, detail::secret_ref_reader());
}

TomlResult<AuthScheme> decode_auth_scheme_toml(const toml::Value& v) {
  return read_union(v, k_auth_scheme, detail::auth_scheme_reader());
}

toml::NewValue encode_secret_ref_toml(const SecretRef& ref) {
  using toml::NewValue;
  // Entries are collected in a vector to fix their order, with the tag in front.
  Entries entries;
  entries.emplace_back("backend", NewValue::string(ref.backend()));
  std::visit(
      [&](const auto& alt) {
        using T = std::decay_t<decltype(alt)>;
        // A variant that matches no branch, such as Prompt, writes only its backend. A new variant
        // with fields compiles without a branch but would lose those fields.
        if constexpr (std::is_same_v<T, secret_ref::Keyring>) {
          entries.emplace_back("key", NewValue::string(alt.key));
        } else if constexpr (std::is_same_v<T, secret_ref::SshAgent>) {
          // An absent fingerprint leaves the key out, since TOML has no null to write.
          if (alt.public_key_fingerprint) {
            entries.emplace_back("public_key_fingerprint", NewValue::string(*alt.public_key_fingerprint));
          }
        } else if constexpr (std::is_same_v<T, secret_ref::Op>) {
          entries.emplace_back("reference", NewValue::string(alt.reference));
        } else if constexpr (std::is_same_v<T, secret_ref::Env>) {
          entries.emplace_back("var", NewValue::string(alt.var));
        } else if constexpr (std::is_same_v<T, secret_ref::SshKey>) {
          entries.emplace_back("path", NewValue::string(alt.path));
          // The nested reference is encoded by this same function, giving an inline table within
          // the inline table.
          if (alt.passphrase) entries.emplace_back("passphrase", encode_secret_ref_toml(*alt.passphrase));
        } else if constexpr (std::is_same_v<T, secret_ref::EncryptedFile>) {
          entries.emplace_back("path", NewValue::string(alt.path));
        }
      },
      ref.value);
  return NewValue::inline_table(entries);
}

// Mirrors the JSON encoder for schemes: same keys, same order, and an empty prefix left out. Basic
// with username "ops" gives the entries scheme = "basic" and username = "ops". A change to one
// encoder belongs in the other too.
toml::NewValue encode_auth_scheme_toml(const AuthScheme& scheme) {
  using toml::NewValue;
  Entries entries;
  entries.emplace_back("scheme", NewValue::string(scheme.scheme()));
  if (const auto* key = std::get_if<auth_scheme::ApiKey>(&scheme.value)) {
    entries.emplace_back("header", NewValue::string(key->header));
    if (!key->value_prefix.empty()) entries.emplace_back("value_prefix", NewValue::string(key->value_prefix));
  } else if (const auto* basic = std::get_if<auth_scheme::Basic>(&scheme.value)) {
    entries.emplace_back("username", NewValue::string(basic->username));
  } else if (const auto* login = std::get_if<auth_scheme::LoginCredentials>(&scheme.value)) {
    entries.emplace_back("username", NewValue::string(login->username));
  }
  return NewValue::inline_table(entries);
}

}  // namespace velmora::inventory
