#include "markup/mention.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>
#include <gumbo.h>

#include "base/text.hpp"
#include "markup/html_clean.hpp"

namespace qv_core::mention {
namespace {

// What a cleaning drops besides tags and comments.
enum class Drop { nothing, quotes };

bool dropped_with_content(const GumboNode* node, Drop drop) {
  if (drop == Drop::nothing || node->type != GUMBO_NODE_ELEMENT) return false;
  switch (node->v.element.tag) {
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
      return true;
    default:
      return false;
  }
}

void append_escaped(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0') {
      out += "&nbsp;";
      ++i;
    } else {
      out += c;
    }
  }
}

// Parses `html` as a fragment in a <div> and writes the text of every node
// that survives `drop`. An explicit stack: deeply nested input must not
// exhaust ours.
std::string clean(const html_clean::Fragment& fragment, Drop drop) {
  std::string out;
  if (!fragment.root()) return out;
  std::vector<const GumboNode*> stack{fragment.root()};
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    switch (node->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA:
        append_escaped(out, node->v.text.text);
        break;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE:
      case GUMBO_NODE_DOCUMENT: {
        if (dropped_with_content(node, drop)) break;
        const GumboVector& children =
            node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
        for (unsigned i = children.length; i > 0; --i)
          stack.push_back(static_cast<const GumboNode*>(children.data[i - 1]));
        break;
      }
      case GUMBO_NODE_COMMENT:
        break;
    }
  }
  return out;
}

std::string clean(std::string_view html, Drop drop) { return clean(html_clean::Fragment(html), drop); }

// The lines of a cleaning without quotes that are not quoted as text either.
std::string own_lines(std::string_view cleaned) {
  std::vector<std::string_view> lines = text::split(cleaned, '\n');
  if (!lines.empty() && lines.back().empty()) lines.pop_back();  // a final break ends the last line
  std::string out;
  bool first = true;
  for (std::string_view line : lines) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (text::trim_start(line).starts_with("&gt;")) continue;
    if (!first) out += '\n';
    out += line;
    first = false;
  }
  return out;
}

// A line break after every block end, so that the words of two blocks never
// run together once the tags are gone ("<p>Hi</p><p>@jan</p>" must not read
// "Hi@jan") and a quote written as text (">") starts a line of its own.
// One pass: the tags cannot overlap, each starting with its only "<".
std::string with_block_breaks(std::string_view html) {
  constexpr std::string_view k_block_ends[] = {"</p>", "<br>", "<br/>", "<br />", "</div>", "</li>"};
  std::string marked;
  marked.reserve(html.size());
  std::size_t from = 0;
  for (std::size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1)) {
    const std::string_view rest = html.substr(at);
    for (std::string_view tag : k_block_ends) {
      if (!rest.starts_with(tag)) continue;
      marked.append(html.substr(from, at + tag.size() - from));
      marked.push_back('\n');
      from = at + tag.size();
      break;
    }
  }
  marked.append(html.substr(from));
  return marked;
}

struct Memo {
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::mutex mutex;
  // guarded by mutex
  std::unordered_map<std::string, std::string, Hash, std::equal_to<>> seen;
};

Memo& memo() {
  static Memo m;
  return m;
}

// Emptied whole rather than evicted one by one: cheap, and comments that are
// still synced come back on the next round anyway.
constexpr std::size_t k_memo_limit = 20'000;

bool continues_login(char32_t c) { return text::is_alphanumeric(c) || c == U'-' || c == U'_'; }

std::u32string code_points(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t pos = 0; pos < s.size();) out.push_back(text::next_code_point(s, pos));
  return out;
}

}  // namespace

std::string plain_text(std::string_view html) {
  Memo& m = memo();
  {
    std::lock_guard lock(m.mutex);
    if (auto it = m.seen.find(html); it != m.seen.end()) return it->second;
  }
  std::string text = clean(with_block_breaks(html), Drop::nothing);
  std::lock_guard lock(m.mutex);
  if (m.seen.size() >= k_memo_limit) m.seen.clear();
  m.seen.insert_or_assign(std::string(html), text);
  return text;
}

namespace {
std::atomic<std::size_t> g_note_texts_made{0};
}  // namespace

std::shared_ptr<const model::NoteText> note_text(const model::Journal& journal) {
  const std::string_view notes = journal.notes ? std::string_view(*journal.notes) : std::string_view();
  // the notes themselves are the key: a journal edited in place is read again
  const std::size_t hash = std::hash<std::string_view>{}(notes);
  if (auto kept = journal.note_text.get(); kept && kept->notes_size == notes.size() && kept->notes_hash == hash)
    return kept;
  auto made = std::make_shared<model::NoteText>();
  made->notes_size = notes.size();
  made->notes_hash = hash;
  if (!notes.empty()) {
    // one parse for both readings
    const html_clean::Fragment fragment(with_block_breaks(notes));
    made->plain = clean(fragment, Drop::nothing);
    made->own = own_lines(clean(fragment, Drop::quotes));
  }
  ++g_note_texts_made;
  journal.note_text.set(made);
  return made;
}

