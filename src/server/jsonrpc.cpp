#include "server/jsonrpc.hpp"

#include <algorithm>
#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/serializer.hpp>
#include <boost/json/value_stack.hpp>
#include <cstdint>

namespace vantorel::server::jsonrpc {

namespace json = boost::json;

namespace {

// Builds the message's value as boost::json::parse does, and on the side keeps the text of the
// two numbers that name a request: the message's `id` and `params.requestId`. The value holds
// numbers as int64, uint64 or double, which cannot give every id back as it was written.
class MessageHandler {
 public:
  static constexpr std::size_t max_object_size = json::object::max_size();
  static constexpr std::size_t max_array_size = json::array::max_size();
  static constexpr std::size_t max_key_size = json::string::max_size();
  static constexpr std::size_t max_string_size = json::string::max_size();

  json::value_stack st;
  // The number texts of the last `id` and the last `params.requestId`: when a member name is
  // repeated, the value keeps the last one, and so do these.
  std::optional<std::string> id_number;
  std::optional<std::string> request_id_number;

  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }

  bool on_object_begin(json::error_code&) {
    ++depth_;
    if (depth_ == 2) in_params_ = member_ == Member::kParams;
    return true;
  }
  bool on_object_end(std::size_t n, json::error_code&) {
    st.push_object(n);
    if (depth_ == 2) in_params_ = false;
    --depth_;
    return true;
  }
  bool on_array_begin(json::error_code&) {
    ++depth_;
    return true;
  }
  bool on_array_end(std::size_t n, json::error_code&) {
    st.push_array(n);
    --depth_;
    return true;
  }

  bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
    st.push_chars(s);
    if (watching_keys()) key_.append(s.data(), s.size());
    return true;
  }
  bool on_key(json::string_view s, std::size_t, json::error_code&) {
    st.push_key(s);
    if (watching_keys()) {
      key_.append(s.data(), s.size());
      if (depth_ == 1) {
        member_ = key_ == "id" ? Member::kId : key_ == "params" ? Member::kParams : Member::kOther;
        if (member_ == Member::kId) id_number.reset();
        if (member_ == Member::kParams) request_id_number.reset();
      } else {
        member_ = key_ == "requestId" ? Member::kRequestId : Member::kOther;
        if (member_ == Member::kRequestId) request_id_number.reset();
      }
      key_.clear();
    }
    return true;
  }

  bool on_string_part(json::string_view s, std::size_t, json::error_code&) {
    st.push_chars(s);
    return true;
  }
  bool on_string(json::string_view s, std::size_t, json::error_code&) {
    st.push_string(s);
    return true;
  }

  // A number arrives in parts only when its text is split across writes; kept for safety.
  bool on_number_part(json::string_view s, json::error_code&) {
    number_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t i, json::string_view s, json::error_code&) {
    st.push_int64(i);
    keep_number(s);
    return true;
  }
  bool on_uint64(std::uint64_t u, json::string_view s, json::error_code&) {
    st.push_uint64(u);
    keep_number(s);
    return true;
  }
  bool on_double(double d, json::string_view s, json::error_code&) {
    st.push_double(d);
    keep_number(s);
    return true;
  }

  bool on_bool(bool b, json::error_code&) {
    st.push_bool(b);
    return true;
  }
  bool on_null(json::error_code&) {
    st.push_null();
    return true;
  }
  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }

 private:
  enum class Member { kOther, kId, kParams, kRequestId };

  bool watching_keys() const { return depth_ == 1 || (depth_ == 2 && in_params_); }

  void keep_number(json::string_view last) {
    std::optional<std::string>* slot = nullptr;
    if (depth_ == 1 && member_ == Member::kId) slot = &id_number;
    if (depth_ == 2 && in_params_ && member_ == Member::kRequestId) slot = &request_id_number;
    if (slot != nullptr) *slot = number_ + std::string(last.data(), last.size());
    number_.clear();
  }

  int depth_ = 0;
  Member member_ = Member::kOther;  // the member whose value comes next, at the current depth
  bool in_params_ = false;          // inside the top-level `params` object
  std::string key_;
  std::string number_;
};

struct Parsed {
  json::value value;
  std::optional<std::string> id_number;
  std::optional<std::string> request_id_number;
};

Parsed parse_message(std::string_view text, std::error_code& ec) {
  json::parse_options options;
  options.max_depth = kMaxDepth;
  json::basic_parser<MessageHandler> parser(options);
  parser.handler().st.reset();
  json::error_code jec;
  const std::size_t used = parser.write_some(false, text.data(), text.size(), jec);
  if (!jec && used < text.size()) jec = json::error::extra_data;
  ec = jec;
  if (ec) return {};
  MessageHandler& h = parser.handler();
  return {h.st.release(), std::move(h.id_number), std::move(h.request_id_number)};
}

// The id in `v`, when it is a string or a number; `number_text` is the number as written.
std::optional<Id> read_id(const json::value& v, const std::optional<std::string>& number_text) {
  if (v.is_string()) return Id::string(v.get_string());
  if (v.is_number() && number_text) return Id::number(*number_text);
  return std::nullopt;
}

Malformed invalid(std::string detail, std::optional<Id> id = std::nullopt) {
  return {McpError::invalid_request("Invalid Request: " + std::move(detail)), std::move(id)};
}

