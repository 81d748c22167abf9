/*
 * Turns an account key into a small JSON record, keeps it in the system credential store under a
 * name built from the user id, and turns it back. Saving encodes the key, opens the entry and
 * overwrites its secret. Loading fetches the secret and hands the text to a single-use parser,
 * whose fields must then pass version, base64, id and length checks before a key is returned. The
 * parser's methods share one position in borrowed text: each starts where the last one stopped,
 * and a false from one of them ends the whole read.
 */
#include "e2ee/keychain.hpp"

#include <cstdint>

#include "common/encoding.hpp"

namespace sonvex::e2ee {
namespace {

// Part of the name under which saved keys are looked up: with another prefix, load_stored_key
// would no longer find existing entries. It differs from the draft prefix so that one user's two
// entries never collide.
constexpr std::string_view kAccountKeyPrefix = "account-key.";
constexpr std::string_view kDraftPrefix = "recovery-phrase-draft.";

// A strict JSON (RFC 8259) reader for the stored record, written for this one
// shape so that every copy of the key text lives in self-wiping buffers.
// It validates the whole text, ignored values included, and refuses invalid
// UTF-8, lone surrogate escapes and nesting deeper than 128.
class StoredKeyReader {
 public:
  explicit StoredKeyReader(std::string_view text) : m_s(text) {}

  // May be partly filled when read() returns false, so use it only after true.
  struct Fields {
    std::optional<unsigned> v;  // set only for an integer 0..255
    SecureString key_id;
    SecureString key;
  };

  bool read(Fields& out) {
    skip_ws();
    bool ok = false;
    if (peek() == '{') {
      ok = read_object(out);
    } else if (peek() == '[') {
      ok = read_array(out);
    }
    if (!ok) return false;
    skip_ws();
    // Text left over after the record, such as a second object, makes the read fail.
    return m_pos == m_s.size();
  }

 private:
  static constexpr int kMaxDepth = 128;

  // Bytes are widened as unsigned so that -1 can only mean the end of the text; as a signed char,
  // 0xFF would also come out as -1.
  int peek() const { return m_pos < m_s.size() ? static_cast<unsigned char>(m_s[m_pos]) : -1; }
  bool eat(char c) {
    if (peek() != static_cast<unsigned char>(c)) return false;
    ++m_pos;
    return true;
  }
  void skip_ws() {
    while (m_pos < m_s.size() && (m_s[m_pos] == ' ' || m_s[m_pos] == '\t' || m_s[m_pos] == '\n' || m_s[m_pos] == '\r'))
      ++m_pos;
  }

  // {"v":…, "keyId":…, "key":…} with other members ignored; each of the
  // three exactly once.
  bool read_object(Fields& out) {
    ++m_pos;  // '{'
    bool seen_v = false, seen_id = false, seen_key = false;
    skip_ws();
    if (!eat('}')) {
      for (;;) {
        skip_ws();
        SecureString name;
        if (!read_string(name)) return false;
        skip_ws();
        if (!eat(':')) return false;
        skip_ws();
        const std::string_view n = name.view();
        if (n == "v") {
          // The seen flag is tested before the value is read, so a repeated member fails without
          // overwriting the first one.
          if (seen_v || !read_version(out)) return false;
          seen_v = true;
        } else if (n == "keyId") {
          if (seen_id || !read_string(out.key_id)) return false;
          seen_id = true;
        } else if (n == "key") {
          if (seen_key || !read_string(out.key)) return false;
          seen_key = true;
        } else if (!skip_value(1)) {
          return false;
        }
        skip_ws();
        if (eat('}')) break;
        // After a comma the loop insists on another name, so a trailing comma as in {"v":1,} is
        // refused.
        if (!eat(',')) return false;
      }
    }
    return seen_v && seen_id && seen_key;
  }

  // [v, keyId, key], exactly three elements.
  bool read_array(Fields& out) {
    ++m_pos;  // '['
    skip_ws();
    if (!read_version(out)) return false;
    skip_ws();
    if (!eat(',')) return false;
    skip_ws();
    if (!read_string(out.key_id)) return false;
    skip_ws();
    if (!eat(',')) return false;
    skip_ws();
    if (!read_string(out.key)) return false;
    skip_ws();
    return eat(']');
  }

