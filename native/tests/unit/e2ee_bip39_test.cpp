/*
 * Checks the conversion between 32 bytes of entropy and a phrase of 24 words, in both directions.
 * A phrase is split into words, counted, lower-cased and looked up, and its checksum is verified
 * last; the failure rows depend on that order. Small helpers build long phrases and turn either
 * outcome of decoding into one string, so a table can hold entropy and error texts alike. The word
 * list is tested as well, since a word's position in it is the value the word encodes.
 */
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <fstream>
#include <sstream>

#include "e2ee/bip39.hpp"
#include "test_util.hpp"

using namespace sonvex;
using namespace sonvex::e2ee;

namespace {

std::string join(const std::vector<std::string>& words, std::string_view sep = " ") {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i) out.append(sep);
    out.append(words[i]);
  }
  return out;
}

// Folds both outcomes into one string: 64 hex digits on success, or the error text after "error:
// ". The prefix cannot be mistaken for hex, so a failure never passes for entropy.
std::string decode_hex(std::string_view phrase) {
  auto r = mnemonic_to_entropy(phrase);
  if (auto* e = std::get_if<E2eeError>(&r)) return "error: " + e->text();
  return test::hex(std::get<Key32>(r));
}

std::string repeat(std::string_view w, int n, std::string_view sep = " ") {
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i) out.append(sep);
    out.append(w);
  }
  return out;
}

// 23 words of index 0 supply 253 zero bits; the last word supplies the remaining three and the
// checksum.
const std::string kZeroPhrase = repeat("abandon", 23) + " art";

}  // namespace

