/*
 * Parses absolute URLs with a byte-at-a-time state machine. UrlParser cleans the input, then run
 * feeds each byte, followed by an end-of-input marker, to step. Its states fill a WhatwgUrl
 * through a shared buffer and a position that a state may move back so that the next state
 * re-reads a byte. Hosts go through parse_host, which sorts them into IPv6, opaque, IPv4 and
 * domain forms and returns canonical text. Components are percent-encoded as they are read, so the
 * WhatwgUrl accessors and href only join stored text.
 */
#include "web/http/whatwg_url.hpp"

#include <array>
#include <cstddef>

namespace vantorel::web {

namespace {

using sablewick::Error;
using sablewick::Expected;
using sablewick::unexpected;

// This is the value at() returns past either end of the input; it lies outside the 0–255 range of
// a byte read as unsigned char, so no byte can be mistaken for it.
constexpr int kEof = -1;

bool is_alpha(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(int c) {
  return c >= '0' && c <= '9';
}
bool is_hex(int c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Valid only after is_hex: OR-ing 0x20 folds 'A'–'F' onto 'a'–'f', so both 'B' and 'b' give 11.
int hex_value(int c) {
  if (is_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

// The percent-encode sets, each a superset of the one before it (the special-query set extends
// the query set).
bool in_c0_control_set(unsigned char c) {
  // Also covers DEL and every byte from 0x80 up, so each UTF-8 byte of a non-ASCII character is
  // encoded on its own.
  return c < 0x20 || c > 0x7E;
}
bool in_fragment_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool in_query_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool in_special_query_set(unsigned char c) {
  return in_query_set(c) || c == '\'';
}
bool in_path_set(unsigned char c) {
  return in_query_set(c) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
}
bool in_userinfo_set(unsigned char c) {
  return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
         (c >= '[' && c <= '^') || c == '|';
}

// Appends the byte unchanged when it is outside the set, otherwise '%' and two upper-case hex
// digits: a space gives "%20", the byte 0xC3 gives "%C3".
template <class Set>
void encode_byte(std::string& out, char ch, Set in_set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const auto c = static_cast<unsigned char>(ch);
  if (!in_set(c)) {
    out.push_back(ch);
    return;
  }
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 0xF]);
}

bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}
bool is_forbidden_domain_code_point(unsigned char c) {
  // Domains further refuse control bytes, DEL and any '%' still present after percent-decoding.
  return is_forbidden_host_code_point(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// Used to drop a port equal to the scheme's default; "file" and non-special schemes have none, so
// any port they carry is kept.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}
bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// Always yields at least one part, and keeps empty parts: "a..b." gives "a", "", "b", "".
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto dot = s.find('.');
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    s.remove_prefix(dot + 1);
  }
}

// One part of an IPv4 address: decimal, octal after a leading "0", hex after "0x". Values far
// beyond 32 bits are clamped: they fail the range checks all the same.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  unsigned radix = 10;
  // After "0x" is stripped, an empty rest reads as 0, so "0x" alone is a number; a lone "0" stays
  // decimal.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  // 2^40 is above any valid part (all are below 2^32), so clamping keeps the value from
  // overflowing 64 bits while the range checks still fail it.
  constexpr std::uint64_t kClamp = std::uint64_t{1} << 40;
  std::uint64_t value = 0;
  for (const char ch : s) {
    const int c = static_cast<unsigned char>(ch);
    unsigned digit;
    if (radix == 16 && is_hex(c)) {
      digit = static_cast<unsigned>(hex_value(c));
    } else if (is_digit(c) && static_cast<unsigned>(c - '0') < radix) {
      digit = static_cast<unsigned>(c - '0');
    } else {
      return std::nullopt;
    }
    value = value * radix + digit;
    if (value > kClamp) value = kClamp;
  }
  return value;
}

// Looks at the last label, ignoring one trailing empty label left by a final dot. An all-decimal
// label counts even when it is too large; any other label counts only if it reads as a hex or
// octal number, so "com" does not.
bool ends_in_a_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  bool digits = !last.empty();
  for (const char c : last) digits = digits && is_digit(c);
  return digits || ipv4_number(last).has_value();
}

Expected<std::string, Error> parse_ipv4(std::string_view host) {
  const Error invalid("invalid IPv4 address");
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return unexpected(invalid);
  std::vector<std::uint64_t> numbers;
  for (const auto part : parts) {
    // An empty part, as in "1..2", is not a number and fails the whole address.
    const auto n = ipv4_number(part);
    if (!n) return unexpected(invalid);
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return unexpected(invalid);
  // With n parts the last one fills 5 − n bytes: all 4 bytes for a single part, 1 byte when there
  // are four parts.
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return unexpected(invalid);
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift > 0) out.push_back('.');
  }
  return out;
}

