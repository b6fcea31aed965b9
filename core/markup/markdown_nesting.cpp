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
void append_bounded_line(std::string& out, std::string_view line) {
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
  if (count <= k_max_depth) {
    out.append(line);
    return;
  }
  out.append(line.substr(0, keep_end));
  out.append(line.substr(i));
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
      append_bounded_line(out, line);
    }
    pos = next;
  }
  return out;
}

}  // namespace qv_core::nesting
