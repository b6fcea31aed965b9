/*
 * Parsing hands the text to nlohmann's SAX parser, whose events fill an ordered document through a
 * stack of open containers; keys given twice are recorded in the object itself, under a marker
 * member. The functions that list, copy or write members step over that marker, while
 * `is_duplicate` reads it and `Reader::find` turns it into an error. Writing goes the other way,
 * with one recursive walk that appends to a single string. The decoders at the end check a value's
 * type and range and return an error text instead of converting loosely.
 */
#include "base/json.hpp"

#include <algorithm>
#include <tuple>
#include <charconv>
#include <cmath>
#include <unordered_map>

#include <fmt/format.h>

namespace qv_core::json {

namespace {

// Line and column (1-based line, column of the last byte read) for error texts.
std::string position_text(std::string_view text, std::size_t pos) {
  // The clamp keeps the loop inside `text` when the position given lies past its end.
  pos = std::min(pos, text.size());
  std::size_t line = 1, column = 0;
  for (std::size_t i = 0; i < pos; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return fmt::format("line {} column {}", line, column);
}

// Builds an ordered document; remembers keys given twice under the marker key.
// Each open object indexes its keys, so a key is placed in constant time
// however many the object holds.
class StrictBuilder {
 public:
  using number_integer_t = Value::number_integer_t;
  using number_unsigned_t = Value::number_unsigned_t;
  using number_float_t = Value::number_float_t;
  using string_t = Value::string_t;
  using binary_t = Value::binary_t;

  // The document is built directly in `root`, which must outlive the builder. After a failed parse
  // it holds whatever was placed so far.
  explicit StrictBuilder(Value& root) : m_root(root) {}

  bool null() { return put(Value(nullptr)); }
  bool boolean(bool b) { return put(Value(b)); }
  bool number_integer(number_integer_t n) { return put(Value(n)); }
  bool number_unsigned(number_unsigned_t n) { return put(Value(n)); }
  bool number_float(number_float_t d, const string_t&) { return put(Value(d)); }
  bool string(string_t& s) { return put(Value(std::move(s))); }
  // JSON text has no binary form; returning false from an event stops the parser.
  bool binary(binary_t&) { return false; }

  bool start_object(std::size_t) { return open(Value::object(), true); }
  // The parser reports a key before its value, so this prepares the member and `place` fills it.
  // For {"a":1,"b":2,"a":3} the slots are 0, 1 and again 0, so 3 overwrites 1 and "a" goes into
  // `repeated`.
  bool key(string_t& k) {
    Frame& f = m_stack.back();
    auto& members = f.container->get_ref<Value::object_t&>();
    // The index takes its own copy of `k`, which leaves `k` intact to be moved into the member
    // below.
    const auto [at, fresh] = f.index.try_emplace(k, members.size());
    if (fresh) {
      members.emplace_back(std::move(k), Value());
    } else {
      f.repeated.push_back(k);
    }
    f.slot = at->second;
    return true;
  }
  bool end_object() {
    Frame& f = m_stack.back();
    // Marking comes before the pop because `f` refers to the stack's last frame. No frame points
    // at this object's members by now, as its inner containers are closed, so rebuilding them
    // leaves no stale pointer.
    if (!f.repeated.empty()) mark_repeated(*f.container, std::move(f.repeated));
    m_stack.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return open(Value::array(), false); }
  bool end_array() {
    m_stack.pop_back();
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    m_error_pos = position;
    m_error_text = ex.what();
    return false;
  }

  // Tells a stop at the depth limit from a syntax error: both end the parse with false, but the
  // limit leaves no error text or position.
  bool too_deep() const { return m_too_deep; }
  std::size_t error_pos() const { return m_error_pos; }
  const std::string& error_text() const { return m_error_text; }

 private:
  struct Frame {
    // Points into the document under construction. It stays valid because a parent gains no
    // members or items while a child is open, so the storage holding the child does not move.
    Value* container;
    bool is_object;
    std::unordered_map<std::string, std::size_t> index;  // key -> its member's position
    std::vector<std::string> repeated;                   // keys given again
    // Kept as a position, not a pointer, since adding members can move them in memory.
    std::size_t slot = 0;                                // the member the next value fills
  };

  bool open(Value v, bool is_object) {
    // The check runs before the push, so 256 containers may be open at once and the 257th is
    // refused.
    if (m_stack.size() >= k_max_depth) {
      m_too_deep = true;
      return false;
    }
    // The empty container is placed first, so that the frame points at its final home in the
    // document and not at the local `v`.
    Value* at = place(std::move(v));
    m_stack.push_back(Frame{at, is_object, {}, {}, 0});
    return true;
  }

  // The marker goes first, where `is_duplicate` finds it at once. The object
  // is rebuilt once: its members' keys are const and cannot shift in place.
  static void mark_repeated(Value& object, std::vector<std::string> repeated) {
    // `is_duplicate` searches the marks by halves and depends on this order. A key given three
    // times was recorded twice, hence the removal of equal neighbours.
    std::sort(repeated.begin(), repeated.end());
    repeated.erase(std::unique(repeated.begin(), repeated.end()), repeated.end());
    Value marks = Value::array();
    for (auto& k : repeated) marks.push_back(std::move(k));
    auto& members = object.get_ref<Value::object_t&>();
    Value::object_t rebuilt;
    rebuilt.reserve(members.size() + 1);
    rebuilt.emplace_back(std::string(k_duplicates_key), std::move(marks));
    // Keys are copied because they are const; values are moved, so large subtrees are not
    // duplicated.
    for (auto& m : members) rebuilt.emplace_back(m.first, std::move(m.second));
    members.swap(rebuilt);
  }

  // Stores a value where the parser's current state wants it: as the root when nothing is open, in
  // the slot chosen by `key` inside an object, or at the end of an array. Returns its address in
  // the document, which `open` keeps for the new frame.
  Value* place(Value v) {
    if (m_stack.empty()) {
      m_root = std::move(v);
      return &m_root;
    }
    Frame& f = m_stack.back();
    if (f.is_object) {
      auto& members = f.container->get_ref<Value::object_t&>();
      Value& slot = (members.begin() + static_cast<std::ptrdiff_t>(f.slot))->second;
      slot = std::move(v);  // a repeated key keeps its first place and its last value
      return &slot;
    }
    f.container->push_back(std::move(v));
    return &f.container->back();
  }
  bool put(Value v) {
    place(std::move(v));
    return true;
  }

  Value& m_root;
  std::vector<Frame> m_stack;
  bool m_too_deep = false;
  std::size_t m_error_pos = 0;
  std::string m_error_text;
};

// Where the first bracket deeper than `k_max_depth` opens (one past it, as the
// parser counts), for text that parsed cleanly up to there.
std::size_t too_deep_at(std::string_view text) {
  // The builder knows that the limit was passed but not where, so the brackets are counted again
  // with the same limit: the 257th one open at once is the answer.
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // The byte after a backslash is skipped, so an escaped quote does not end the string and
      // brackets inside strings stay uncounted.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > k_max_depth) return i + 1;
    } else if (c == ']' || c == '}') {
      // Cannot go below zero, since closing brackets match opening ones in text the parser
      // accepted this far.
      --depth;
    }
  }
  return text.size();
}

// nlohmann's messages start with "[json.exception.parse_error.101] parse error at
// line 1, column 3: "; keep the part after the last ": " prefix chain.
std::string short_parse_message(const std::string& what) {
  // The numbers added to `cut` are the lengths of the searched phrases (35, 36 and 35); a changed
  // phrase needs its number changed too.
  auto cut = what.find("syntax error while parsing value - ");
  if (cut != std::string::npos) return what.substr(cut + 35);
  cut = what.find("syntax error while parsing object - ");
  if (cut != std::string::npos) return what.substr(cut + 36);
  cut = what.find("syntax error while parsing array - ");
  if (cut != std::string::npos) return what.substr(cut + 35);
  // For other wordings the text after the second ": " is kept; a message with fewer than two comes
  // back whole.
  cut = what.find(": ");
  if (cut != std::string::npos) {
    auto second = what.find(": ", cut + 2);
    if (second != std::string::npos) return what.substr(second + 2);
  }
  return what;
}

// Appends `s` as a quoted JSON string. `from` marks the start of the bytes not yet copied: for a"b
// the quote at 1 flushes 'a', writes the escape and sets `from` to 2, and the last append adds
// 'b'.
void escape_string(std::string& out, std::string_view s) {
  out.push_back('"');
  // Runs of plain bytes are copied whole; only quotes, backslashes and
  // control bytes are written one by one.
  std::size_t from = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Made unsigned so that bytes from 0x80 up do not compare as negative; UTF-8 sequences thus
    // pass through unchanged.
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + from, i - from);
    from = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        static constexpr char k_hex[] = "0123456789abcdef";
        const char u[] = {'\\', 'u', '0', '0', k_hex[c >> 4], k_hex[c & 0xF]};
        out.append(u, sizeof u);
      }
    }
  }
  // Copies the tail, which is the whole string when nothing needed escaping.
  out.append(s.data() + from, s.size() - from);
  out.push_back('"');
}