TEST(Bip39, StoredWordListIsTheDataFileWithCrLf) {
  std::string_view stored = bip39_stored_text();
  EXPECT_EQ(stored.size(), 15164u);
  std::ifstream in(SONVEX_SOURCE_DATA_DIR "/bip39-english.txt", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string crlf;
  // A carriage return is put before every newline of the data file, and the result must equal the
  // stored text byte for byte. If the data file itself were checked out with CR LF endings, this
  // would produce CR CR LF and the test would fail.
  for (char c : ss.str()) {
    if (c == '\n') crlf.push_back('\r');
    crlf.push_back(c);
  }
  EXPECT_EQ(stored, crlf);

  const auto& words = bip39_words();
  ASSERT_EQ(words.size(), 2048u);
  EXPECT_EQ(words.front(), "abandon");
  EXPECT_EQ(words.back(), "zoo");
  // Indexes start at 0, so the last of the 2048 words has 2047, the largest value that fits in 11
  // bits. An index of 2048 entries also shows that no word occurs twice.
  EXPECT_EQ(bip39_index().at("zoo"), 2047);
  EXPECT_EQ(bip39_index().at("abandon"), 0);
  EXPECT_EQ(bip39_index().size(), 2048u);
}

// 256 bits of entropy and 8 of checksum make 264, which is 24 words of 11 bits, taken from the
// highest bit down. Entropy starting 7f 7f begins with the bits 01111111 011, which is 1019,
// "legal"; 80 80 begins with 10000000 100, which is 1028, "letter".
TEST(Bip39, Standard256BitVectorsBothWays) {
  // The BIP-39 reference vectors for 256-bit entropy.
  const std::pair<const char*, const char*> vectors[] = {
      {"0000000000000000000000000000000000000000000000000000000000000000",
       "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
       "abandon abandon abandon abandon abandon abandon abandon abandon abandon art"},
      {"7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f",
       "legal winner thank year wave sausage worth useful legal winner thank year wave sausage worth useful legal winner "
       "thank year wave sausage worth title"},
      {"8080808080808080808080808080808080808080808080808080808080808080",
       "letter advice cage absurd amount doctor acoustic avoid letter advice cage absurd amount doctor acoustic avoid "
       "letter advice cage absurd amount doctor acoustic bless"},
      {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
       "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo vote"},
      {"68a79eaca2324873eacc50cb9c6eca8cc68ea5d936f98787c60c7ebc74e6ce7c",
       "hamster diagram private dutch cause delay private meat slide toddler razor book happy fancy gospel tennis maple "
       "dilemma loan word shrug inflict delay length"},
      {"9f6a2878b2520799a44ef18bc7df394e7061a224d2c33cd015b157d746869863",
       "panda eyebrow bullet gorilla call smoke muffin taste mesh discover soft ostrich alcohol speed nation flash devote "
       "level hobby quick inner drive ghost inside"},
      {"066dca1a2bb7e8a1db2832148ce9933eea0f3ac9548d793112d9a95c9407efad",
       "all hour make first leader extend hole alien behind guard gospel lava path output census museum junior mass "
       "reopen famous sing advance salt reform"},
      {"f585c11aec520db57dd353c69554b21a89b20fb0650966fa0a9d6f74fd989d8f",
       "void come effort suffer camp survey warrior heavy shoot primary clutch crush open amazing screen patrol group "
       "space point ten exist slush involve unfold"},
  };
  for (const auto& [entropy_hex, phrase] : vectors) {
    // The span only points into e and states a fixed length, so each vector must decode to exactly
    // 32 bytes and e must stay alive during the call.
    Bytes e = test::unhex(entropy_hex);
    EXPECT_EQ(join(entropy_to_mnemonic(std::span<const std::uint8_t, 32>(e.data(), 32))), phrase);
    EXPECT_EQ(decode_hex(phrase), entropy_hex);
  }
}

TEST(Bip39, TolerantSeparatorsAndCase) {
  const std::string zero = std::string(64, '0');
  // Some literals are split before "art" because a hex escape takes in every hex digit that
  // follows it: written in one piece, the a of "art" would be read as part of the escape. Keep the
  // split when adding rows.
  const std::string rows[] = {
      repeat("ABANDON", 23) + " ART",
      repeat("abandon", 23, ",") + ",art",
      repeat("abandon", 23, ". ") + ". art.",
      repeat("abandon", 23, "\n") + "\nart\n",
      repeat("abandon", 23, "\t") + "\tart",
      repeat("abandon", 23, "\xE2\x80\x94") + "\xE2\x80\x94" "art",             // em dash
      repeat("abandon", 23, " \xC2\xB7 ") + " \xC2\xB7 art",                    // middle dot
      "\xC2\xAB" + repeat("abandon", 23, "\xC2\xBB \xC2\xAB") + "\xC2\xBB \xC2\xAB" "art\xC2\xBB",  // guillemets
      "\xE2\x80\x9C" + kZeroPhrase + "\xE2\x80\x9D",                             // curly double quotes
      "\xE2\x80\x98" + kZeroPhrase + "\xE2\x80\x99",                             // curly single quotes
      repeat("abandon", 23, "\xE2\x80\x93") + "\xE2\x80\x93" "art",             // en dash
      repeat("abandon", 23, "\xE2\x80\xA6") + "\xE2\x80\xA6" "art",             // ellipsis
      repeat("abandon", 23, "\xE3\x80\x80") + "\xE3\x80\x80" "art",             // ideographic space
      repeat("abandon", 23, "\xC2\xA0") + "\xC2\xA0" "art",                     // no-break space
      repeat("abandon", 23, "\xE2\x80\xA8") + "\xE2\x80\xA8" "art",             // line separator
      repeat("abandon", 23, "!?;:@[]{}~`^_|\\/") + " art",
      "   " + kZeroPhrase + "   ",
  };
  // Every row is the same phrase in another dress, so all must decode to the same 32 zero bytes.
  for (const auto& r : rows) EXPECT_EQ(decode_hex(r), zero) << r;
}

TEST(Bip39, SplitWordsCutsAtHyphensAndApostrophes) {
  // Digits and accented letters belong to words, so "42x" stays whole, while "it's" becomes two
  // words. Neighbouring separators, such as the two spaces, give no empty word between them.
  auto words = split_phrase_words("zoo-vote it's  \xC3\xA9t\xC3\xA9 42x");
  std::vector<std::string> got(words.begin(), words.end());
  EXPECT_EQ(got, (std::vector<std::string>{"zoo", "vote", "it", "s", "\xC3\xA9t\xC3\xA9", "42x"}));
  EXPECT_TRUE(split_phrase_words("").empty());
  EXPECT_TRUE(split_phrase_words(" \t\n,.").empty());
  // A zero-width space (U+200B) is not white space: it stays inside the word.
  EXPECT_EQ(split_phrase_words("a\xE2\x80\x8B" "b").size(), 1u);
}

TEST(Bip39, FailuresInStepOrder) {
  // List numbers count as words. Each "1. abandon" gives two, so 24 numbered entries make the 48
  // named in the expected message.
  std::string numbered;
  for (int i = 0; i < 23; ++i) numbered += std::to_string(i + 1) + ". abandon ";
  numbered += "24. art";

  // Two unknown words are planted, at positions 4 and 8, to show that only the first is reported.
  std::vector<std::string> unknown(24, "abandon");
  unknown[4] = "Fooo";
  unknown[8] = "barr";
  unknown[23] = "art";

  // The rows with an unknown word must still split into 24 words, or the count would be refused
  // first: 22 words and "aban'don" make 24, as do 4, 1 and 19. In the last row every word is
  // known, but a final "abandon" carries checksum 0 where 0x66 is needed, so it alone reaches the
  // checksum error.
  const std::pair<std::string, std::string> rows[] = {
      {"", "Your recovery phrase has 24 words \xE2\x80\x94 this has 0."},
      {" \n\t ", "Your recovery phrase has 24 words \xE2\x80\x94 this has 0."},
      {repeat("abandon", 23), "Your recovery phrase has 24 words \xE2\x80\x94 this has 23."},
      {numbered, "Your recovery phrase has 24 words \xE2\x80\x94 this has 48."},
      // The count is checked before any word is looked up.
      {repeat("notaword", 23), "Your recovery phrase has 24 words \xE2\x80\x94 this has 23."},
      // The first unknown word, lower-cased; unknown words hide the checksum.
      {join(unknown), "\xE2\x80\x9C" "fooo\xE2\x80\x9D isn't a recovery phrase word. Check the spelling."},
      {repeat("abandon", 22) + " aban'don", "\xE2\x80\x9C" "aban\xE2\x80\x9D isn't a recovery phrase word. Check the spelling."},
      {repeat("abandon", 4) + " \xC3\x89T\xC3\x89 " + repeat("abandon", 19),
       "\xE2\x80\x9C\xC3\xA9t\xC3\xA9\xE2\x80\x9D isn't a recovery phrase word. Check the spelling."},
      {repeat("abandon", 24), "Those words aren't a valid recovery phrase. Check the order and spelling."},
  };
  for (const auto& [phrase, expected] : rows) EXPECT_EQ(decode_hex(phrase), "error: " + expected) << phrase;
}

// The last word of the all-zero phrase carries 3 entropy bits (zero) and
// the 8-bit checksum, the first byte of SHA-256 of 32 zero bytes: 0x66, word
// 102 "art". Words 103, 100, 98 and 110 differ from it in one of the
// checksum's low four bits only, which a check of the high half would pass.
TEST(Bip39, EveryBitOfTheChecksumCounts) {
  EXPECT_EQ(decode_hex(kZeroPhrase), std::string(64, '0'));
  // 102 is 01100110 in binary; flipping the bits worth 1, 2, 4 and 8 gives 103, 100, 98 and 110,
  // in the order listed. All stay below 256, so the three entropy bits remain zero and nothing but
  // the checksum can refuse them.
  for (const char* last : {"artefact", "arrive", "arrange", "assist"}) {
    EXPECT_EQ(decode_hex(repeat("abandon", 23) + " " + last),
              "error: Those words aren't a valid recovery phrase. Check the order and spelling.")
        << last;
  }
}

TEST(Bip39, HyphenatedWordsAndFullUnicodeLowerCasing) {
  // The hyphen splits the final item in two, which brings the count from 22 to 24.
  EXPECT_EQ(decode_hex(repeat("abandon", 22) + " abandon-art"), std::string(64, '0'));
  // U+212A KELVIN SIGN lower-cases to ASCII "k" under the full mapping only.
  EXPECT_EQ(decode_hex("LEGAL WINNER THAN\xE2\x84\xAA YEAR WAVE SAUSAGE WORTH USEFUL LEGAL WINNER THANK YEAR WAVE "
                       "SAUSAGE WORTH USEFUL LEGAL WINNER THANK YEAR WAVE SAUSAGE WORTH TITLE"),
            "7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f");
}