// Pieces are written in lower-case hex without leading zeros, and only one zero run is compressed:
// 2001:db8:0:0:1:0:0:1 becomes "[2001:db8::1:0:0:1]", and the later run of equal length stays as
// zeros.
std::string serialise_ipv6(const std::array<std::uint16_t, 8>& pieces) {
  // The first longest run of two or more zero pieces is written as "::".
  int compress = -1, best = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j == i ? i + 1 : j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore_zeros = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore_zeros && pieces[i] == 0) continue;
    ignore_zeros = false;
    if (i == compress) {
      // The piece before already wrote its ':', so one more is enough, except at the start where
      // both are needed.
      out += i == 0 ? "::" : ":";
      ignore_zeros = true;
      continue;
    }
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int digit = (pieces[i] >> shift) & 0xF;
      // Leading zero digits are skipped, but the last digit is always written, so a zero piece
      // gives "0".
      if (digit == 0 && !started && shift > 0) continue;
      started = true;
      out.push_back(kHex[digit]);
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// Reads the text between the brackets into eight 16-bit pieces and hands them to serialise_ipv6.
// compress records the piece index where "::" stood; the pieces read after it are moved to the end
// once reading stops.
Expected<std::string, Error> parse_ipv6(std::string_view s) {
  const Error invalid("invalid IPv6 address");
  std::array<std::uint16_t, 8> address{};
  int piece = 0, compress = -1;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : kEof; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return unexpected(invalid);
    p += 2;
    // A leading "::" uses up the first slot: piece and compress both become 1, and the zeros it
    // stands for come from the final shift.
    compress = ++piece;
  }
  while (at(p) != kEof) {
    if (piece == 8) return unexpected(invalid);
    if (at(p) == ':') {
      if (compress >= 0) return unexpected(invalid);
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    // Takes at most four hex digits per piece; a fifth is left unread and fails at the separator
    // check below, as in "12345::".
    while (length < 4 && is_hex(at(p))) {
      value = value * 0x10 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An IPv4 address in the last two pieces.
      if (length == 0) return unexpected(invalid);
      // The digits just read were taken as hex, so the pointer goes back to re-read them as the
      // first decimal number.
      p -= static_cast<std::size_t>(length);
      // The embedded address needs two free pieces, so it must start at piece 6 or earlier.
      if (piece > 6) return unexpected(invalid);
      int numbers_seen = 0;
      while (at(p) != kEof) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return unexpected(invalid);
        }
        if (!is_digit(at(p))) return unexpected(invalid);
        while (is_digit(at(p))) {
          const int number = at(p) - '0';
          // Leading zeros are refused: "01" fails, while a lone "0" is accepted.
          if (ipv4_piece < 0)
            ipv4_piece = number;
          else if (ipv4_piece == 0)
            return unexpected(invalid);
          else
            ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return unexpected(invalid);
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return unexpected(invalid);
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A lone ':' at the very end, as in "1:2:", is refused.
      if (at(p) == kEof) return unexpected(invalid);
    } else if (at(p) != kEof) {
      return unexpected(invalid);
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  // Moves the pieces read after compress to the end, last one first, leaving zeros behind. For
  // "1::2", piece 1 is skipped and "2" is stored at index 2, then swapped to index 7, giving
  // 1:0:0:0:0:0:0:2.
  if (compress >= 0) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    // Without "::", all eight pieces must be written out.
    return unexpected(invalid);
  }
  return serialise_ipv6(address);
}

// A parsed host: its kind, plus the serialised text that set_host copies into the WhatwgUrl.
struct Host {
  WhatwgUrl::HostKind kind;
  std::string serialised;
};

Expected<Host, Error> parse_opaque_host(std::string_view input) {
  std::string out;
  for (const char c : input) {
    if (is_forbidden_host_code_point(static_cast<unsigned char>(c)))
      return unexpected(Error("invalid host character"));
    encode_byte(out, c, in_c0_control_set);
  }
  return Host{out.empty() ? WhatwgUrl::HostKind::empty : WhatwgUrl::HostKind::opaque, std::move(out)};
}

Expected<Host, Error> parse_host(std::string_view input, bool special) {
  using Kind = WhatwgUrl::HostKind;
  // A bracketed host is always parsed as IPv6, for special and non-special schemes alike.
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return unexpected(Error("invalid IPv6 address"));
    auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
    if (!v6) return unexpected(std::move(v6).error());
    return Host{Kind::ipv6, std::move(*v6)};
  }
  if (!special) return parse_opaque_host(input);

  // Percent-decoded, then mapped to ASCII, which for an ASCII name is lower-casing alone.
  std::string domain;
  domain.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    int c = static_cast<unsigned char>(input[i]);
    // A '%' not followed by two hex digits stays as '%', and the domain check below refuses it.
    // "EXAMPLE%2Ecom" decodes to "example.com"; a decoded "%2F" becomes '/' and is refused there
    // too.
    if (c == '%' && i + 2 < input.size() && is_hex(static_cast<unsigned char>(input[i + 1])) &&
        is_hex(static_cast<unsigned char>(input[i + 2]))) {
      c = hex_value(static_cast<unsigned char>(input[i + 1])) * 16 +
          hex_value(static_cast<unsigned char>(input[i + 2]));
      i += 2;
    }
    if (c >= 0x80) return unexpected(Error("invalid international domain name"));
    domain.push_back(lower(static_cast<char>(c)));
  }
  if (domain.empty()) return unexpected(Error("empty host"));
  for (const char c : domain)
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c)))
      return unexpected(Error("invalid domain character"));
  // A domain whose last label is a number must be a valid IPv4 address, or the URL fails:
  // "example.123" is refused rather than kept as a domain.
  if (ends_in_a_number(domain)) {
    auto v4 = parse_ipv4(domain);
    if (!v4) return unexpected(std::move(v4).error());
    return Host{Kind::ipv4, std::move(*v4)};
  }
  return Host{Kind::domain, std::move(domain)};
}

