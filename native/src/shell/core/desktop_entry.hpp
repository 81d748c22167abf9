#pragma once
// The desktop entry that makes the program the handler of its URI schemes
// (x-scheme-handler/<scheme>), as the Desktop Entry Specification writes
// it:
//
//   [Desktop Entry]
//   Type=Application
//   Name=<product>
//   Exec="<executable>" %u
//   NoDisplay=true
//   Terminal=false
//   MimeType=x-scheme-handler/<scheme>;…
//
// The executable's path is always quoted. Inside the quotes '"', '`', '$'
// and '\' take a backslash; '%' is doubled (field codes); then the value is
// escaped as a string value ('\' doubled, line breaks and tabs written as
// \n, \r, \t), so a literal backslash ends up as four.

#include <span>
#include <string>
#include <string_view>

namespace sonvex::shell {

// The Exec value for `executable` followed by the URL field code.
std::string desktop_exec_value(std::string_view executable);

std::string url_handler_desktop_entry(std::string_view product, std::string_view executable,
                                      std::span<const std::string_view> schemes);

}  // namespace sonvex::shell
