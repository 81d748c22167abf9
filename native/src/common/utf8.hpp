#pragma once
// UTF-8 checks for text that comes from the file system, where names are
// plain bytes: whether a name is valid Unicode, and its lossy text.

#include <string>
#include <string_view>

namespace sonvex {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// The text with each maximal ill-formed subsequence replaced by one U+FFFD,
// as the Unicode standard recommends.
std::string utf8_lossy(std::string_view bytes);

// Well-formed UTF-8 text without the characters of the Unicode White_Space
// property at either end (U+0009..U+000D, U+0020, U+0085, U+00A0, U+3000, ...).
std::string_view trim_white_space(std::string_view text);

}  // namespace sonvex