// Appends the compact JSON of `value` to `out`, growing `out` once, to exactly what it needs
// plus `slack` bytes (the closing brace, and the line feed that the stdio transport adds). An
// answer may carry a whole attachment: a text grown while it is written (as json::serialize grows
// it) would take up to twice its size, and three times while it grows. A value longer than the
// scratch buffer is therefore written twice: once to learn its size, once into its place.
template <class T>
void append_json(std::string& out, const T& value, std::size_t slack) {
  json::serializer writer;
  writer.reset(&value);
  char scratch[16 * 1024];
  const json::string_view first = writer.read(scratch, sizeof scratch);
  if (writer.done()) {
    out.reserve(out.size() + first.size() + slack);
    out.append(first.data(), first.size());
    return;
  }
  std::size_t size = first.size();
  while (!writer.done()) size += writer.read(scratch, sizeof scratch).size();
  const std::size_t used = out.size();
  out.reserve(used + size + slack);
  out.resize(used + size);
  writer.reset(&value);
  std::size_t written = 0;
  while (!writer.done() && written < size)
    written += writer.read(out.data() + used + written, size - written).size();
}

std::string message_head(const std::optional<Id>& id) {
  std::string out = R"({"jsonrpc":"2.0",)";
  if (id) {
    out += R"("id":)";
    out += id->json();
    out += ',';
  }
  return out;
}

}  // namespace

Id Id::string(std::string_view content) {
  return Id(json::serialize(json::string_view(content.data(), content.size())), true);
}

Id Id::number(std::string_view text) {
  return Id(std::string(text), false);
}

std::string Id::key() const {
  if (is_string_) return json_;
  // The exact value in one canonical form: sign, significant digits without leading or trailing
  // zeros, and a decimal exponent ("-25e-1" for -2.50, "0" for any zero).
  std::string_view t = json_;
  const bool negative = !t.empty() && t.front() == '-';
  if (negative) t.remove_prefix(1);
  std::string digits;
  std::int64_t exponent = 0;
  std::size_t i = 0;
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) digits += t[i];
  if (i < t.size() && t[i] == '.')
    for (++i; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i, --exponent) digits += t[i];
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool exponent_negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) exponent_negative = t[i++] == '-';
    // Capped only as a guard: the parser refuses exponents beyond the int range.
    std::int64_t written = 0;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i)
      written = std::min<std::int64_t>(written * 10 + (t[i] - '0'), std::int64_t{1} << 40);
    exponent += exponent_negative ? -written : written;
  }
  const std::size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return "0";
  const std::size_t last = digits.find_last_not_of('0');
  exponent += static_cast<std::int64_t>(digits.size() - 1 - last);
  return (negative ? "-" : "") + digits.substr(first, last - first + 1) + "e" + std::to_string(exponent);
}

Message decode(std::string_view text) {
  std::error_code ec;
  Parsed parsed = parse_message(text, ec);
  if (ec) return Malformed{{McpError::kParseError, "Parse error: " + ec.message()}, std::nullopt};

  json::object* obj = parsed.value.if_object();
  if (obj == nullptr) return invalid("expected a JSON object");

  std::optional<Id> id;
  const json::value* id_value = obj->if_contains("id");
  if (id_value != nullptr) id = read_id(*id_value, parsed.id_number);

  const json::value* version = obj->if_contains("jsonrpc");
  if (version == nullptr || !version->is_string() || version->get_string() != "2.0")
    return invalid("`jsonrpc` must be \"2.0\"", id);

  const json::value* method = obj->if_contains("method");
  if (method == nullptr) {
    if (id && (obj->contains("result") || obj->contains("error"))) return Response{};
    return invalid("missing `method`", id);
  }
  if (!method->is_string()) return invalid("`method` must be a string", id);
  if (id_value != nullptr && !id) return invalid("`id` must be a string or a number");

  std::optional<json::object> params;
  if (json::value* p = obj->if_contains("params"); p != nullptr && !p->is_null()) {
    if (p->is_object()) {
      params = std::move(p->get_object());
    } else if (id) {
      // JSON-RPC allows positional params; MCP names every parameter.
      return Malformed{McpError::invalid_params("Invalid params: `params` must be an object"), id};
    }
    // A notification is never answered; with unusable params it simply carries none.
  }

  std::string name(method->get_string());
  if (id) return Request{std::move(*id), std::move(name), std::move(params)};
  std::optional<Id> request_id;
  if (params)
    if (const json::value* r = params->if_contains("requestId"))
      request_id = read_id(*r, parsed.request_id_number);
  return Notification{std::move(name), std::move(params), std::move(request_id)};
}

std::string encode_result(const Id& id, json::object result) {
  std::string out = message_head(id);
  out += R"("result":)";
  append_json(out, result, 2);
  out += '}';
  return out;
}

std::string encode_error(const std::optional<Id>& id, const McpError& error) {
  // An id that could not be read is left out, as the MCP schema's error response allows.
  std::string out = message_head(id);
  json::object body;
  body.emplace("code", error.code);
  body.emplace("message", error.message);
  out += R"("error":)";
  append_json(out, body, 2);
  out += '}';
  return out;
}

}  // namespace vantorel::server::jsonrpc