void newline(std::string& out, const DumpOptions& o, int depth) {
  out.push_back('\n');
  out.append(static_cast<std::size_t>(o.indent * depth), ' ');
}

void write_value(std::string& out, const Value& v, const DumpOptions& o, int depth) {
  // An indent of 0 still counts as pretty: line breaks without leading spaces.
  const bool pretty = o.indent >= 0;
  switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      out += "null";
      return;
    case Value::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case Value::value_t::number_integer:
      out += std::to_string(v.get<std::int64_t>());
      return;
    case Value::value_t::number_unsigned:
      out += std::to_string(v.get<std::uint64_t>());
      return;
    case Value::value_t::number_float:
      out += format_double(v.get<double>());
      return;
    case Value::value_t::string:
      escape_string(out, v.get_ref<const std::string&>());
      return;
    case Value::value_t::binary:
      out += "null";
      return;
    case Value::value_t::array: {
      if (v.empty()) {
        out += "[]";
        return;
      }
      out.push_back('[');
      bool first = true;
      for (const auto& item : v) {
        if (!first) out.push_back(',');
        first = false;
        if (pretty) newline(out, o, depth + 1);
        write_value(out, item, o, depth + 1);
      }
      if (pretty) newline(out, o, depth);
      out.push_back(']');
      return;
    }
    case Value::value_t::object: {
      // Members are gathered by pointer before anything is written, so sorting copies no values,
      // and commas and the "{}" case depend on the members actually written, not on the marker.
      std::vector<std::pair<const std::string*, const Value*>> members;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (it.key() == k_duplicates_key) continue;
        members.emplace_back(&it.key(), &it.value());
      }
      if (o.order == KeyOrder::sorted)
        std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
      if (members.empty()) {
        out += "{}";
        return;
      }
      out.push_back('{');
      bool first = true;
      for (const auto& [key, value] : members) {
        if (!first) out.push_back(',');
        first = false;
        if (pretty) newline(out, o, depth + 1);
        escape_string(out, *key);
        out += pretty ? ": " : ":";
        write_value(out, *value, o, depth + 1);
      }
      if (pretty) newline(out, o, depth);
      out.push_back('}');
      return;
    }
  }
}

}  // namespace

