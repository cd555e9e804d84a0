/*
 * Turns the YAML text of a policy into a PolicyFile in two passes, and cleans phrasebook entries.
 * Composer first pulls libyaml events one at a time and builds a node graph within fixed budgets,
 * resolving aliases and merge keys on the way. The shape functions then walk that graph and fill
 * the record, rejecting unknown fields and wrong kinds. Each pass reports trouble by throwing its
 * own error type, which is caught at the pass's edge and becomes a failed result.
 */
#include "velmora/policy/policy_file.hpp"

#include <yaml.h>

#include <algorithm>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "text.hpp"
#include "velmora/core/white_space.hpp"

namespace velmora::policy {

std::string_view precedence_name(Precedence p) noexcept {
  return p == Precedence::block_wins ? "BlockWins" : "AllowWins";
}

namespace {

// The reader's budget. A policy file is a few kilobytes; these leave room
// for generous files while bounding what a hostile one can cost.
constexpr std::size_t k_max_depth = 128;
constexpr std::size_t k_max_events = 200'000;
constexpr std::size_t k_max_nodes = 100'000;
constexpr std::size_t k_max_anchors = 1'000;
constexpr std::size_t k_max_aliases = 10'000;
// 4 MiB, summed over all scalars of the text, keys included, rather than a limit for each one.
constexpr std::size_t k_max_scalar_bytes = 4u << 20;
// Merging adds entries without new events or nodes, so the other limits would not stop mappings
// that merge one another from multiplying them.
constexpr std::size_t k_max_merged_entries = 100'000;

struct Mark {
  std::size_t line = 0;
  std::size_t column = 0;
};

// libyaml counts lines and columns from 0, while messages count from 1.
Mark to_mark(const yaml_mark_t& m) { return {m.line + 1, m.column + 1}; }

std::string at(Mark m) { return fmt::format(" at line {} column {}", m.line, m.column); }

// One struct serves all three kinds: value, null and merge_key belong to scalars, items to
// sequences, entries to mappings. The pointers own nothing, and through aliases one node can have
// several parents, so a node is not changed once its parent holds it.
struct Node {
  enum class Kind { scalar, sequence, mapping };
  Kind kind = Kind::scalar;
  Mark mark;
  std::string value;
  bool null = false;
  bool merge_key = false;
  std::vector<const Node*> items;
  std::vector<std::pair<const Node*, const Node*>> entries;
};

struct YamlError {
  std::string message;
};

// Owns one libyaml event, reused for the whole parse. reset() frees the previous event, which ends
// the life of any view into its text. live_ is set only after a successful parse, so an event the
// parser did not fill is not deleted.
class Event {
 public:
  Event() = default;
  ~Event() {
    if (live_) yaml_event_delete(&event_);
  }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  yaml_event_t* reset() {
    if (live_) yaml_event_delete(&event_);
    live_ = false;
    return &event_;
  }
  void set_live() { live_ = true; }
  const yaml_event_t& get() const { return event_; }

 private:
  yaml_event_t event_{};
  bool live_ = false;
};

// The length comes from the event rather than a terminator, so a NUL written as an escape does not
// cut the text short.
std::string_view scalar_text(const yaml_event_t& e) {
  return {reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length};
}

// The view points into the event and must be copied before the next event is read if it is still
// needed then.
std::string_view anchor_of(const yaml_event_t& e) {
  const yaml_char_t* a = nullptr;
  if (e.type == YAML_SCALAR_EVENT) a = e.data.scalar.anchor;
  if (e.type == YAML_SEQUENCE_START_EVENT) a = e.data.sequence_start.anchor;
  if (e.type == YAML_MAPPING_START_EVENT) a = e.data.mapping_start.anchor;
  return a ? std::string_view(reinterpret_cast<const char*>(a)) : std::string_view();
}

// A tag decides alone: !!null makes any text null, and another tag such as !!str makes even ~ a
// string. Without a tag only plain style counts, so ~ is null and "~" in quotes is not. A key with
// nothing after its colon arrives as an empty plain scalar and is null too.
bool is_null_scalar(const yaml_event_t& e) {
  const auto* tag = e.data.scalar.tag;
  if (tag) return std::string_view(reinterpret_cast<const char*>(tag)) == YAML_NULL_TAG;
  if (e.data.scalar.style != YAML_PLAIN_SCALAR_STYLE) return false;
  auto v = scalar_text(e);
  return v.empty() || v == "~" || v == "null" || v == "Null" || v == "NULL";
}

// Builds the node graph of the one document from libyaml's events. Aliases
// point at the anchored node (nothing is copied); merge keys are resolved
// into each mapping's entries.
class Composer {
 public:
  explicit Composer(std::string_view text) {
    // The parser keeps a pointer to the input and does not copy it, so the text must outlive the
    // composing.
    yaml_parser_initialize(&parser_);
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }
  ~Composer() { yaml_parser_delete(&parser_); }
  Composer(const Composer&) = delete;
  Composer& operator=(const Composer&) = delete;

