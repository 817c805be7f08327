// The fonts the UI needs on this machine: an installed glyph for every character its sources draw,
// and a family of the stylesheet's own list installed under that name, so that the generic fallback
// does not lay the screens out.
//
// The sources are read whole, comments too: a symbol written only in a comment is checked as well,
// which costs nothing. ASCII and Cyrillic are left to the text fonts, and invisible formatting
// characters (variation selectors, joiners, marks of direction) need no glyph of their own.

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/text.hpp"

namespace fs = std::filesystem;
using namespace meridot;

namespace {

bool is_invisible(FcChar32 c) {
  return c == 0x00AD || c == 0x034F || c == 0x061C || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x206F) || (c >= 0xFE00 && c <= 0xFE0F) ||
         c == 0xFEFF || c == 0xE0001 || (c >= 0xE0020 && c <= 0xE007F) || (c >= 0xE0100 && c <= 0xE01EF);
}

bool needs_a_glyph_check(FcChar32 c) { return c >= 0x80 && !(c >= 0x0400 && c <= 0x04FF) && !is_invisible(c); }

// The characters of a source text that need a glyph check, in order of first use.
Result<std::vector<FcChar32>> drawn_characters(std::string_view text) {
  std::vector<FcChar32> found;
  const auto* bytes = reinterpret_cast<const FcChar8*>(text.data());
  std::size_t i = 0;
  while (i < text.size()) {
    FcChar32 c;
    int n = FcUtf8ToUcs4(bytes + i, &c, static_cast<int>(text.size() - i));
    if (n <= 0) return fail("no UTF-8 at byte " + std::to_string(i));
    i += static_cast<std::size_t>(n);
    if (needs_a_glyph_check(c) && std::find(found.begin(), found.end(), c) == found.end()) found.push_back(c);
  }
  return found;
}

std::string code_point(FcChar32 c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
  return buf;
}

std::string utf8(FcChar32 c) {
  FcChar8 buf[FC_UTF8_MAX_LEN];
  return std::string(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(FcUcs4ToUtf8(c, buf)));
}

Result<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The sources that make up the UI's bundle, by path below the source folder.
std::vector<std::string> ui_sources(const fs::path& root) {
  std::vector<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root / "ui")) {
    if (!e.is_regular_file()) continue;
    std::string rel = fs::relative(e.path(), root).generic_string();
    std::string ext = e.path().extension().string();
    if (rel.rfind("ui/test/", 0) == 0 || e.path().filename().string().find(".test.") != std::string::npos) continue;
    if (ext == ".js" || ext == ".jsx" || ext == ".css" || rel == "ui/index.html") files.push_back(rel);
  }
  std::sort(files.begin(), files.end());
  return files;
}

// --- the stylesheet's font list

// The family list of the stylesheet's body rule: its font-family, or the families of its font
// shorthand, which follow the size and line height.
Result<std::vector<std::string>> body_font_families(const std::string& css) {
  static const std::regex rule(R"((?:^|\})\s*body\s*\{([^}]*)\})");
  static const std::regex family(R"((?:^|;)\s*font-family\s*:\s*([^;]+))");
  static const std::regex shorthand(R"((?:^|;)\s*font\s*:[^;]*?[\d.]+[a-z%]+(?:\s*/\s*[\d.]+[a-z%]*)?\s+([^;]+))");
  std::smatch body, value;
  if (!std::regex_search(css, body, rule)) return fail("no body rule");
  const std::string declarations = body[1];
  if (!std::regex_search(declarations, value, family) && !std::regex_search(declarations, value, shorthand))
    return fail("the body rule sets no font");
  std::vector<std::string> families;
  std::string list = value[1];
  for (std::size_t at = 0; at <= list.size();) {
    std::size_t comma = std::min(list.find(',', at), list.size());
    std::string name(trim(std::string_view(list).substr(at, comma - at), " \t\r\n"));
    if (name.size() >= 2 && (name.front() == '\'' || name.front() == '"')) name = name.substr(1, name.size() - 2);
    if (!name.empty()) families.push_back(name);
    at = comma + 1;
  }
  return families;
}

bool is_generic_family(const std::string& name) {
  static const char* generic[] = {"serif",    "sans-serif",    "monospace", "cursive",      "fantasy",
                                  "system-ui", "ui-serif",     "ui-sans-serif", "ui-monospace", "ui-rounded",
                                  "math",      "emoji",        "fangsong"};
  return std::find(std::begin(generic), std::end(generic), ascii_lower(name)) != std::end(generic);
}

// --- what fontconfig has installed

struct FontList {
  FcFontSet* set;
  explicit FontList(FcPattern* pattern, const char* object) {
    FcObjectSet* objects = FcObjectSetBuild(object, nullptr);
    set = FcFontList(nullptr, pattern, objects);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
  }
  ~FontList() {
    if (set) FcFontSetDestroy(set);
  }
  FontList(const FontList&) = delete;
  FontList& operator=(const FontList&) = delete;
  int size() const { return set ? set->nfont : 0; }
};