// Path bytes reach these checks already percent-encoded, and '.' itself is never encoded, so the
// "%2e" spellings must be matched explicitly.
bool is_single_dot(std::string_view s) {
  return s == "." || s == "%2e" || s == "%2E";
}
bool is_double_dot(std::string_view s) {
  // The length check limits the lower-cased copy to candidates of two to six bytes.
  if (s.size() < 2 || s.size() > 6) return false;
  std::string l;
  for (const char c : s) l.push_back(lower(c));
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}

}  // namespace

namespace detail {

// The basic URL parser's state machine, without a base URL and without state override.
class UrlParser {
 public:
  explicit UrlParser(std::string_view raw) {
    // Leading and trailing C0 controls and spaces are stripped, tabs and line breaks removed.
    std::size_t begin = 0, end = raw.size();
    while (begin < end && static_cast<unsigned char>(raw[begin]) <= 0x20) ++begin;
    while (end > begin && static_cast<unsigned char>(raw[end - 1]) <= 0x20) --end;
    input_.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i)
      if (raw[i] != '\t' && raw[i] != '\n' && raw[i] != '\r') input_.push_back(raw[i]);
  }

  Expected<WhatwgUrl, Error> run();

 private:
  enum class State {
    scheme_start,
    scheme,
    special_authority_slashes,
    special_authority_ignore_slashes,
    path_or_authority,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
  };

  // Both ends read as kEof, so lookahead at p_ + 1 needs no bounds check of its own.
  int at(std::ptrdiff_t i) const {
    return i >= 0 && static_cast<std::size_t>(i) < input_.size() ? static_cast<unsigned char>(input_[i])
                                                                 : kEof;
  }
  bool special() const { return is_special_scheme(url_.scheme_); }
  // A slash, or for special URLs also a backslash.
  bool is_slash(int c) const { return c == '/' || (special() && c == '\\'); }
  // The bytes that end an authority or a host: end of input, '?', '#', and whatever is_slash
  // counts as a slash.
  bool ends_authority(int c) const { return c == kEof || c == '?' || c == '#' || is_slash(c); }

