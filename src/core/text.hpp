#pragma once
// Small text helpers shared by the bundle lookup and the services.

#include <string>
#include <string_view>

namespace meridot {

// %XX escapes to bytes; anything else, a malformed escape included, stays as it is.
std::string percent_decode(std::string_view text);

// The text with the ASCII letters A-Z in lower case; other bytes stay as they are.
std::string ascii_lower(std::string_view text);
char ascii_lower(char c);

// The text without the characters of `chars` at its start, at its end, or at both ends.
std::string_view trim_front(std::string_view text, std::string_view chars);
std::string_view trim_back(std::string_view text, std::string_view chars);
std::string_view trim(std::string_view text, std::string_view chars);

// Whether the bytes are well-formed UTF-8: shortest forms only, no surrogates, nothing past U+10FFFF.
bool is_utf8(std::string_view text);

// The text on one line: control characters (C0, DEL, C1) and the Unicode line and paragraph
// separators become escapes ("\n", "\r", "\t", otherwise "\u" and four hex digits); everything
// else, backslashes and invalid UTF-8 included, stays as it is. Applying it twice changes nothing.
std::string one_line(std::string_view text);

}  // namespace meridot