std::expected<Value, Error> parse(std::string_view text) {
  // The underlying parser would skip a byte-order mark silently, so it is refused here first.
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
    return std::unexpected(Error{"expected value at line 1 column 1"});
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos)
    return std::unexpected(Error{"EOF while parsing a value at " + position_text(text, text.size())});
  // The underlying parser takes a NUL byte for the end of the input; JSON has
  // no place for one, so whatever follows it must not go unseen.
  const std::size_t nul = text.find('\0');
  Value root;
  StrictBuilder builder(root);
  const bool ok = Value::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                                   /*strict=*/true, /*ignore_comments=*/false);
  // Tested before the other failures, because here `ok` is false too while the builder has no
  // error text to show.
  if (builder.too_deep())
    return std::unexpected(Error{"nested too deeply at " + position_text(text, too_deep_at(text))});
  if (nul != std::string_view::npos && (ok || builder.error_pos() > nul)) {
    const char* what = ok ? "trailing characters" : "unexpected NUL byte";
    return std::unexpected(Error{fmt::format("{} at {}", what, position_text(text, nul + 1))});
  }
  if (!ok)
    return std::unexpected(Error{short_parse_message(builder.error_text()) + " at " +
                                 position_text(text, builder.error_pos())});
  return root;
}

// Relies on what `mark_repeated` leaves: the marker as first member, holding sorted strings. That
// makes the answer one look at the first member plus a binary search.
bool is_duplicate(const Value& v, std::string_view key) {
  if (!v.is_object() || v.empty()) return false;
  const auto first = v.begin();
  if (first.key() != k_duplicates_key || !first->is_array()) return false;
  const auto& marks = first->get_ref<const Value::array_t&>();
  const auto at = std::lower_bound(marks.begin(), marks.end(), key, [](const Value& mark, std::string_view k) {
    return mark.is_string() && std::string_view(mark.get_ref<const std::string&>()) < k;
  });
  // `lower_bound` gives the first mark not below `key`, which may be a different one: with marks
  // "a" and "c", looking for "b" lands on "c".
  return at != marks.end() && at->is_string() && at->get_ref<const std::string&>() == key;
}