  std::expected<const Node*, YamlError> compose() {
    try {
      expect_next(YAML_STREAM_START_EVENT);
      next();
      // Text that is empty or holds only comments has no document, and the stream ends right here.
      if (event_.get().type == YAML_STREAM_END_EVENT) throw YamlError{"EOF while parsing a value"};
      // Document start.
      next();
      const Node* root = node();
      // node() leaves the root's last event current. The first step therefore reaches the document
      // end, and the second either the stream end or the start of another document.
      next();  // document end
      next();
      if (event_.get().type == YAML_DOCUMENT_START_EVENT) {
        throw YamlError{"deserializing from YAML containing more than one document is not supported"};
      }
      return root;
    } catch (YamlError& e) {
      return std::unexpected(std::move(e));
    }
  }

 private:
  // Every event passes through here, which makes this the one place to count them. The call frees
  // the event before it, so references from get() show the new event afterwards.
  void next() {
    if (++events_ > k_max_events) budget(fmt::format("more than {} parse events", k_max_events));
    if (!yaml_parser_parse(&parser_, event_.reset())) throw YamlError{syntax_message()};
    event_.set_live();
  }

  void expect_next(yaml_event_type_t type) {
    next();
    if (event_.get().type != type) throw YamlError{"unexpected YAML event"};
  }

  [[noreturn]] void budget(const std::string& what) { throw YamlError{"YAML budget exceeded: " + what}; }

  std::string syntax_message() const {
    std::string m = parser_.problem ? parser_.problem : "malformed YAML";
    // A reader error concerns the raw bytes, before lines and columns exist, so it is placed by
    // byte offset.
    if (parser_.error == YAML_READER_ERROR) return m + fmt::format(" at byte {}", parser_.problem_offset);
    m = path_prefix() + m + at(to_mark(parser_.problem_mark));
    if (parser_.context) m += fmt::format(", {}{}", parser_.context, at(to_mark(parser_.context_mark)));
    return m;
  }

  std::string path_prefix() const {
    if (path_.empty()) return {};
    std::string p;
    for (const auto& part : path_) {
      if (!p.empty() && part.front() != '[') p += '.';
      p += part;
    }
    return p + ": ";
  }

  Node* new_node(Node::Kind kind, Mark mark) {
    if (nodes_.size() >= k_max_nodes) budget(fmt::format("more than {} nodes", k_max_nodes));
    auto& n = nodes_.emplace_back();
    n.kind = kind;
    n.mark = mark;
    return &n;
  }

  // A name used again replaces the earlier node for later aliases, while aliases already resolved
  // keep the old one. Each use counts toward the limit.
  void remember_anchor(std::string_view anchor, const Node* n) {
    if (anchor.empty()) return;
    if (++anchor_count_ > k_max_anchors) budget(fmt::format("more than {} anchors", k_max_anchors));
    anchors_[std::string(anchor)] = n;
  }