  // On failure the error goes through fail and the URL keeps its earlier host fields.
  bool set_host(std::string_view text) {
    auto host = parse_host(text, special());
    if (!host) return fail(std::move(host).error());
    url_.host_kind_ = host->kind;
    url_.host_ = std::move(host->serialised);
    return true;
  }
  // Always returns false, so a state can stop the run in one return; run then hands error_ back to
  // the caller.
  bool fail(Error e) {
    error_ = std::move(e);
    return false;
  }
  // A slash or backslash moves on to `next`; anything else is the first byte of the path.
  void slash_or_path(int c, State next) {
    // Backslashes are accepted unconditionally here because only the file states call this, and
    // file is a special scheme.
    if (c == '/' || c == '\\') {
      state_ = next;
    } else {
      state_ = State::path;
      --p_;
    }
  }
  void set_empty_host() {
    url_.host_kind_ = WhatwgUrl::HostKind::empty;
    url_.host_.clear();
  }
  // emplace makes a missing query present but empty, so a bare '?' (or, below, a bare '#')
  // survives into href.
  void start_query() {
    url_.query_.emplace();
    state_ = State::query;
  }
  void start_fragment() {
    url_.fragment_.emplace();
    state_ = State::fragment;
  }
  void shorten_path() {
    auto& path = url_.path_;
    if (url_.scheme_ == "file" && path.size() == 1 && path[0].size() == 2 && is_alpha(path[0][0]) &&
        path[0][1] == ':')
      return;
    if (!path.empty()) path.pop_back();
  }

  bool step(int c);

  // The cleaned input; p_ indexes it, and a state may move p_ back so that the next step re-reads
  // a byte.
  std::string input_;
  std::ptrdiff_t p_ = 0;
  State state_ = State::scheme_start;
  // Shared by the scheme, authority, host, port, file-host and path states; each state that passes
  // its contents on also clears it.
  std::string buffer_;
  // at_sign_seen_ turns a later '@' into user information; inside_brackets_ keeps IPv6 colons from
  // starting a port; password_token_seen_ routes the bytes after the first ':' to the password.
  bool at_sign_seen_ = false, inside_brackets_ = false, password_token_seen_ = false;
  WhatwgUrl url_;
  Error error_;
};

Expected<WhatwgUrl, Error> UrlParser::run() {
  for (;;) {
    if (!step(at(p_))) return unexpected(std::move(error_));
    if (p_ >= static_cast<std::ptrdiff_t>(input_.size())) break;
    ++p_;
  }
  return std::move(url_);
}

