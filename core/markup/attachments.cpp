/*
 * Finds attachment references in HTML and replaces each one with an image, a link or the bare
 * name. Both public replacers run through scan, which cuts out the quoted name, unescapes it,
 * looks it up with resolve and passes both results to a callback. Because the callback gets the
 * name unescaped, it must escape it again before returning HTML. The text around the references is
 * copied through byte for byte.
 */
#include "markup/attachments.hpp"

#include <array>
#include <cstdint>

#include <fmt/format.h>

#include "base/text.hpp"

namespace qv_core::attachments {
namespace {

constexpr std::string_view k_marker = "attachment:\"";

bool is_utf8_boundary(std::string_view s, std::size_t i) {
  return i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}

// Digits of one radix with an optional leading "+", as a code point value.
std::optional<std::uint32_t> parse_number(std::string_view digits, unsigned radix) {
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : digits) {
    unsigned d;
    if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
    else if (radix == 16 && c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
    else if (radix == 16 && c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
    else return std::nullopt;
    if (d >= radix) return std::nullopt;
    v = v * radix + d;
    // Checked after every digit, so v stays within 32 bits between rounds and the 64-bit
    // multiplication above cannot wrap, however long the digit string is.
    if (v > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

bool is_space_reference(std::string_view name) {
  static constexpr std::array<std::string_view, 4> k_names = {"nbsp", "ensp", "emsp", "thinsp"};
  for (auto n : k_names)
    if (name == n) return true;
  if (name.empty() || name.front() != '#') return false;
  name.remove_prefix(1);
  std::optional<std::uint32_t> value;
  if (!name.empty() && (name.front() == 'x' || name.front() == 'X')) value = parse_number(name.substr(1), 16);
  else value = parse_number(name, 10);
  if (!value) return false;
  // Values past U+10FFFF and the surrogates D800 to DFFF are not characters, so they are ruled out
  // before the cast.
  bool valid_char = *value <= 0x10FFFF && !(*value >= 0xD800 && *value <= 0xDFFF);
  return valid_char && text::is_white_space(static_cast<char32_t>(*value));
}

template <typename Replace>
std::string scan(std::string_view html, const std::vector<model::Attachment>& atts, Replace replace) {
  std::string out;
  out.reserve(html.size());
  std::size_t pos = 0;
  while (true) {
    std::size_t start = html.find(k_marker, pos);
    if (start == std::string_view::npos) break;
    std::size_t name_start = start + k_marker.size();
    std::size_t end = html.find('"', name_start);
    // Without a closing quote the reference is incomplete; the loop ends and the tail from pos,
    // marker included, is appended unchanged.
    if (end == std::string_view::npos) break;
    std::string_view raw = html.substr(name_start, end - name_start);
    if (raw.find_first_of("<\n") != std::string_view::npos) {
      // The quote closes something else further on, past markup or a line:
      // this marker is text; look again after it.
      out.append(html.substr(pos, name_start - pos));
      // Resuming just after the marker, not after the quote, lets a complete reference that begins
      // inside the skipped stretch still be found.
      pos = name_start;
      continue;
    }
    out.append(html.substr(pos, start - pos));
    std::string name = unescape(raw);
    // The attachment pointer is null when no file name matches, so every callback has to test it.
    out += replace(name, resolve(name, atts));
    pos = end + 1;
  }
  out.append(html.substr(pos));
  return out;
}

}  // namespace

std::string escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string plain_spaces(std::string_view s) {
  std::string replaced;
  replaced.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t amp = s.find('&', pos);
    if (amp == std::string_view::npos) break;
    replaced.append(s.substr(pos, amp - pos));
    // a reference is short: look for its ";" in the next 12 bytes only
    std::size_t window_end = amp + 12;
    std::string_view window = (window_end > s.size() || !is_utf8_boundary(s, window_end))
                                  ? s.substr(amp)
                                  : s.substr(amp, 12);
    std::size_t semi = window.find(';');
    // For "&#160;" semi is 5, so the name tested is "#160"; 160 is white space, and pos moves past
    // all six bytes. The window starts at "&", so semi is at least 1 and the subtraction cannot
    // wrap.
    if (semi != std::string_view::npos && is_space_reference(window.substr(1, semi - 1))) {
      replaced += ' ';
      pos = amp + semi + 1;
    } else {
      replaced += '&';
      // Only the "&" is consumed, so a reference starting right behind it, as in "&&nbsp;", is
      // still recognised.
      pos = amp + 1;
    }
  }
  if (pos < s.size()) replaced.append(s.substr(pos));

  std::string out;
  out.reserve(replaced.size());
  std::size_t i = 0;
  while (i < replaced.size()) {
    std::size_t at = i;
    // next_code_point advances i, so the bytes from `at` up to i are this one character and can be
    // copied as they stand.
    char32_t c = text::next_code_point(replaced, i);
    if (c >= 0x80 && text::is_white_space(c)) out += ' ';
    else out.append(replaced, at, i - at);
  }
  return out;
}

std::string unescape(std::string_view s) {
  std::string out = plain_spaces(s);
  out = text::replace_all(out, "&lt;", "<");
  out = text::replace_all(out, "&gt;", ">");
  out = text::replace_all(out, "&quot;", "\"");
  out = text::replace_all(out, "&#39;", "'");
  // "&amp;" has to come last: "&amp;lt;" becomes the text "&lt;", whereas decoding it first would
  // turn that into "<".
  return text::replace_all(out, "&amp;", "&");
}

const model::Attachment* resolve(std::string_view name, const std::vector<model::Attachment>& atts) {
  const std::string key = text::to_lower(plain_spaces(name));
  const model::Attachment* best = nullptr;
  for (const auto& a : atts) {
    if (text::to_lower(plain_spaces(a.filename)) != key) continue;
    // The >= makes a later entry win when the dates are equal.
    if (!best || a.created_on >= best->created_on) best = &a;
  }
  return best;
}

std::string inline_images(std::string_view html, const std::vector<model::Attachment>& atts) {
  return scan(html, atts, [](const std::string& name, const model::Attachment* a) {
    if (a && a->thumbnail_url) return fmt::format("<img data-att=\"{}\" alt=\"{}\">", a->id, escape(name));
    return escape(name);
  });
}

std::string link_tokens(std::string_view html, const std::vector<model::Attachment>& atts) {
  return scan(html, atts, [](const std::string& name, const model::Attachment* a) {
    if (a && a->content_url) return fmt::format("<a href=\"{}\">{}</a>", escape(*a->content_url), escape(name));
    return escape(name);
  });
}

}  // namespace qv_core::attachments
