/*
 * Builds the text of a desktop entry for a URL handler. The executable passes through two layers,
 * first the quoting of Exec arguments and then the escaping that string values get.
 */
#include "shell/core/desktop_entry.hpp"

namespace sonvex::shell {

namespace {

// A string value's escapes; a leading blank is written "\s".
std::string escape_string_value(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case ' ':
        // Only a blank at the very start needs the escape; later ones stay as they are.
        out += i == 0 ? "\\s" : " ";
        break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::string desktop_exec_value(std::string_view executable) {
  std::string quoted = "\"";
  for (char c : executable) {
    // A "$" becomes "\$" here and "\\$" after escape_string_value; a "%" becomes "%%".
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  // Added after the loop, so the "%" of the field code is not doubled.
  quoted += "\" %u";
  return escape_string_value(quoted);
}

std::string url_handler_desktop_entry(std::string_view product, std::string_view executable,
                                      std::span<const std::string_view> schemes) {
  std::string mime;
  for (std::string_view s : schemes) {
    mime += "x-scheme-handler/";
    mime += s;
    // Each scheme ends with ";", the last one too.
    mime += ';';
  }
  std::string out = "[Desktop Entry]\nType=Application\n";
  out += "Name=" + escape_string_value(product) + "\n";
  out += "Exec=" + desktop_exec_value(executable) + "\n";
  out += "NoDisplay=true\nTerminal=false\n";
  out += "MimeType=" + mime + "\n";
  return out;
}

}  // namespace sonvex::shell