  // The version must be a JSON integer (no fraction, no exponent) from 0 to 255.
  bool read_version(Fields& out) {
    bool integer = false, negative = false;
    std::size_t start = 0;
    if (!read_number(integer, negative, start)) return false;
    // A minus sign is refused even for -0, whose digits alone would pass as 0.
    if (!integer || negative) return false;
    unsigned value = 0;
    // With no fraction or exponent, m_pos stands just past the last digit, so this range holds
    // digits only. Testing at each step keeps value from overflowing however long the number is:
    // 256 goes 2, 25, 256 and stops.
    for (std::size_t i = start; i < m_pos; ++i) {
      value = value * 10 + static_cast<unsigned>(m_s[i] - '0');
      if (value > 255) return false;
    }
    out.v = value;
    return true;
  }

  // -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
  bool read_number(bool& integer, bool& negative, std::size_t& digits_start) {
    negative = eat('-');
    digits_start = m_pos;
    auto digit = [&] { return peek() >= '0' && peek() <= '9'; };
    // A leading 0 ends the integer part. For 01 the reader stops before the 1, and the caller then
    // fails because it finds neither a comma nor a closing bracket.
    if (eat('0')) {
    } else if (digit()) {
      while (digit()) ++m_pos;
    } else {
      return false;
    }
    integer = true;
    if (eat('.')) {
      integer = false;
      if (!digit()) return false;
      while (digit()) ++m_pos;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++m_pos;
      integer = false;
      if (peek() == '+' || peek() == '-') ++m_pos;
      if (!digit()) return false;
      while (digit()) ++m_pos;
    }
    return true;
  }

  bool read_hex4(std::uint32_t& out) {
    // Checked once up front, so the loop can index without looking for the end.
    if (m_pos + 4 > m_s.size()) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = m_s[m_pos++];
      int d = -1;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      if (d < 0) return false;
      out = out << 4 | static_cast<std::uint32_t>(d);
    }
    return true;
  }

  // Expects a code point up to U+10FFFF that is no surrogate; read_string sorts those out first.
  // For example, U+00E9 becomes C3 A9 and U+1F600 becomes F0 9F 98 80.
  static void put_utf8(SecureString& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | cp >> 6));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | cp >> 12));
      out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | cp >> 18));
      out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // One well-formed UTF-8 sequence starting at m_pos (lead byte >= 0x80).
  bool copy_utf8_sequence(SecureString& out) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(m_s[i]); };
    const unsigned char lead = b(m_pos);
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    // C0 and C1 are left out because they could only start overlong forms of ASCII; 80 to BF are
    // continuation bytes and cannot lead.
    if (lead >= 0xC2 && lead <= 0xDF) {
      len = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      len = 3;
      if (lead == 0xE0) lo = 0xA0;  // no overlong forms
      if (lead == 0xED) hi = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      len = 4;
      if (lead == 0xF0) lo = 0x90;
      if (lead == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
      return false;
    }
    // Must come before the bytes after the lead are looked at, since b() does no bounds check.
    if (m_pos + len > m_s.size()) return false;
    if (b(m_pos + 1) < lo || b(m_pos + 1) > hi) return false;
    for (std::size_t i = 2; i < len; ++i) {
      if (b(m_pos + i) < 0x80 || b(m_pos + i) > 0xBF) return false;
    }
    out.append(m_s.substr(m_pos, len));
    m_pos += len;
    return true;
  }

  // Replaces out with the decoded string, without its quotes. On failure out keeps whatever was
  // decoded so far.
  bool read_string(SecureString& out) {
    out.clear();
    if (!eat('"')) return false;
    for (;;) {
      const int c = peek();
      if (c < 0) return false;
      if (c == '"') {
        ++m_pos;
        return true;
      }
      // JSON allows control characters in strings only as escapes, so a raw newline or tab fails
      // here.
      if (c < 0x20) return false;
      if (c >= 0x80) {
        if (!copy_utf8_sequence(out)) return false;
        continue;
      }
      ++m_pos;
      if (c != '\\') {
        out.push_back(static_cast<char>(c));
        continue;
      }
      const int e = peek();
      // If the text ends after the backslash, e is -1 and m_pos goes one past the end. The default
      // case then fails, and the read stops there.
      ++m_pos;
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          std::uint32_t cp = 0;
          if (!read_hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // lone trailing surrogate
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            std::uint32_t low = 0;
            if (!eat('\\') || !eat('u') || !read_hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          put_utf8(out, cp);
          break;
        }
        default:
          return false;
      }
    }
  }

  // Checks and steps over one value of an ignored member. depth is 1 for the member's own value
  // and grows by one per level, which bounds the recursion, and so the stack, on deeply nested
  // text.
  bool skip_value(int depth) {
    if (depth > kMaxDepth) return false;
    switch (peek()) {
      case '"': {
        SecureString ignored;
        return read_string(ignored);
      }
      case '{': {
        ++m_pos;
        skip_ws();
        if (eat('}')) return true;
        for (;;) {
          skip_ws();
          SecureString ignored;
          if (!read_string(ignored)) return false;
          skip_ws();
          if (!eat(':')) return false;
          skip_ws();
          if (!skip_value(depth + 1)) return false;
          skip_ws();
          if (eat('}')) return true;
          if (!eat(',')) return false;
        }
      }
      case '[': {
        ++m_pos;
        skip_ws();
        if (eat(']')) return true;
        for (;;) {
          skip_ws();
          if (!skip_value(depth + 1)) return false;
          skip_ws();
          if (eat(']')) return true;
          if (!eat(',')) return false;
        }
      }
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: {
        bool integer = false, negative = false;
        std::size_t start = 0;
        return read_number(integer, negative, start);
      }
    }
  }

  bool literal(std::string_view word) {
    // Matches only the word itself; in truex the x is left for the caller, which refuses it. Near
    // the end substr gives a shorter piece, which cannot be equal.
    if (m_s.substr(m_pos, word.size()) != word) return false;
    m_pos += word.size();
    return true;
  }

  // Borrowed, so the text must outlive the reader.
  std::string_view m_s;
  std::size_t m_pos = 0;
};

}  // namespace

