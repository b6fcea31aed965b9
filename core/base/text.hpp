// Text helpers that do not depend on the process locale: Unicode white space,
// code-point counting and cutting, full lower-casing, and number parsing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv_core::text {

// True for the code points with the Unicode White_Space property.
bool is_white_space(char32_t c);

// True for Unicode alphabetic or numeric code points (letters, marks with the
// Alphabetic property, and every number category).
bool is_alphanumeric(char32_t c);

// Decodes one UTF-8 code point at `pos`, advancing it. Invalid bytes decode as
// U+FFFD one byte at a time.
char32_t next_code_point(std::string_view s, std::size_t& pos);
void append_utf8(std::string& out, char32_t c);

// Removes leading and trailing Unicode white space.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// Splits at runs of Unicode white space; no empty parts.
std::vector<std::string_view> split_white_space(std::string_view s);

// Splits at every occurrence of `sep` (empty parts kept).
std::vector<std::string_view> split(std::string_view s, char sep);

// Number of code points.
std::size_t char_count(std::string_view s);

// The first `n` code points (the whole text when it is shorter).
std::string_view take_chars(std::string_view s, std::size_t n);

// Whether `s` is well-formed UTF-8 (no stray or missing continuation bytes,
// no over-long forms, no surrogates, nothing past U+10FFFF): what the JSON
// reader takes.
bool valid_utf8(std::string_view s);

// Whether `s` is one or more ASCII digits.
bool all_digits(std::string_view s);

// `s` for quoting in a message: whole when it has at most `max_chars` code
// points, else its first `max_chars` followed by "…"; bytes that are not
// UTF-8 become U+FFFD, so the message is always text.
std::string clipped(std::string_view s, std::size_t max_chars = 40);

// Full, locale-independent lower-casing (Unicode default case mapping).
std::string to_lower(std::string_view s);
std::string to_upper(std::string_view s);

// ASCII-only case-insensitive equality.
bool iequals_ascii(std::string_view a, std::string_view b);
std::string to_lower_ascii(std::string_view s);

bool starts_with_ci_ascii(std::string_view s, std::string_view prefix);

// Decimal floating point: optional sign ("+" accepted), digits, optional fraction,
// optional exponent; "inf" and "nan" are not numbers here. The whole text must be
// used. Never reads the process locale.
std::optional<double> parse_double(std::string_view s);

// Whole numbers: optional "+" (and "-" for signed), decimal digits only, in range.
std::optional<std::uint64_t> parse_u64(std::string_view s);
std::optional<std::int64_t> parse_i64(std::string_view s);

// Every occurrence of `from` (not empty) replaced by `to`, left to right.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);

// Joins parts with a separator.
std::string join(const std::vector<std::string>& parts, std::string_view sep);

}  // namespace qv_core::text
