/*
 * Asks fontconfig for the installed faces and turns them into a sorted list of monospaced family
 * names. The scan reopens each monospaced face with FreeType to see whether it carries a name of
 * its own; a face that fails this stays in the result with no families. The second step works on
 * its argument alone: it drops such faces, merges duplicates and sorts.
 */
#include "velmora/shell/fonts.hpp"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string_view>

namespace velmora::shell {

namespace {

// The root locale keeps the result independent of the user's language: under Turkish rules "I"
// would become a dotless i and sort elsewhere.
std::string unicode_lower(const std::string& text) {
  auto u = icu::UnicodeString::fromUTF8(text);
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// The result is a view into `s`, so the text behind it must outlive it. For "  Mono " first is 2
// and last is 5, which gives 4 characters.
std::string_view trim_blank(std::string_view s) {
  constexpr std::string_view space = " \t\n\r\f\v";
  const auto first = s.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(space);
  return s.substr(first, last - first + 1);
}

struct ConfigDeleter {
  void operator()(FcConfig* c) const { FcConfigDestroy(c); }
};
struct PatternDeleter {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
struct ObjectSetDeleter {
  void operator()(FcObjectSet* o) const { FcObjectSetDestroy(o); }
};
struct FontSetDeleter {
  void operator()(FcFontSet* f) const { FcFontSetDestroy(f); }
};

// Takes a byte or a UTF-16 unit; 0xA0 is the no-break space and 0x3000 the ideographic one.
bool is_space(unsigned c) { return c == ' ' || (c >= '\t' && c <= '\r') || c == 0xA0 || c == 0x3000; }

// Whether the face's name table holds a family (typographic or legacy) that
// is not blank. Fontconfig hides the difference: it names such a font after
// its file.
bool has_named_family(FT_Library library, const std::string& file, int index) {
  FT_Face face = nullptr;
  // A file that FreeType cannot open counts as unnamed, so its face drops out of the final list.
  if (FT_New_Face(library, file.c_str(), index, &face) != 0) return false;
  bool named = false;
  const FT_UInt count = FT_Get_Sfnt_Name_Count(face);
  for (FT_UInt i = 0; i < count && !named; ++i) {
    FT_SfntName name{};
    if (FT_Get_Sfnt_Name(face, i, &name) != 0) continue;
    if (name.name_id != TT_NAME_ID_FONT_FAMILY && name.name_id != TT_NAME_ID_TYPOGRAPHIC_FAMILY) continue;
    const bool wide = name.platform_id == TT_PLATFORM_MICROSOFT || name.platform_id == TT_PLATFORM_APPLE_UNICODE;
    if (wide) {
      // These platforms store big-endian UTF-16: bytes 0x30 0x00 join to 0x3000, a blank, while
      // 0x00 0x41 is "A" and settles the matter. Testing `at + 1` ignores an odd last byte and
      // copes with an empty string.
      for (FT_UInt at = 0; at + 1 < name.string_len && !named; at += 2) {
        named = !is_space(static_cast<unsigned>(name.string[at] << 8 | name.string[at + 1]));
      }
    } else {
      for (FT_UInt at = 0; at < name.string_len && !named; ++at) named = !is_space(name.string[at]);
    }
  }
  FT_Done_Face(face);
  return named;
}

}  // namespace

bool is_listed_font_file(const std::string& path) {
  const auto slash = path.find_last_of('/');
  const auto dot = path.find_last_of('.');
  // A dot before the last slash belongs to a directory: in "/fonts.d/mono" the dot is at 6 and the
  // slash at 8, so the file has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  const auto ext = std::string_view(path).substr(dot + 1);
  for (std::string_view known : {"ttf", "ttc", "otf", "otc"}) {
    std::string upper(known);
    // This arithmetic holds for lowercase ASCII letters only; a known extension with a digit in it
    // would be garbled. Mixed case such as "Ttf" matches neither spelling.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return static_cast<char>(c - 'a' + 'A'); });
    if (ext == known || ext == upper) return true;
  }
  return false;
}

std::vector<FontFace> scan_font_faces() {
  std::vector<FontFace> faces;
  // A fresh configuration each time: every call scans afresh and honours the
  // current FONTCONFIG_FILE.
  std::unique_ptr<FcConfig, ConfigDeleter> config(FcInitLoadConfigAndFonts());
  if (!config) return faces;
  std::unique_ptr<FcPattern, PatternDeleter> pattern(FcPatternCreate());
  // Listed patterns carry just the properties named here, so a new lookup in the loop below needs
  // its object added. The cast makes the end marker a real pointer in the variable argument list.
  std::unique_ptr<FcObjectSet, ObjectSetDeleter> objects(FcObjectSetBuild(FC_FAMILY, FC_FILE, FC_INDEX, FC_SPACING,
                                                                          static_cast<char*>(nullptr)));
  if (!pattern || !objects) return faces;
  std::unique_ptr<FcFontSet, FontSetDeleter> set(FcFontList(config.get(), pattern.get(), objects.get()));
  if (!set) return faces;
  FT_Library library = nullptr;
  // The library is released by hand after the loop, so a return added in between would leak it.
  if (FT_Init_FreeType(&library) != 0) return faces;
  for (int i = 0; i < set->nfont; ++i) {
    FcPattern* font = set->fonts[i];
    FontFace face;
    FcChar8* file = nullptr;
    if (FcPatternGetString(font, FC_FILE, 0, &file) == FcResultMatch) {
      face.file = reinterpret_cast<const char*>(file);
    }
    int spacing = FC_PROPORTIONAL;
    // A face without a spacing value counts as proportional, and other fixed spacings such as
    // FC_DUAL do not pass.
    face.monospaced = FcPatternGetInteger(font, FC_SPACING, 0, &spacing) == FcResultMatch && spacing == FC_MONO;
    int index = 0;
    FcPatternGetInteger(font, FC_INDEX, 0, &index);
    // Only the faces that can make the list are opened a second time.
    const bool named = face.monospaced && has_named_family(library, face.file, index);
    FcChar8* family = nullptr;
    // The strings belong to the pattern and are copied before `set` frees it. Fontconfig's order
    // is kept, because the first family is the one listed later.
    for (int n = 0; named && FcPatternGetString(font, FC_FAMILY, n, &family) == FcResultMatch; ++n) {
      face.families.emplace_back(reinterpret_cast<const char*>(family));
    }
    faces.push_back(std::move(face));
  }
  FT_Done_FreeType(library);
  return faces;
}

std::vector<std::string> monospace_family_names(std::vector<FontFace> faces) {
  // Duplicates are exact byte matches, so "Mono" and "mono" both stay.
  std::set<std::string> unique;
  for (auto& face : faces) {
    if (!face.monospaced || face.families.empty() || !is_listed_font_file(face.file)) continue;
    const auto name = trim_blank(face.families.front());
    if (name.empty()) continue;
    unique.emplace(name);
  }
  struct Keyed {
    std::string lower;
    std::string name;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(unique.size());
  for (const auto& name : unique) keyed.push_back({unicode_lower(name), name});
  // Equal lowercase keys fall back to the name itself, which keeps the order fixed: "Mono" comes
  // before "mono", as 'M' is the smaller byte.
  std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.lower != b.lower) return a.lower < b.lower;
    return a.name < b.name;
  });
  std::vector<std::string> out;
  out.reserve(keyed.size());
  for (auto& k : keyed) out.push_back(std::move(k.name));
  return out;
}

std::vector<std::string> list_system_monospace_families() { return monospace_family_names(scan_font_faces()); }

}  // namespace velmora::shell
