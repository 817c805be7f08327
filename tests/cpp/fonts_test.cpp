// The fonts the UI needs on this machine: an installed glyph for every character its sources draw,
// and a family of the stylesheet's own list installed under that name, so that the generic fallback
// does not lay the screens out.
//
// Characters count when they stand outside comments (strings, JSX text, CSS values); ASCII and
// Cyrillic are left to the text fonts, and invisible formatting characters (variation selectors,
// joiners, marks of direction) need no glyph of their own. Escapes such as \u00A0 are not decoded:
// in these sources they name white space and ranges of regular expressions, not drawn text.

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace fs = std::filesystem;
using namespace meridot;

namespace {

enum class Lang { Script, Style, Markup };

bool starts_at(std::string_view s, std::size_t i, std::string_view what) { return s.substr(i, what.size()) == what; }

// Copies s[i] up to and including the closing quote q (or up to the line's end: a quote in JSX text
// opens no string), escapes kept whole; gives the index after it.
std::size_t copy_quoted(std::string_view s, std::size_t i, char q, std::string& out) {
  out += s[i++];
  while (i < s.size() && s[i] != '\n') {
    char c = s[i];
    if (c == '\\' && i + 1 < s.size()) {
      out += s.substr(i, 2);
      i += 2;
      continue;
    }
    out += c;
    ++i;
    if (c == q) break;
  }
  return i;
}

// A slash after one of these starts a regular expression, not a division (nor a JSX closing tag).
bool regex_may_follow(char prev) {
  return prev == 0 || std::string_view("(,=:[!&|?;{+-*%~^").find(prev) != std::string_view::npos;
}

// JS and JSX without their comments. Strings, template literals and regular expressions are kept
// whole, so that comment markers inside them stay text.
std::string strip_script_comments(std::string_view s) {
  std::string out;
  std::vector<int> templates;  // open template literals: the depth of braces in each substitution
  char prev = 0;               // the last character of code outside white space
  std::size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (starts_at(s, i, "//")) {
      while (i < s.size() && s[i] != '\n') ++i;
    } else if (starts_at(s, i, "/*")) {
      std::size_t end = s.find("*/", i + 2);
      i = end == std::string_view::npos ? s.size() : end + 2;
      out += ' ';
    } else if (c == '\'' || c == '"') {
      i = copy_quoted(s, i, c, out);
      prev = c;
    } else if (c == '/' && regex_may_follow(prev)) {
      bool in_class = false;
      out += s[i++];
      while (i < s.size() && s[i] != '\n') {
        char r = s[i];
        if (r == '\\' && i + 1 < s.size()) {
          out += s.substr(i, 2);
          i += 2;
          continue;
        }
        out += r;
        ++i;
        if (r == '[') in_class = true;
        if (r == ']') in_class = false;
        if (r == '/' && !in_class) break;
      }
      prev = '/';
    } else if (c == '`' || (c == '}' && !templates.empty() && templates.back() == 0)) {
      // A template literal's text, from its start or from the end of a substitution.
      if (c == '}') templates.pop_back();
      out += s[i++];
      while (i < s.size()) {
        if (s[i] == '\\' && i + 1 < s.size()) {
          out += s.substr(i, 2);
          i += 2;
        } else if (s[i] == '`') {
          out += s[i++];
          break;
        } else if (starts_at(s, i, "${")) {
          out += "${";
          i += 2;
          templates.push_back(0);
          break;
        } else {
          out += s[i++];
        }
      }
      prev = '`';
    } else {
      if (!templates.empty() && c == '{') ++templates.back();
      if (!templates.empty() && c == '}') --templates.back();
      if (!std::isspace(static_cast<unsigned char>(c))) prev = c;
      out += c;
      ++i;
    }
  }
  return out;
}

std::string strip_style_comments(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    if (starts_at(s, i, "/*")) {
      std::size_t end = s.find("*/", i + 2);
      i = end == std::string_view::npos ? s.size() : end + 2;
      out += ' ';
    } else if (s[i] == '\'' || s[i] == '"') {
      i = copy_quoted(s, i, s[i], out);
    } else {
      out += s[i++];
    }
  }
  return out;
}