  // The node whose first event is the current one; leaves its last event current.
  const Node* node() {
    const auto& e = event_.get();
    const Mark mark = to_mark(e.start_mark);
    switch (e.type) {
      case YAML_ALIAS_EVENT: {
        if (++alias_count_ > k_max_aliases) budget(fmt::format("more than {} aliases", k_max_aliases));
        std::string name(reinterpret_cast<const char*>(e.data.alias.anchor));
        auto it = anchors_.find(name);
        if (it == anchors_.end()) throw YamlError{path_prefix() + "unknown anchor `" + name + "`" + at(mark)};
        // The alias yields the anchored node itself, so repeating a large collection creates no
        // new nodes.
        return it->second;
      }
      case YAML_SCALAR_EVENT: {
        scalar_bytes_ += e.data.scalar.length;
        if (scalar_bytes_ > k_max_scalar_bytes)
          budget(fmt::format("scalars longer than {} bytes in all", k_max_scalar_bytes));
        Node* n = new_node(Node::Kind::scalar, mark);
        n->value = scalar_text(e);
        n->null = is_null_scalar(e);
        // Only a plain, untagged << merges; in quotes it is an ordinary key.
        n->merge_key = !e.data.scalar.tag && e.data.scalar.style == YAML_PLAIN_SCALAR_STYLE && n->value == "<<";
        remember_anchor(anchor_of(e), n);
        return n;
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        // Counts the collections now open, which also bounds the recursion of node(): 128 nested
        // levels pass and the next one fails.
        if (++depth_ > k_max_depth) throw YamlError{"recursion limit exceeded" + at(mark)};
        // The anchor and the kind are saved now because reading the children overwrites the event
        // behind `e`.
        std::string anchor(anchor_of(e));
        const bool mapping = e.type == YAML_MAPPING_START_EVENT;
        Node* n = new_node(mapping ? Node::Kind::mapping : Node::Kind::sequence, mark);
        if (mapping) {
          fill_mapping(*n);
        } else {
          for (std::size_t i = 0;; ++i) {
            next();
            if (event_.get().type == YAML_SEQUENCE_END_EVENT) break;
            // The index joins the path before the item is read, so an error inside it can be
            // located, as in allowed[2].
            path_.push_back(fmt::format("[{}]", i));
            n->items.push_back(node());
            path_.pop_back();
          }
        }
        --depth_;
        // The name is registered only once the collection is complete. In &a [*a] the inner alias
        // thus finds no such anchor, and the graph cannot contain a cycle.
        remember_anchor(anchor, n);
        return n;
      }
      default: throw YamlError{"unexpected YAML event" + at(mark)};
    }
  }

  void fill_mapping(Node& n) {
    std::unordered_map<std::string, Mark> first_seen;
    std::vector<const Node*> merges;
    for (;;) {
      next();
      if (event_.get().type == YAML_MAPPING_END_EVENT) break;
      const Node* key = node();
      // Scalar keys are compared by text, so a and "a" collide. The merge key is entered with a
      // leading NUL, which lets it stand beside a quoted "<<", while two plain << in one mapping
      // are still duplicates. Keys that are collections are not compared.
      if (key->kind == Node::Kind::scalar) {
        // The merge key is not the text "<<" written in quotes.
        auto [it, fresh] = first_seen.emplace(key->merge_key ? std::string("\0<<", 3) : key->value, key->mark);
        if (!fresh) {
          throw YamlError{path_prefix() +
                          fmt::format("duplicate entry with key \"{}\" (first defined{})", key->value, at(it->second)) +
                          at(key->mark)};
        }
      }
      path_.push_back(key->kind == Node::Kind::scalar ? key->value : std::string("?"));
      next();
      const Node* value = node();
      path_.pop_back();
      // Sources are set aside until all explicit keys are known, so the place of << within the
      // mapping makes no difference.
      if (key->merge_key) {
        collect_merge_sources(value, merges);
      } else {
        n.entries.emplace_back(key, value);
      }
    }
    // Explicit keys win over merged ones; an earlier merge source over a later one.
    for (const Node* source : merges) {
      // A source is a finished mapping whose own merges are already in its entries, so one level
      // of copying is enough.
      for (const auto& entry : source->entries) {
        const Node* key = entry.first;
        // first_seen holds the explicit keys and grows with each merged one. With sources {a: 1,
        // b: 2} and {b: 3, c: 4} and an explicit a: 9, the result is a: 9, b: 2, c: 4.
        if (key->kind == Node::Kind::scalar && !first_seen.emplace(key->value, key->mark).second) continue;
        if (++merged_entries_ > k_max_merged_entries) {
          budget(fmt::format("more than {} merged entries", k_max_merged_entries));
        }
        n.entries.push_back(entry);
      }
    }
  }

