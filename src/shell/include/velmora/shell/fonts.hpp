#pragma once

#include <string>
#include <vector>

namespace velmora::shell {

// One face as the font database reports it.
struct FontFace {
  std::string file;
  std::vector<std::string> families;  // the database's order; the first is the primary name
  bool monospaced = false;
};

// The faces of the fonts fontconfig knows (its configured folders; set
// FONTCONFIG_FILE to scan others). Unreadable folders and files are skipped.
std::vector<FontFace> scan_font_faces();

// Whether a font file is one the list considers: ttf, ttc, otf or otc, the
// extension written all in lower or all in upper case.
bool is_listed_font_file(const std::string& path);

// Primary family names of the monospaced faces: trimmed, blank ones dropped,
// unique, ordered by their Unicode lower-case form and then byte for byte.
std::vector<std::string> monospace_family_names(std::vector<FontFace> faces);

// The blocking body of `list_monospace_fonts`; never fails.
std::vector<std::string> list_system_monospace_families();

}  // namespace velmora::shell