std::string account_key_account(const Uuid& user_id) {
  return std::string(kAccountKeyPrefix) + user_id.to_string();
}

std::string recovery_draft_account(const Uuid& user_id) { return std::string(kDraftPrefix) + user_id.to_string(); }

Result<std::unique_ptr<platform::CredentialEntry>> keychain_entry(std::string_view account) {
  return platform::credential_store().entry(kKeychainService, account);
}

SecureString encode_stored_key(const AccountKey& key) {
  SecureString key_text = base64_encode_secret(key.key.span());
  SecureString out;
  // The exact length: 16 for the opening up to the id, 36 for the id, 9 up to the key, 44 for the
  // base64 of 32 bytes and 2 to close. The buffer then need not grow while key text is being
  // appended.
  out.reserve(107);
  // Built without escaping, which works because neither a UUID nor base64 contains a quote or a
  // backslash. The reader refuses any version but 1, so the two must change together.
  out.append(R"({"v":1,"keyId":")");
  out.append(key.key_id.to_string());
  out.append(R"(","key":")");
  out.append(key_text.view());
  out.append(R"("})");
  return out;
}

std::optional<AccountKey> decode_stored_key(std::string_view text) {
  StoredKeyReader::Fields fields;
  if (!StoredKeyReader(text).read(fields)) return std::nullopt;
  if (fields.v != 1u) return std::nullopt;
  auto bytes = base64_decode_strict(fields.key.view());
  // The base64 text is dropped as soon as it is decoded, before the result is checked, so the
  // failing paths do not keep it either.
  fields.key.clear();
  if (!bytes) return std::nullopt;
  auto key_id = Uuid::parse(fields.key_id.view());
  // The length test has to come before the copy below, which writes as many bytes as were decoded
  // and does not check the room in out.key.
  if (!key_id || bytes->size() != 32) return std::nullopt;
  AccountKey out;
  std::copy(bytes->begin(), bytes->end(), out.key.data());
  out.key_id = *key_id;
  return out;
}

// The caller cannot tell a missing entry from a damaged record or a store that failed; all of them
// come back empty.
std::optional<AccountKey> load_stored_key(const Uuid& user_id) {
  auto entry = keychain_entry(account_key_account(user_id));
  if (!entry) return std::nullopt;
  auto secret = (*entry)->get_secret();
  if (!secret) return std::nullopt;
  return decode_stored_key(secret->view());
}

Status save_stored_key(const Uuid& user_id, const AccountKey& key) {
  SecureString record = encode_stored_key(key);
  auto entry = keychain_entry(account_key_account(user_id));
  // An entry that cannot be opened returns the store's error unchanged; only a failed write gets
  // the message prefix below.
  if (!entry) return std::move(entry).take_error();
  // One replacing write: the store swaps the secret of an existing entry, so a
  // failed write leaves the earlier key in place rather than no key at all.
  if (auto st = (*entry)->set_secret(record.view()); !st) {
    return fail("Couldn't save your key to the system keychain: " + st.error());
  }
  return {};
}

void delete_recovery_phrase_draft(const Uuid& user_id) {
  auto entry = keychain_entry(recovery_draft_account(user_id));
  if (!entry) return;
  (void)(*entry)->delete_secret();
}

}  // namespace sonvex::e2ee
