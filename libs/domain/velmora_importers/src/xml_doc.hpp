#pragma once

// XML of the import files through pugixml: the text is read as UTF-8 whatever
// its declaration says, a document type declaration is refused (so no entity
// is ever defined, let alone expanded), and elements are matched by local
// name.

#include <optional>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "velmora/importers/import.hpp"

namespace velmora::importers::detail {

// The parsed document, or the Xml error with the reader's description.
std::expected<void, ImportError> load_xml(pugi::xml_document& doc, std::string_view text);

// The element's name without a namespace prefix.
std::string_view local_name(const pugi::xml_node& node);

// Folders nested deeper than this are not walked: a file of a million nested
// folders would otherwise exhaust the stack and memory.
inline constexpr std::size_t k_max_folder_depth = 64;
std::string too_deep_warning();

}  // namespace velmora::importers::detail