bool UrlParser::step(int c) {
  switch (state_) {
    case State::scheme_start:
      // Input that does not start with a letter, such as "/x" or "//h", has no scheme and is
      // refused, since there is no base to resolve it against.
      if (!is_alpha(c)) return fail(Error("relative URL without a base"));
      buffer_.push_back(lower(static_cast<char>(c)));
      state_ = State::scheme;
      return true;

    case State::scheme:
      if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
        buffer_.push_back(lower(static_cast<char>(c)));
        return true;
      }
      // Reaching the end or a byte outside the scheme alphabet before ':' means there is no
      // scheme: "example.com" fails here.
      if (c != ':') return fail(Error("relative URL without a base"));
      url_.scheme_ = std::move(buffer_);
      buffer_.clear();
      if (url_.scheme_ == "file") {
        state_ = State::file;
      } else if (special()) {
        state_ = State::special_authority_slashes;
      } else if (at(p_ + 1) == '/') {
        state_ = State::path_or_authority;
        ++p_;
      } else {
        // Anything else, as in "mailto:x", is an opaque path held whole in path_[0].
        url_.opaque_path_ = true;
        url_.path_.assign(1, std::string());
        state_ = State::opaque_path;
      }
      return true;

    case State::special_authority_slashes:
      state_ = State::special_authority_ignore_slashes;
      // Exactly "//" is skipped here. Otherwise the byte is re-read by the next state, which skips
      // any run of slashes and backslashes, so "http:example.com" also gets example.com as its
      // host.
      if (c == '/' && at(p_ + 1) == '/')
        ++p_;
      else
        --p_;
      return true;

    case State::special_authority_ignore_slashes:
      if (c != '/' && c != '\\') {
        state_ = State::authority;
        --p_;
      }
      return true;

    case State::path_or_authority:
      if (c == '/') {
        state_ = State::authority;
      } else {
        state_ = State::path;
        --p_;
      }
      return true;

    case State::authority:
      if (c == '@') {
        if (at_sign_seen_) buffer_.insert(0, "%40");
        at_sign_seen_ = true;
        for (const char b : buffer_) {
          // Only the first ':' splits the username from the password; any later ':' is encoded
          // into the password.
          if (b == ':' && !password_token_seen_) {
            password_token_seen_ = true;
            continue;
          }
          encode_byte(password_token_seen_ ? url_.password_ : url_.username_, b, in_userinfo_set);
        }
        buffer_.clear();
      } else if (ends_authority(c)) {
        if (at_sign_seen_ && buffer_.empty()) return fail(Error("empty host"));
        p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
        buffer_.clear();
        state_ = State::host;
      } else {
        buffer_.push_back(static_cast<char>(c));
      }
      return true;

    case State::host:
      // inside_brackets_ keeps the colons of "[::1]" in the host text instead of starting a port.
      if (c == ':' && !inside_brackets_) {
        if (buffer_.empty()) return fail(Error("empty host"));
        if (!set_host(buffer_)) return false;
        buffer_.clear();
        state_ = State::port;
      } else if (ends_authority(c)) {
        --p_;
        if (special() && buffer_.empty()) return fail(Error("empty host"));
        if (!set_host(buffer_)) return false;
        buffer_.clear();
        state_ = State::path_start;
      } else {
        if (c == '[') inside_brackets_ = true;
        if (c == ']') inside_brackets_ = false;
        buffer_.push_back(static_cast<char>(c));
      }
      return true;

    case State::port:
      if (is_digit(c)) {
        buffer_.push_back(static_cast<char>(c));
        return true;
      }
      if (!ends_authority(c)) return fail(Error("invalid port number"));
      if (!buffer_.empty()) {
        // The limit is checked after every digit, so a long run of digits cannot overflow: "65536"
        // fails on its last digit, while "0080" reads as 80.
        std::uint32_t port = 0;
        for (const char d : buffer_) {
          port = port * 10 + static_cast<std::uint32_t>(d - '0');
          if (port > 65535) return fail(Error("invalid port number"));
        }
        if (default_port(url_.scheme_) == port)
          url_.port_.reset();
        else
          url_.port_ = static_cast<std::uint16_t>(port);
        buffer_.clear();
      }
      state_ = State::path_start;
      --p_;
      return true;

    case State::file:
      // A file URL always has a host, which stays empty unless file_host finds one.
      set_empty_host();
      slash_or_path(c, State::file_slash);
      return true;

    case State::file_slash:
      slash_or_path(c, State::file_host);
      return true;

    case State::file_host:
      if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
        --p_;
        if (is_windows_drive_letter(buffer_)) {
          // "file://C:/x": the drive letter is the first path segment; the buffer goes on into
          // the path state.
          state_ = State::path;
        } else if (buffer_.empty()) {
          state_ = State::path_start;
        } else {
          if (!set_host(buffer_)) return false;
          if (url_.host_ == "localhost") set_empty_host();
          buffer_.clear();
          state_ = State::path_start;
        }
      } else {
        buffer_.push_back(static_cast<char>(c));
      }
      return true;

    case State::path_start:
      // Special URLs always enter the path state and consume one leading slash, so even an empty
      // path gets a segment. Other URLs may go straight to a query or fragment, and at the end
      // they keep an empty path.
      if (special()) {
        state_ = State::path;
        if (c != '/' && c != '\\') --p_;
      } else if (c == '?') {
        start_query();
      } else if (c == '#') {
        start_fragment();
      } else if (c != kEof) {
        state_ = State::path;
        if (c != '/') --p_;
      }
      return true;

    case State::path:
      if (c == kEof || is_slash(c) || c == '?' || c == '#') {
        // Dot segments are resolved as each segment ends. ".." drops the last segment and, when
        // the path ends there, adds an empty one to keep the trailing slash: "/a/b/.." gives
        // "/a/". A single dot is dropped, adding an empty segment only at the end.
        if (is_double_dot(buffer_)) {
          shorten_path();
          if (!is_slash(c)) url_.path_.emplace_back();
        } else if (is_single_dot(buffer_) && !is_slash(c)) {
          url_.path_.emplace_back();
        } else if (!is_single_dot(buffer_)) {
          if (url_.scheme_ == "file" && url_.path_.empty() && is_windows_drive_letter(buffer_))
            buffer_[1] = ':';
          url_.path_.push_back(buffer_);
        }
        buffer_.clear();
        if (c == '?') {
          start_query();
        } else if (c == '#') {
          start_fragment();
        }
      } else {
        // In non-special URLs a backslash is not a slash; it reaches this point and, being outside
        // the path set, is kept as it is.
        encode_byte(buffer_, static_cast<char>(c), in_path_set);
      }
      return true;

    case State::opaque_path:
      if (c == '?') {
        start_query();
      } else if (c == '#') {
        start_fragment();
      } else if (c == ' ') {
        // A space is encoded only right before '?' or '#': "sms:x ?y" gets the path "x%20" and the
        // query "y", while "mailto:a b" keeps its space.
        const int next = at(p_ + 1);
        url_.path_[0] += next == '?' || next == '#' ? "%20" : " ";
      } else if (c != kEof) {
        encode_byte(url_.path_[0], static_cast<char>(c), in_c0_control_set);
      }
      return true;

    case State::query:
      if (c == '#') {
        start_fragment();
      } else if (c != kEof) {
        // Special schemes also encode the apostrophe: "?a'b" is stored as "a%27b" for http, but as
        // "a'b" for a non-special scheme.
        if (special())
          encode_byte(*url_.query_, static_cast<char>(c), in_special_query_set);
        else
          encode_byte(*url_.query_, static_cast<char>(c), in_query_set);
      }
      return true;

    case State::fragment:
      // Everything up to the end belongs to the fragment, any further '#' included.
      if (c != kEof) encode_byte(*url_.fragment_, static_cast<char>(c), in_fragment_set);
      return true;
  }
  return true;
}

}  // namespace detail