std::string strip_markup_comments(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t open = s.find("<!--", i);
    out += s.substr(i, open == std::string_view::npos ? std::string_view::npos : open - i);
    if (open == std::string_view::npos) break;
    std::size_t close = s.find("-->", open + 4);
    i = close == std::string_view::npos ? s.size() : close + 3;
  }
  return out;
}

std::string strip_comments(std::string_view s, Lang lang) {
  switch (lang) {
    case Lang::Script: return strip_script_comments(s);
    case Lang::Style: return strip_style_comments(s);
    case Lang::Markup: return strip_markup_comments(s);
  }
  return std::string(s);
}

bool is_invisible(FcChar32 c) {
  return c == 0x00AD || c == 0x034F || c == 0x061C || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x206F) || (c >= 0xFE00 && c <= 0xFE0F) ||
         c == 0xFEFF || c == 0xE0001 || (c >= 0xE0020 && c <= 0xE007F) || (c >= 0xE0100 && c <= 0xE01EF);
}

bool needs_a_glyph_check(FcChar32 c) { return c >= 0x80 && !(c >= 0x0400 && c <= 0x04FF) && !is_invisible(c); }

// The characters of text (comments already stripped) that need a glyph check, in order of first use.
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

// The sources that make up the UI's bundle, by path below the source folder, with their language.
std::vector<std::pair<std::string, Lang>> ui_sources(const fs::path& root) {
  std::vector<std::pair<std::string, Lang>> files;
  for (const auto& e : fs::recursive_directory_iterator(root / "ui")) {
    if (!e.is_regular_file()) continue;
    std::string rel = fs::relative(e.path(), root).generic_string();
    std::string name = e.path().filename().string();
    std::string ext = e.path().extension().string();
    if (rel.rfind("ui/test/", 0) == 0 || name.find(".test.") != std::string::npos) continue;
    if (ext == ".js" || ext == ".jsx") files.emplace_back(rel, Lang::Script);
    else if (ext == ".css") files.emplace_back(rel, Lang::Style);
    else if (rel == "ui/index.html") files.emplace_back(rel, Lang::Markup);
  }
  std::sort(files.begin(), files.end());
  return files;
}

// --- the stylesheet's font list

std::string trim(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1));
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Splits at a separator outside quotes.
std::vector<std::string> split_outside_quotes(std::string_view s, char sep) {
  std::vector<std::string> parts(1);
  char quote = 0;
  for (char c : s) {
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == sep) {
      parts.emplace_back();
      continue;
    }
    parts.back() += c;
  }
  return parts;
}

std::string unquote(std::string s) {
  s = trim(s);
  bool quoted = s.size() >= 2 && (s.front() == '\'' || s.front() == '"') && s.back() == s.front();
  if (quoted) return s.substr(1, s.size() - 2);
  return s;
}

bool is_font_size(const std::string& token) {
  static const char* keywords[] = {"xx-small", "x-small", "small",   "medium",  "large",
                                   "x-large",  "xx-large", "smaller", "larger", "xxx-large"};
  std::string t = lower(token.substr(0, token.find('/')));
  if (std::find(std::begin(keywords), std::end(keywords), t) != std::end(keywords)) return true;
  // A length or percentage; a number alone is a weight.
  return !t.empty() && (std::isdigit(static_cast<unsigned char>(t[0])) || t[0] == '.') &&
         t.find_first_not_of("0123456789.") != std::string::npos;
}