bool installed_font_covers(FcChar32 c) {
  FcCharSet* chars = FcCharSetCreate();
  FcCharSetAddChar(chars, c);
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddCharSet(pattern, FC_CHARSET, chars);
  FcCharSetDestroy(chars);
  return FontList(pattern, FC_FAMILY).size() > 0;
}

// True when a font lists the name among its own family names. Fontconfig's aliases (Arial drawn by
// Liberation Sans, for one) are substitutions made when matching and do not count.
bool family_installed(const std::string& name) {
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  FontList fonts(pattern, FC_FAMILY);
  for (int i = 0; i < fonts.size(); ++i) {
    FcChar8* family;
    for (int k = 0; FcPatternGetString(fonts.set->fonts[i], FC_FAMILY, k, &family) == FcResultMatch; ++k)
      if (ascii_lower(reinterpret_cast<const char*>(family)) == ascii_lower(name)) return true;
  }
  return false;
}

// The family that fontconfig draws a name with, for the failure texts.
std::string matched_family(const std::string& name) {
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(name.c_str()));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (!match) return "no font";
  FcChar8* family = nullptr;
  std::string text = FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch
                         ? reinterpret_cast<const char*>(family)
                         : "a font without a family name";
  FcPatternDestroy(match);
  return text;
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& n : names) text += (text.empty() ? "" : ", ") + n;
  return text;
}

const fs::path kSource = MERIDOT_SOURCE_DIR;

}  // namespace

TEST(Fonts, StylesheetFamilyListIsReadFromTheBodyRule) {
  struct Case {
    const char* what;
    std::string css;
    std::vector<std::string> families;
  } cases[] = {
      {"font shorthand", "body { color: red; font: 14px/1.45 -apple-system, 'Segoe UI', Inter, sans-serif; }",
       {"-apple-system", "Segoe UI", "Inter", "sans-serif"}},
      {"shorthand with a weight and a spaced line height", "a{}\nbody{font:700 1.2em / 1.4 \"Helvetica Neue\",Arial}",
       {"Helvetica Neue", "Arial"}},
      {"font-family beside another font property",
       "html, body { margin: 0 }\nbody { -webkit-font-smoothing: x; font-family: Inter, serif }", {"Inter", "serif"}},
  };
  for (const auto& c : cases) {
    auto families = body_font_families(c.css);
    ASSERT_TRUE(families.ok()) << c.what << ": " << families.error();
    EXPECT_EQ(*families, c.families) << c.what;
  }
  EXPECT_FALSE(body_font_families("p { font-family: Inter }").ok());
}

TEST(Fonts, EveryCharacterTheUiDrawsHasAnInstalledGlyph) {
  ASSERT_TRUE(FcInit());
  auto files = ui_sources(kSource);
  ASSERT_FALSE(files.empty()) << "no UI sources below " << kSource;
  std::map<FcChar32, std::string> used_in;  // character: the files that draw it
  for (const auto& rel : files) {
    auto text = read_text(kSource / rel);
    ASSERT_TRUE(text.ok()) << text.error();
    auto drawn = drawn_characters(*text);
    ASSERT_TRUE(drawn.ok()) << rel << ": " << drawn.error();
    for (FcChar32 c : *drawn) used_in[c] += (used_in[c].empty() ? "" : ", ") + rel;
  }
  ASSERT_FALSE(used_in.empty()) << "the UI's symbols were not found; is the scan broken?";
  std::string missing;
  for (const auto& [c, where] : used_in)
    if (!installed_font_covers(c)) missing += "\n  " + code_point(c) + " " + utf8(c) + " in " + where;
  EXPECT_TRUE(missing.empty()) << "no installed font has a glyph for:" << missing;
}

TEST(Fonts, FirstInstalledFamilyOfTheStylesheetIsANamedOne) {
  ASSERT_TRUE(FcInit());
  auto css = read_text(kSource / "ui/styles/app.css");
  ASSERT_TRUE(css.ok()) << css.error();
  auto families = body_font_families(*css);
  ASSERT_TRUE(families.ok()) << families.error();
  // Fontconfig draws sans-serif with some font, but no font is named so: an alias is no installed family.
  ASSERT_FALSE(family_installed("sans-serif"));
  std::vector<std::string> absent;
  for (const auto& name : *families) {
    if (is_generic_family(name)) {
      FAIL() << "none of " << joined(absent) << " is installed; the generic " << name << " draws the UI with "
             << matched_family(name);
    }
    if (family_installed(name)) return;
    absent.push_back(name);
  }
  FAIL() << "none of " << joined(absent) << " is installed";
}
