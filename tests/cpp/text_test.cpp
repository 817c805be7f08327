// The text helpers: percent-decoding, the UTF-8 test, the one-line form of failure texts and trimming.

#include <gtest/gtest.h>

#include "core/text.hpp"

using namespace meridot;

TEST(OneLine, EscapesEveryLineBreakAndControlCharacter) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"forbidden path: /home/u/a.pdf", "forbidden path: /home/u/a.pdf"},
      {"a\nb", "a\\nb"},
      {"a\r\nb", "a\\r\\nb"},
      {"tab\there", "tab\\there"},
      {std::string("nul\0end", 7), "nul\\u0000end"},
      {"\x1b[31mred", "\\u001b[31mred"},
      {"del\x7f", "del\\u007f"},
      {"next\xc2\x85line", "next\\u0085line"},                          // U+0085
      {"c1\xc2\x9f", "c1\\u009f"},                                      // U+009F
      {"ls\xe2\x80\xa8ps\xe2\x80\xa9", "ls\\u2028ps\\u2029"},           // line and paragraph separators
      {"Отчёт «50:04» — ok\xc2\xa0", "Отчёт «50:04» — ok\xc2\xa0"},     // letters, punctuation, NBSP stay
      {"C:\\Users\\u\\n.pdf", "C:\\Users\\u\\n.pdf"},                   // backslashes stay
      {"bad \xff\xc2 bytes\xe2\x80", "bad \xff\xc2 bytes\xe2\x80"},     // invalid UTF-8 stays, cut sequences too
      {"", ""},
  };
  for (const auto& c : cases) {
    const std::string once = one_line(c.text);
    EXPECT_EQ(once, c.want) << c.text;
    // Backslashes are never escaped and the output holds no control characters, so one_line must
    // be idempotent; it also means an escaped newline and a literal backslash-n look the same
    // afterwards.
    EXPECT_EQ(one_line(once), once) << "a second pass changes nothing: " << c.text;
  }
}

// Hex digits count in either case; a % without two hex digits after it, as in "%2" or "%2G", is
// copied as is, and "%00" yields a real NUL byte, hence the explicit length.
TEST(PercentDecode, EscapesBecomeBytesAndMalformedOnesStay) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"%2Frv%2Dlogo.png", "/rv-logo.png"},
      {"%d0%be", "\xd0\xbe"},
      {"100%", "100%"},
      {"%2", "%2"},
      {"%zz%2G", "%zz%2G"},
      {"a%00b", std::string("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.text), c.want) << c.text;
}

// chars is a set: trimming stops at the first byte not in it, so "\r a" survives trimming with "
// \t"; NUL counts as an ordinary member when the strings are built with explicit lengths.
TEST(Trim, StripsOnlyTheGivenCharactersAtTheChosenEnds) {
  struct Case {
    std::string text, chars, front, back, both;
  } cases[] = {
      {" \ta b\t ", " \t", "a b\t ", " \ta b", "a b"},
      {"a\r ", " \t\r\n", "a\r ", "a", "a"},
      {"\r a", " \t", "\r a", "\r a", "\r a"},
      {"   ", " ", "", "", ""},
      {"", " ", "", "", ""},
      {std::string("\0x\0", 3), std::string("\0", 1), std::string("x\0", 2), std::string("\0x", 2), "x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_front(c.text, c.chars), c.front) << c.text;
    EXPECT_EQ(trim_back(c.text, c.chars), c.back) << c.text;
    EXPECT_EQ(trim(c.text, c.chars), c.both) << c.text;
  }
}

// Valid means shortest-form encodings of U+0000 to U+10FFFF outside the surrogates: \xc0\xaf
// spends two bytes on "/" and is rejected, as are the surrogate \xed\xa0\x80 and the five-byte
// lead \xf8.
TEST(IsUtf8, AcceptsShortestFormsOfScalarValuesOnly) {
  struct Case {
    std::string text;
    bool utf8;
  } cases[] = {
      {"", true},
      {"plain ascii", true},
      {"Отчёт «50:04»", true},
      {"\xe2\x82\xac \xf0\x9f\x98\x80", true},  // three and four bytes
      {"\xf4\x8f\xbf\xbf", true},               // U+10FFFF
      {"\xff", false},
      {"\x80", false},                          // a lone continuation byte
      {"\xd0", false},                          // cut at the end
      {"\xe2\x82", false},
      {"\xd0 x", false},                        // no continuation byte
      {"\xc0\xaf", false},                      // overlong "/"
      {"\xe0\x80\xaf", false},
      {"\xf0\x80\x80\xaf", false},
      {"\xed\xa0\x80", false},                  // a surrogate
      {"\xf4\x90\x80\x80", false},              // past U+10FFFF
      {"\xf8\x88\x80\x80\x80", false},          // five bytes
  };
  // PrintToString escapes the raw bytes so a failing case prints readably.
  for (const auto& c : cases) EXPECT_EQ(is_utf8(c.text), c.utf8) << testing::PrintToString(c.text);
}