std::vector<std::string> keys_of(const Value& v) {
  std::vector<std::string> out;
  if (!v.is_object()) return out;
  for (auto it = v.begin(); it != v.end(); ++it)
    if (it.key() != k_duplicates_key) out.push_back(it.key());
  return out;
}

// The result refers into `v`, so it must not outlive `v` or a change to its members.
std::vector<Member> members_of(const Value& v) {
  std::vector<Member> out;
  if (!v.is_object()) return out;
  out.reserve(v.size());
  for (auto it = v.begin(); it != v.end(); ++it)
    if (it.key() != k_duplicates_key) out.push_back(Member{it.key(), it.value()});
  return out;
}

// The result is a map, so the members come back in ascending key order and not in the order of
// `v`; nested markers are stripped from the kept values.
OtherKeys other_members(const Value& v, std::span<const std::string_view> listed) {
  OtherKeys out;
  for (const auto& [key, value] : members_of(v))
    if (std::find(listed.begin(), listed.end(), key) == listed.end()) out.insert_or_assign(key, without_markers(value));
  return out;
}

void put_other_members(Value& out, const OtherKeys& other) {
  // Taken once before appending. It need not grow in the loop, as the keys of `other` are unique.
  const std::vector<std::string> own = keys_of(out);
  for (const auto& [key, value] : other)
    if (std::find(own.begin(), own.end(), key) == own.end()) append_member(out, key, value);
}

// With keys "id" and "name", [7] becomes {"id":7}, leaving "name" missing for the reader to judge,
// and values beyond the second are dropped.
Value as_object(const Value& v, std::initializer_list<std::string_view> keys) {
  if (!v.is_array()) return v;
  Value out = Value::object();
  std::size_t i = 0;
  for (std::string_view key : keys) {
    if (i >= v.size()) break;
    out[std::string(key)] = v[i++];
  }
  return out;
}

// `object` must be null or an object, as `get_ref` accepts no other type here.
void append_member(Value& object, std::string key, Value value) {
  if (object.is_null()) object = Value::object();
  object.get_ref<Value::object_t&>().emplace_back(std::move(key), std::move(value));
}

