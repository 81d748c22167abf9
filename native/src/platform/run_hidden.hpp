#pragma once
// Runs a console program for the text it prints, without a terminal or a
// standard input of its own.
//
//   stdin  <- /dev/null (reads see the end at once)
//   stdout -> pipe ─┐ read together until both end,
//   stderr -> pipe ─┘ stderr thrown away
//
// The program is found through PATH and gets each argument as its own argv
// entry. Its exit status is not looked at: a failing program that prints
// still gives its text. It runs in a process group of its own; when the time
// limit passes or a read fails, the whole group is killed, so a hung program
// and whatever it started are gone when the call returns.

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sonvex::platform {

inline constexpr std::chrono::milliseconds kRunHiddenLimit{5000};

// At most this much of the standard output is kept; the rest is read and
// dropped, so a chatty program cannot grow the caller without bound.
inline constexpr std::size_t kRunHiddenMaxOutput = 1 << 20;

// The standard output as UTF-8 (invalid sequences replaced by U+FFFD) with
// Unicode white space trimmed at both ends; none when that is empty, when
// the program cannot be started, a pipe cannot be read, or it has not
// ended within `limit`.
std::optional<std::string> run_hidden(std::string_view program, std::span<const std::string> args,
                                      std::chrono::milliseconds limit = kRunHiddenLimit);

}  // namespace sonvex::platform
