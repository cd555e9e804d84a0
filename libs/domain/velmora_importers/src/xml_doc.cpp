/*
 * Parses import XML into a pugixml document the caller owns, and holds small helpers for matching
 * elements by name and reporting the depth limit.
 */
#include "xml_doc.hpp"

namespace velmora::importers::detail {

std::expected<void, ImportError> load_xml(pugi::xml_document& doc, std::string_view text) {
  // The mark is cut before parsing, so the byte offset in an error counts from the first byte
  // after it.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  const pugi::xml_parse_result r = doc.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_doctype,
                                                   pugi::encoding_utf8);
  if (!r) {
    return std::unexpected(ImportError{ImportError::Kind::xml,
                                       std::string(r.description()) + " at byte " + std::to_string(r.offset)});
  }
  // pugixml drops the declaration unless parse_doctype is set, so this check depends on that flag.
  // The document is already filled when the refusal is returned.
  for (const pugi::xml_node& n : doc.children()) {
    if (n.type() == pugi::node_doctype) {
      return std::unexpected(ImportError{ImportError::Kind::xml,
                                         "the file holds a document type declaration, which is not accepted"});
    }
  }
  return {};
}

std::string_view local_name(const pugi::xml_node& node) {
  std::string_view name = node.name();
  // Cuts after the first colon: "m:Node" gives "Node", and a name without a colon is returned
  // whole.
  if (const std::size_t colon = name.find(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
  return name;
}

std::string too_deep_warning() {
  return "skipped folders nested more than " + std::to_string(k_max_folder_depth) + " levels deep";
}

}  // namespace velmora::importers::detail