// Rebuilds containers recursively, so its stack use follows the nesting of `v`; `parse` bounds
// that for parsed values.
Value without_markers(const Value& v) {
  if (v.is_object()) {
    Value out = Value::object();
    for (auto it = v.begin(); it != v.end(); ++it)
      if (it.key() != k_duplicates_key) append_member(out, it.key(), without_markers(it.value()));
    return out;
  }
  if (v.is_array()) {
    Value out = Value::array();
    for (const auto& item : v) out.push_back(without_markers(item));
    return out;
  }
  return v;
}

Value with_sorted_keys(const Value& v) {
  if (v.is_object()) {
    // the member's place breaks ties, so equal keys keep their order (a plain
    // sort: libstdc++'s stable sort trips the fuzz build's deprecation check)
    std::vector<std::tuple<const std::string*, std::size_t, const Value*>> members;
    // `key` and `value` are references into `v`, so their addresses stay good after the temporary
    // list from `members_of` is gone. `members.size()` is read before the insertion and so numbers
    // the members 0, 1, 2 and on.
    for (const auto& [key, value] : members_of(v)) members.emplace_back(&key, members.size(), &value);
    std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) {
      // Compares tuples of references, key first and then place, without copying the strings.
      return std::forward_as_tuple(*std::get<0>(a), std::get<1>(a)) < std::forward_as_tuple(*std::get<0>(b), std::get<1>(b));
    });
    Value out = Value::object();
    for (const auto& [key, place, value] : members) append_member(out, *key, with_sorted_keys(*value));
    return out;
  }
  if (v.is_array()) {
    Value out = Value::array();
    for (const auto& item : v) out.push_back(with_sorted_keys(item));
    return out;
  }
  return v;
}


std::string dump(const Value& v, DumpOptions options) {
  std::string out;
  write_value(out, v, options, 0);
  return out;
}

// Splits the number into its digits and a decimal exponent, then lays them out again by magnitude.
// Negative zero keeps its sign and gives "-0.0".
std::string format_double(double d) {
  // Infinity and NaN have no JSON form.
  if (!std::isfinite(d)) return "null";
  char buf[64];
  // Without a precision, `to_chars` gives the shortest digits that read back as the same double;
  // these fit easily in 64 bytes.
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  if (!sci.empty() && sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const auto e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos))
    if (c != '.') digits.push_back(c);
  int exp = 0;
  {
    auto e = sci.substr(e_pos + 1);
    // `from_chars` accepts a minus sign but no plus.
    if (!e.empty() && e.front() == '+') e.remove_prefix(1);
    std::from_chars(e.data(), e.data() + e.size(), exp);
  }
  // Same layout rules as the ryu "pretty" form: plain decimals for moderate
  // magnitudes, scientific beyond them.
  const int length = static_cast<int>(digits.size());
  // The value equals `digits` times ten to the power `k`. For 12.5 the digits are "125" and `exp`
  // is 1, so `kk` is 2 and `k` is -1.
  const int kk = exp + 1;        // position of the decimal point in `digits`
  const int k = kk - length;     // power of ten of the last digit
  // Whole numbers, padded with zeros: 100 has digits "1", `kk` 3 and `k` 2, giving "100.0". The
  // bound makes 1e15 the last power of ten written out; 1e16 has `kk` 17 and goes to the
  // scientific form.
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    // The point falls inside the digits: "125" with `kk` 2 gives "12.5".
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // Small fractions: 0.001 has `kk` -2, so two zeros precede the digit. 0.00001 (`kk` -4) is
    // still written this way, 0.000001 (`kk` -5) is not.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out += digits.substr(1);
    }
    // `kk - 1` is the original exponent, now without plus sign or padding: 1.5e-07 becomes
    // "1.5e-7".
    out += "e" + std::to_string(kk - 1);
  }
  return out;
}