// The family list of a font-family value, or of a font shorthand (after its size and line height).
Result<std::vector<std::string>> family_list(std::string_view property, std::string value) {
  if (auto bang = value.find("!important"); bang != std::string::npos) value.erase(bang);
  if (property == "font") {
    for (auto& c : value)
      if (std::isspace(static_cast<unsigned char>(c))) c = ' ';
    auto words = split_outside_quotes(value, ' ');
    words.erase(std::remove(words.begin(), words.end(), std::string()), words.end());
    std::size_t k = 0;
    while (k < words.size() && !is_font_size(words[k])) ++k;
    if (k == words.size()) return fail("no font size in font: " + value);
    std::string size = words[k++];
    if (size.find('/') == std::string::npos) {
      // "14px / 1.45" or "14px /1.45"
      if (k < words.size() && words[k] == "/") k += 2;
      else if (k < words.size() && words[k].rfind('/', 0) == 0) ++k;
    } else if (size.back() == '/') {
      ++k;
    }
    std::string rest;
    for (; k < words.size(); ++k) rest += words[k] + ' ';
    value = rest;
  }
  std::vector<std::string> families;
  for (const auto& f : split_outside_quotes(value, ',')) {
    std::string name = unquote(f);
    if (!name.empty()) families.push_back(name);
  }
  if (families.empty()) return fail("no family in " + std::string(property) + ": " + value);
  return families;
}

struct StyleRule {
  std::string selectors, declarations;
};

// The rules of a stylesheet that hold declarations; those inside blocks of rules (@media) included.
std::vector<StyleRule> style_rules(std::string_view css_text) {
  std::string css = strip_style_comments(css_text);
  struct Open {
    std::size_t brace;
    std::string selectors;
    bool has_blocks;
  };
  std::vector<StyleRule> rules;
  std::vector<Open> open;
  std::size_t start = 0;  // where the next selector begins
  for (std::size_t i = 0; i < css.size(); ++i) {
    char c = css[i];
    if (c == '{') {
      if (!open.empty()) open.back().has_blocks = true;
      open.push_back({i, trim(std::string_view(css).substr(start, i - start)), false});
      start = i + 1;
    } else if (c == '}' && !open.empty()) {
      if (!open.back().has_blocks)
        rules.push_back({open.back().selectors, css.substr(open.back().brace + 1, i - open.back().brace - 1)});
      open.pop_back();
      start = i + 1;
    } else if (c == ';') {
      start = i + 1;
    }
  }
  return rules;
}

// The family list that the body (else :root, else html) rules of a stylesheet set; the last font or
// font-family declaration wins.
Result<std::vector<std::string>> root_font_families(std::string_view css) {
  auto rules = style_rules(css);
  for (std::string_view wanted : {"body", ":root", "html"}) {
    std::optional<std::pair<std::string, std::string>> font;
    for (const auto& rule : rules) {
      auto selectors = split_outside_quotes(rule.selectors, ',');
      if (std::none_of(selectors.begin(), selectors.end(), [&](const std::string& s) { return trim(s) == wanted; }))
        continue;
      for (const auto& decl : split_outside_quotes(rule.declarations, ';')) {
        auto colon = decl.find(':');
        if (colon == std::string::npos) continue;
        std::string name = lower(trim(decl.substr(0, colon)));
        if (name == "font" || name == "font-family") font.emplace(name, trim(std::string_view(decl).substr(colon + 1)));
      }
    }
    if (font) return family_list(font->first, font->second);
  }
  return fail("no body, :root or html rule sets a font");
}