bool WhatwgUrl::special() const {
  return is_special_scheme(scheme_);
}

// An empty host, as in most file URLs, gives the empty text rather than none.
std::optional<std::string> WhatwgUrl::host() const {
  if (host_kind_ == HostKind::none) return std::nullopt;
  return host_;
}

std::string WhatwgUrl::path() const {
  // An opaque path comes back as one text. Otherwise each segment is preceded by '/', so no
  // segments give "" and one empty segment gives "/".
  if (opaque_path_) return path_.empty() ? std::string() : path_[0];
  std::string out;
  for (const auto& segment : path_) {
    out.push_back('/');
    out += segment;
  }
  return out;
}

std::string WhatwgUrl::href() const {
  std::string out = scheme_;
  out.push_back(':');
  if (host_kind_ != HostKind::none) {
    out += "//";
    // User information is written only when one of its parts is non-empty, and the ':' only when
    // there is a password.
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) {
        out.push_back(':');
        out += password_;
      }
      out.push_back('@');
    }
    out += host_;
    if (port_) {
      out.push_back(':');
      out += std::to_string(*port_);
    }
  } else if (!opaque_path_ && path_.size() > 1 && path_[0].empty()) {
    // Without "/." the path "//x" would read back as a host.
    out += "/.";
  }
  out += path();
  if (query_) {
    out.push_back('?');
    out += *query_;
  }
  if (fragment_) {
    out.push_back('#');
    out += *fragment_;
  }
  return out;
}

// Each call builds a fresh parser, since run uses up the parser's state.
Expected<WhatwgUrl, Error> parse_whatwg_url(std::string_view input) {
  return detail::UrlParser(input).run();
}

}  // namespace vantorel::web