std::size_t note_texts_made() { return g_note_texts_made.load(); }

std::size_t plain_memo_size() {
  Memo& m = memo();
  std::lock_guard lock(m.mutex);
  return m.seen.size();
}

std::string unquoted(std::string_view html) { return own_lines(clean(with_block_breaks(html), Drop::quotes)); }

bool mentions(std::string_view text, std::string_view login) { return mentions_in(lowered(text), login); }

bool mentions_in(std::u32string_view s, std::string_view login) {
  if (login.empty()) return false;
  // appended, not `U"@" + ...`: g++ 12 at -O3 reports a false overlapping
  // copy for that prepend (-Wrestrict)
  std::u32string pattern = U"@";
  pattern += code_points(text::to_lower(login));
  for (std::size_t at = s.find(pattern); at != std::u32string_view::npos; at = s.find(pattern, at + 1)) {
    if (at > 0) {
      const char32_t before = s[at - 1];
      if (text::is_alphanumeric(before) || before == U'-' || before == U'.' || before == U'_') continue;
    }
    const std::size_t end = at + pattern.size();
    if (end < s.size()) {
      const char32_t after = s[end];
      if (continues_login(after)) continue;
      if (after == U'.' && end + 1 < s.size() && continues_login(s[end + 1])) continue;
    }
    return true;
  }
  return false;
}

std::u32string lowered(std::string_view text) {
  if (text.find('@') == std::string_view::npos) return {};
  return code_points(text::to_lower(text));
}

std::vector<std::string> mentioned(std::string_view text, std::span<const std::string> logins) {
  std::vector<std::string> out;
  const std::u32string folded = lowered(text);
  if (folded.empty()) return out;
  for (const std::string& login : logins)
    if (mentions_in(folded, login)) out.push_back(login);
  return out;
}

bool valid_login(std::string_view login) {
  if (login.empty()) return false;
  for (std::size_t pos = 0; pos < login.size();) {
    const char32_t c = text::next_code_point(login, pos);
    if (!(text::is_alphanumeric(c) || c == U'-' || c == U'.' || c == U'_')) return false;
  }
  return true;
}

bool ends_login(std::string_view rest) {
  if (rest.empty()) return true;
  std::size_t pos = 0;
  char32_t c = text::next_code_point(rest, pos);
  if (c == U'.') {
    if (pos == rest.size()) return true;
    c = text::next_code_point(rest, pos);
  }
  return !continues_login(c);
}

std::string login_from_mail(std::string_view address) {
  const std::string_view local = address.substr(0, address.find('@'));
  return text::to_lower(text::trim(local));
}

int code_depth_change(std::string_view after_lt) {
  int direction = 1;
  if (after_lt.starts_with('/')) {
    direction = -1;
    after_lt.remove_prefix(1);
  }
  std::size_t n = 0;
  auto ascii_alnum = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  while (n < after_lt.size() && ascii_alnum(after_lt[n])) ++n;
  const std::string name = text::to_lower_ascii(after_lt.substr(0, n));
  if (name == "a" || name == "pre" || name == "code") return direction;
  return 0;
}

std::optional<std::string> known_at(std::string_view after_at, std::span<const std::string> logins) {
  const std::string* best = nullptr;
  for (const std::string& login : logins) {
    if (!valid_login(login) || !after_at.starts_with(login)) continue;
    if (!ends_login(after_at.substr(login.size()))) continue;
    if (!best || login.size() >= best->size()) best = &login;
  }
  if (!best) return std::nullopt;
  return *best;
}

std::string mention_spans(std::string_view text, std::span<const std::string> logins) {
  std::string out;
  out.reserve(text.size());
  std::optional<char32_t> prev;
  bool in_tag = false;
  int depth = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t c = text::next_code_point(text, pos);
    const bool may_start = !prev || !(text::is_alphanumeric(*prev) || *prev == U'-' || *prev == U'.' ||
                                      *prev == U'_' || *prev == U'@');
    if (c == U'@' && !in_tag && depth == 0 && may_start) {
      if (auto login = known_at(text.substr(pos), logins)) {
        out += fmt::format(R"(<span class="mention" data-mention="@{}">@{}</span>)", *login, *login);
        pos += login->size();
        prev = code_points(*login).back();
        continue;
      }
    }
    out.append(text.substr(start, pos - start));
    if (c == U'<') {
      depth = std::max(0, depth + code_depth_change(text.substr(pos)));
      in_tag = true;
    } else if (c == U'>') {
      in_tag = false;
    }
    prev = c;
  }
  return out;
}

std::string outgoing(std::string_view text, std::span<const std::string> logins, Plain plain) {
  if (plain == Plain::yes) return std::string(text);
  return mention_spans(text, logins);
}

}  // namespace qv_core::mention