bool is_generic_family(const std::string& name) {
  static const char* generic[] = {"serif",    "sans-serif",    "monospace", "cursive",      "fantasy",
                                  "system-ui", "ui-serif",     "ui-sans-serif", "ui-monospace", "ui-rounded",
                                  "math",      "emoji",        "fangsong"};
  return std::find(std::begin(generic), std::end(generic), lower(name)) != std::end(generic);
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
      if (lower(reinterpret_cast<const char*>(family)) == lower(name)) return true;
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

TEST(Fonts, ScannerKeepsDrawnTextAndDropsComments) {
  struct Case {
    const char* what;
    Lang lang;
    std::string source;
    std::vector<FcChar32> drawn;
  } cases[] = {
      {"JSX text", Lang::Script, "<button>\xF0\x9F\x94\x94 \xD0\x92 x</button>", {0x1F514}},
      {"a string, Cyrillic left out", Lang::Script, "const a = '\xE2\x86\x92 \xD0\xB4\xD0\xB0'", {0x2192}},
      {"a line comment", Lang::Script, "x = 1 // \xE2\x86\x92\ny = 2", {}},
      {"a block comment and a JSX comment", Lang::Script, "/* \xE2\x86\x92 */ <p>{/* \xE2\x98\x85 */}</p>", {}},
      {"a comment marker inside a string", Lang::Script, "open('https://x') + '\xE2\x86\x92'", {0x2192}},
      {"a quote inside a regular expression", Lang::Script, "s.replace(/[\"']/g, '') // \xE2\x86\x92", {}},
      {"a division is no regular expression", Lang::Script, "a = b / 2 // \xE2\x86\x92\n'\xE2\x98\x85'", {0x2605}},
      {"a template literal with a substitution", Lang::Script,
       "`\xE2\x86\x92 ${n /* \xE2\x98\x85 */} \xE2\x9C\x93` // \xE2\x98\x86", {0x2192, 0x2713}},
      {"a variation selector and a joiner", Lang::Script, "'\xE2\x9A\xA0\xEF\xB8\x8F\xE2\x80\x8D'", {0x26A0}},
      {"CSS content and a CSS comment", Lang::Style, "/* \xE2\x86\x92 */ a::after { content: '\xE2\x96\xB8'; }",
       {0x25B8}},
      {"an HTML comment", Lang::Markup, "<!-- \xE2\x86\x92 --><title>a \xE2\x80\x94 b</title>", {0x2014}},
  };
  for (const auto& c : cases) {
    auto drawn = drawn_characters(strip_comments(c.source, c.lang));
    ASSERT_TRUE(drawn.ok()) << c.what << ": " << drawn.error();
    EXPECT_EQ(*drawn, c.drawn) << c.what;
  }
  EXPECT_FALSE(drawn_characters("\xF0\x9F").ok());
}

TEST(Fonts, StylesheetFamilyListIsReadFromTheBodyRule) {
  struct Case {
    const char* what;
    std::string css;
    std::vector<std::string> families;
  } cases[] = {
      {"font shorthand", "body { color: red; font: 14px/1.45 -apple-system, 'Segoe UI', Inter, sans-serif; }",
       {"-apple-system", "Segoe UI", "Inter", "sans-serif"}},
      {"shorthand with weight and spaced line height", "body{font:700 italic 1.2em / 1.4 \"Helvetica Neue\",Arial}",
       {"Helvetica Neue", "Arial"}},
      {"font-family after other rules",
       "html, body { margin: 0 } p { font: 12px Serif }\nbody,\n.x { font-family: Inter, sans-serif !important }",
       {"Inter", "sans-serif"}},
      {"the last declaration wins", "body { font-family: A; font: 10px B, serif }", {"B", "serif"}},
      {"a commented rule is no rule", "/* body { font-family: Old } */ :root { font-family: New }", {"New"}},
      {"inside a block of rules", "@media screen { body { font-family: Inter } }", {"Inter"}},
      {"a later body rule wins", "body { font: 14px A, serif }\nbody.x, body { font-family: B }", {"B"}},
      {"a shorthand over several lines", "body {\n  font:\n    14px\t/  1.45\n    Inter,\n    sans-serif;\n}",
       {"Inter", "sans-serif"}},
  };
  for (const auto& c : cases) {
    auto families = root_font_families(c.css);
    ASSERT_TRUE(families.ok()) << c.what << ": " << families.error();
    EXPECT_EQ(*families, c.families) << c.what;
  }
  EXPECT_FALSE(root_font_families("p { font-family: Inter }").ok());
}

TEST(Fonts, EveryCharacterTheUiDrawsHasAnInstalledGlyph) {
  ASSERT_TRUE(FcInit());
  auto files = ui_sources(kSource);
  ASSERT_FALSE(files.empty()) << "no UI sources below " << kSource;
  std::map<FcChar32, std::string> used_in;  // character: the files that draw it
  for (const auto& [rel, lang] : files) {
    auto text = read_text(kSource / rel);
    ASSERT_TRUE(text.ok()) << text.error();
    auto drawn = drawn_characters(strip_comments(*text, lang));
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
  auto families = root_font_families(*css);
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