std::string describe(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      return "null";
    case Value::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case Value::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Value::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Value::value_t::number_float:
      return fmt::format("floating point `{}`", format_double(v.get<double>()));
    case Value::value_t::string:
      // Goes through `dump` so that the text is quoted and its control bytes are escaped in the
      // message.
      return "string " + dump(v);
    case Value::value_t::binary:
      return "byte array";
    case Value::value_t::array:
      return "sequence";
    case Value::value_t::object:
      return "map";
  }
  return "value";
}

Error invalid_type(const Value& v, std::string_view expected) {
  return Error{fmt::format("invalid type: {}, expected {}", describe(v), expected)};
}

namespace detail {

std::expected<std::uint64_t, Error> read_u64(const Value& v) {
  // Must come first: `is_number_integer` is true for unsigned values as well, and reading a large
  // one as signed would make it negative.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  // Values built in code hold non-negative numbers as signed ones.
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  // What is left here is negative: the type is right and the value is not, hence "invalid value"
  // and not "invalid type". Floats, even 2.0, fall through to the type error.
  if (v.is_number_integer())
    return std::unexpected(Error{fmt::format("invalid value: integer `{}`, expected u64", v.get<std::int64_t>())});
  return std::unexpected(invalid_type(v, "u64"));
}

std::expected<std::int64_t, Error> read_i64(const Value& v) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    // The parser holds non-negative numbers as unsigned, so the upper limit is checked before the
    // cast; 9223372036854775808 is the first value refused.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::unexpected(Error{fmt::format("invalid value: integer `{}`, expected i64", u)});
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::unexpected(invalid_type(v, "i64"));
}

// Accepts decimal digits and nothing else: an empty key, a sign, a space, trailing text such as
// "12a" and a number beyond 64 bits all fail. Leading zeros pass, so "7" and "007" give the same
// id.
std::expected<std::uint64_t, Error> read_id_key(std::string_view key) {
  std::uint64_t id = 0;
  auto res = std::from_chars(key.data(), key.data() + key.size(), id);
  if (key.empty() || res.ec != std::errc() || res.ptr != key.data() + key.size())
    return std::unexpected(Error{fmt::format("invalid value: string \"{}\", expected u64", key)});
  return id;
}

}  // namespace detail

std::expected<double, Error> Decode<double>::read(const Value& v) {
  // Integers are accepted too; beyond 2^53 the conversion may round them.
  if (v.is_number()) return v.get<double>();
  return std::unexpected(invalid_type(v, "f64"));
}

std::expected<bool, Error> Decode<bool>::read(const Value& v) {
  if (v.is_boolean()) return v.get<bool>();
  return std::unexpected(invalid_type(v, "a boolean"));
}

std::expected<std::string, Error> Decode<std::string>::read(const Value& v) {
  if (v.is_string()) return v.get<std::string>();
  return std::unexpected(invalid_type(v, "a string"));
}

// Keeps a pointer to `v`, which must outlive the reader. When `v` is not an object the pointer
// stays null, and the recorded error keeps `find` from using it.
Reader::Reader(const Value& v, std::string_view what) {
  if (!v.is_object()) {
    m_error = invalid_type(v, what);
    return;
  }
  m_object = &v;
}

std::expected<void, Error> Reader::finish() const {
  if (m_error) return std::unexpected(*m_error);
  return {};
}

// A null result means either a missing key or a failure, so callers look at `ok()` to tell them
// apart. The pointer leads into the object being read.
const Value* Reader::find(std::string_view key) {
  if (!ok()) return nullptr;
  auto it = m_object->find(key);
  if (it == m_object->end()) return nullptr;
  // Checked per requested key, and after the look-up, so a repeated key fails the record at the
  // moment it is asked for.
  if (is_duplicate(*m_object, key)) {
    fail(Error{fmt::format("duplicate field `{}`", key)});
    return nullptr;
  }
  return &*it;
}

}  // namespace qv_core::json
