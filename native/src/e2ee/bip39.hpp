#pragma once
// The 24-word recovery phrase: 256 bits of entropy and an 8-bit checksum
// (the first byte of SHA-256 of the entropy) as 24 numbers of 11 bits, each
// a word of the English word list.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "common/secure.hpp"
#include "e2ee/error.hpp"

namespace sonvex::e2ee {

// The stored form of the word list: one word per line, every line ended by CR LF.
std::string_view bip39_stored_text();

const std::vector<std::string_view>& bip39_words();
const std::unordered_map<std::string_view, std::uint16_t>& bip39_index();

std::vector<std::string> entropy_to_mnemonic(std::span<const std::uint8_t, 32> entropy);

// The words of a pasted phrase: the text cut at white space, ASCII
// punctuation and a few typographic marks, empty pieces dropped.
std::vector<std::string_view> split_phrase_words(std::string_view text);

// Either the entropy or the first failure among word count, unknown word and
// checksum, in that order.
std::variant<Key32, E2eeError> mnemonic_to_entropy(std::string_view phrase);

}  // namespace sonvex::e2ee
