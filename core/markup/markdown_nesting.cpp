#include "markup/nesting.hpp"

#include <optional>

namespace qv_core::nesting {
namespace {

bool at_line_end(std::string_view line, std::size_t i) {
  return i >= line.size() || line[i] == '\n' || line[i] == '\r';
}

bool blank_after(std::string_view line, std::size_t i) {
  return at_line_end(line, i) || line[i] == ' ' || line[i] == '\t';
}

// Length of the quote or list marker at `i` with the blank after it, or 0.
std::size_t marker_length(std::string_view line, std::size_t i) {
  if (i >= line.size()) return 0;
  std::size_t end = i;
  const char c = line[i];
  if (c == '>') {
    end = i + 1;
  } else if (c == '-' || c == '+' || c == '*') {
    if (!blank_after(line, i + 1)) return 0;
    end = i + 1;
  } else if (c >= '0' && c <= '9') {
    while (end < line.size() && end - i < 9 && line[end] >= '0' && line[end] <= '9') ++end;
    if (end >= line.size() || (line[end] != '.' && line[end] != ')') || !blank_after(line, end + 1)) return 0;
    end += 1;
  } else {
    return 0;
  }
  if (end < line.size() && (line[end] == ' ' || line[end] == '\t')) ++end;
  return end;
}

// The line with the markers past k_max_depth that open it left out.
std::string bounded_line(std::string_view line) {
  std::size_t i = 0;
  std::size_t count = 0;
  std::size_t keep_end = 0;
  while (true) {
    std::size_t j = i;
    while (j < line.size() && j - i < 4 && line[j] == ' ') ++j;
    if (j - i > 3) break;  // indented code from here on
    const std::size_t end = marker_length(line, j);
    if (end == 0) break;
    i = end;
    if (++count == k_max_depth) keep_end = i;
  }
  if (count <= k_max_depth) return std::string(line);
  std::string out(line.substr(0, keep_end));
  out.append(line.substr(i));
  return out;
}

// Whether the "|" at `at` is escaped by the backslashes before it.
bool escaped(std::string_view line, std::size_t at) {
  std::size_t backslashes = 0;
  while (at > backslashes && line[at - 1 - backslashes] == '\\') ++backslashes;
  return backslashes % 2 == 1;
}

// The line with every "|" past the first k_max_table_columns escaped, but for
// one that ends the line: the cells past the bound run on as the text of the
// last one kept.
std::string with_few_cells(const std::string& line) {
  const std::size_t last = line.find_last_not_of(" \t\r\n");
  std::string out;
  std::size_t from = 0;
  std::size_t seen = 0;
  for (std::size_t at = line.find('|'); at != std::string::npos && at < last; at = line.find('|', at + 1)) {
    if (escaped(line, at) || ++seen <= k_max_table_columns) continue;
    out.append(line, from, at - from);
    out += '\\';
    from = at;
  }
  if (from == 0) return line;
  out.append(line, from);
  return out;
}

std::string_view trimmed(std::string_view line) {
  const std::size_t first = line.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return line.substr(first, line.find_last_not_of(" \t\r\n") - first + 1);
}

// The cells of a table line: parts between unescaped "|", not counting an
// empty one before a leading or after a trailing "|".
std::size_t cells(std::string_view line) {
  const std::string_view t = trimmed(line);
  std::size_t n = 1;
  for (std::size_t at = t.find('|'); at != std::string_view::npos; at = t.find('|', at + 1))
    if (!escaped(t, at)) ++n;
  if (t.starts_with('|')) --n;
  if (t.size() > 1 && t.ends_with('|') && !escaped(t, t.size() - 1)) --n;
  return n;
}

// A table's delimiter row: hyphens, colons and blanks between "|".
bool delimiter_row(std::string_view line) {
  const std::string_view t = trimmed(line);
  return t.find('|') != std::string_view::npos && t.find('-') != std::string_view::npos &&
         t.find_first_not_of("|:- \t") == std::string_view::npos;
}

struct Fence {
  char mark = 0;
  std::size_t length = 0;
};

std::size_t run_of(std::string_view line, std::size_t from, char c) {
  std::size_t end = from;
  while (end < line.size() && line[end] == c) ++end;
  return end - from;
}

// A fence opening at the very start of a line: whatever was open before ends
// there, so nothing but its closing fence ends it.
std::optional<Fence> opening_fence(std::string_view line) {
  if (line.empty() || (line[0] != '`' && line[0] != '~')) return std::nullopt;
  const std::size_t n = run_of(line, 0, line[0]);
  if (n < 3) return std::nullopt;
  if (line[0] == '`' && line.find('`', n) != std::string_view::npos) return std::nullopt;
  return Fence{line[0], n};
}

bool closes(std::string_view line, const Fence& fence) {
  std::size_t i = 0;
  while (i < line.size() && i < 3 && line[i] == ' ') ++i;
  const std::size_t n = run_of(line, i, fence.mark);
  if (n < fence.length) return false;
  for (std::size_t k = i + n; !at_line_end(line, k); ++k)
    if (line[k] != ' ' && line[k] != '\t') return false;
  return true;
}

}  // namespace

std::string bounded_markdown(std::string_view markdown) {
  std::string out;
  out.reserve(markdown.size());
  std::optional<Fence> fence;
  std::size_t columns = 0;  // of the table the lines are rows of; 0: none
  std::size_t padded = 0;   // empty cells the tables so far fill their rows with
  std::size_t pos = 0;
  while (pos < markdown.size()) {
    const std::size_t nl = markdown.find('\n', pos);
    const std::size_t next = nl == std::string_view::npos ? markdown.size() : nl + 1;
    const std::string_view line = markdown.substr(pos, next - pos);
    if (fence) {
      if (closes(line, *fence)) fence.reset();
      out.append(line);
    } else if ((fence = opening_fence(line))) {
      out.append(line);
    } else {
      const std::string bounded = with_few_cells(bounded_line(line));
      if (trimmed(bounded).empty()) {
        columns = 0;
      } else if (columns > 0) {
        // a row short of cells is filled up to the table's width: past the
        // budget the table ends and its rows read on as text
        const std::size_t have = cells(bounded);
        if (have < columns) padded += columns - have;
        if (padded > k_max_padded_cells) {
          out += '\n';
          columns = 0;
        }
      }
      if (columns == 0 && delimiter_row(bounded)) columns = cells(bounded);
      out += bounded;
    }
    pos = next;
  }
  return out;
}

}  // namespace qv_core::nesting