  void collect_merge_sources(const Node* value, std::vector<const Node*>& out) {
    if (value->kind == Node::Kind::mapping) {
      out.push_back(value);
      return;
    }
    // An empty list passes this test and merges nothing; a null value is refused.
    const bool all_mappings = value->kind == Node::Kind::sequence &&
                              std::ranges::all_of(value->items,
                                                  [](const Node* i) { return i->kind == Node::Kind::mapping; });
    if (!all_mappings)
      throw YamlError{path_prefix() + "expected a mapping or a list of mappings for merging" + at(value->mark)};
    out.insert(out.end(), value->items.begin(), value->items.end());
  }

  yaml_parser_t parser_{};
  Event event_;
  // A deque keeps its elements in place as it grows at the end, so the pointers handed out by
  // new_node stay valid.
  std::deque<Node> nodes_;
  std::unordered_map<std::string, const Node*> anchors_;
  std::vector<std::string> path_;
  std::size_t events_ = 0;
  std::size_t depth_ = 0;
  std::size_t anchor_count_ = 0;
  std::size_t alias_count_ = 0;
  std::size_t scalar_bytes_ = 0;
  std::size_t merged_entries_ = 0;
};

// Shape of the document into the record; texts carry no position.
struct ShapeError {
  std::string message;
};

std::string found(const Node* n) {
  if (n->kind == Node::Kind::mapping) return "map";
  if (n->kind == Node::Kind::sequence) return "sequence";
  if (n->null) return "null";
  // Never the text itself: a policy file may hold a secret pasted in the
  // wrong place.
  return "string";
}

[[noreturn]] void invalid_type(const Node* n, std::string_view expected) {
  throw ShapeError{fmt::format("invalid type: {}, expected {}", found(n), expected)};
}

// Any scalar passes as it was written: 42 gives "42", and a null gives its own spelling.
std::string text_of(const Node* n) {
  if (n->kind != Node::Kind::scalar) invalid_type(n, "a string");
  return n->value;
}

std::vector<std::string> list_of(const Node* n) {
  std::vector<std::string> out;
  // A key left without a value reads as an empty list.
  if (n->kind == Node::Kind::scalar && n->null) return out;
  if (n->kind != Node::Kind::sequence) invalid_type(n, "a sequence");
  out.reserve(n->items.size());
  for (const Node* item : n->items) out.push_back(text_of(item));
  return out;
}

// A scalar key of a record: any other kind is of the wrong type.
const std::string& field_name(const Node* key) {
  if (key->kind != Node::Kind::scalar) invalid_type(key, "a string");
  return key->value;
}

Canonicalization canonicalization_of(const Node* n) {
  Canonicalization c;
  if (n->kind == Node::Kind::scalar && n->null) return c;
  if (n->kind != Node::Kind::mapping) invalid_type(n, "struct Canonicalization");
  for (const auto& [key, value] : n->entries) {
    const auto& name = field_name(key);
    if (name != "aliases") throw ShapeError{fmt::format("unknown field `{}`, expected `aliases`", name)};
    if (value->kind == Node::Kind::scalar && value->null) continue;
    if (value->kind != Node::Kind::mapping) invalid_type(value, "a map");
    for (const auto& [alias, replacement] : value->entries) c.aliases[text_of(alias)] = text_of(replacement);
  }
  return c;
}

PolicyFile policy_of(const Node* root) {
  PolicyFile f;
  // A document holding only null gives the default record, unlike text without a document, which
  // already failed in compose().
  if (root->kind == Node::Kind::scalar && root->null) return f;
  if (root->kind != Node::Kind::mapping) invalid_type(root, "struct PolicyFile");
  for (const auto& [key, value] : root->entries) {
    const auto& name = field_name(key);
    if (name == "mode") {
      // A null mode is an error, whereas a null precedence or warning keeps the default.
      if (value->kind != Node::Kind::scalar || value->null) invalid_type(value, "a string");
      if (value->value == "gated") {
        f.mode = PolicyFileMode::gated;
      } else if (value->value == "unrestricted") {
        f.mode = PolicyFileMode::unrestricted;
      } else {
        throw ShapeError{fmt::format("unknown variant `{}`, expected `gated` or `unrestricted`", value->value)};
      }
    } else if (name == "precedence") {
      if (value->kind == Node::Kind::scalar && value->null) continue;
      if (value->kind != Node::Kind::scalar) invalid_type(value, "a string");
      if (value->value == "block-wins") {
        f.precedence = Precedence::block_wins;
      } else if (value->value == "allow-wins") {
        f.precedence = Precedence::allow_wins;
      } else {
        throw ShapeError{fmt::format("unknown variant `{}`, expected `block-wins` or `allow-wins`", value->value)};
      }
    } else if (name == "canonicalization") {
      f.canonicalization = canonicalization_of(value);
    } else if (name == "allowed") {
      f.allowed = list_of(value);
    } else if (name == "blocked") {
      f.blocked = list_of(value);
    } else if (name == "pipe_allowed") {
      f.pipe_allowed = list_of(value);
    } else if (name == "pipe_blocked") {
      f.pipe_blocked = list_of(value);
    } else if (name == "warning") {
      if (value->kind == Node::Kind::scalar && value->null) continue;
      f.warning = text_of(value);
    } else if (name == "phrasebook") {
      f.phrasebook = list_of(value);
    } else {
      // An unknown key fails the whole file, so a misspelled list name cannot pass unnoticed.
      throw ShapeError{fmt::format(
          "unknown field `{}`, expected one of `mode`, `precedence`, `canonicalization`, `allowed`, `blocked`, "
          "`pipe_allowed`, `pipe_blocked`, `warning`, `phrasebook`",
          name)};
    }
  }
  return f;
}

}  // namespace

Result<PolicyFile> parse_policy_yaml(std::string_view text) {
  // The composer owns every node, so it has to live until policy_of has finished with the root.
  Composer composer(text);
  auto root = composer.compose();
  if (!root) return fail(std::move(root.error().message));
  try {
    return policy_of(*root);
  } catch (ShapeError& e) {
    return fail(std::move(e.message));
  }
}

std::vector<std::string> normalize_phrasebook(const std::vector<std::string>& phrasebook) {
  constexpr std::size_t k_max_entries = 20;
  constexpr std::size_t k_max_bytes = 60;
  std::vector<std::string> out;
  for (const auto& entry : phrasebook) {
    // Only kept entries count toward the 20; those dropped below use up no place.
    if (out.size() == k_max_entries) break;
    const std::string_view trimmed = core::trim_white_space(entry);
    std::string cleaned;
    cleaned.reserve(trimmed.size());
    for (std::size_t i = 0; i < trimmed.size();) {
      const std::size_t start = i;
      const char32_t c = next_char(trimmed, i);
      if (is_control(c) || c == U'[' || c == U']' || c == U'`') continue;
      // start to i spans all bytes of one character, so a multibyte character is kept whole.
      cleaned.append(trimmed.substr(start, i - start));
    }
    // The limit is in bytes after cleaning, and a longer entry is dropped rather than cut: 31
    // characters of two bytes make 62 and are left out.
    if (cleaned.empty() || cleaned.size() > k_max_bytes) continue;
    out.push_back(std::move(cleaned));
  }
  return out;
}

}  // namespace velmora::policy
