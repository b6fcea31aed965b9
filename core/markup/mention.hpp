// Comment text as the analyses read it: the plain text of a comment's HTML,
// its own words without quotes, @-mentions of logins, and the mention markup
// written into comments the user sends.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/model.hpp"

namespace qv_core::mention {

// The text of an HTML fragment with every tag and comment dropped and the
// text of every element kept, written back in HTML text form ("&amp;",
// "&lt;", "&gt;", "&nbsp;"). A line break follows every "</p>", "<br>",
// "<br/>", "<br />", "</div>" and "</li>", as in `unquoted`, so the words of
// two blocks never run together. Memoised process-wide; safe from any thread.
std::string plain_text(std::string_view html);

// Number of texts the memo of `plain_text` holds now.
std::size_t plain_memo_size();

// The user's own words of a comment: one line per block, with blockquotes,
// scripts, styles and lines beginning with ">" left out. Same text form as
// `plain_text`.
std::string unquoted(std::string_view html);

// What the analyses read of a journal's notes, `plain_text` and `unquoted` of
// them, worked out once per notes and kept with the journal and its copies in
// memory (worked out again only when the notes have changed). Both empty when
// it has no notes. Safe from any thread.
std::shared_ptr<const model::NoteText> note_text(const model::Journal& journal);

// How many times `note_text` has worked a journal's texts out.
std::size_t note_texts_made();

// Whether the text mentions "@login" at login boundaries, ignoring case.
// No "@" in the text: false without lower-casing anything.
bool mentions(std::string_view text, std::string_view login);

// The mention test over the code points of an already lower-cased text.
bool mentions_in(std::u32string_view lowered, std::string_view login);

// The code points of the lower-cased text, for testing several logins with
// `mentions_in` at once; empty when the text has no "@" (and so no mention).
std::u32string lowered(std::string_view text);

// The logins, in the given order, that the text mentions.
std::vector<std::string> mentioned(std::string_view text, std::span<const std::string> logins);

// Non-empty, and only Unicode letters and digits, "-", "." and "_".
bool valid_login(std::string_view login);

// Whether a login can end right before `rest`: at the end, before a lone final
// ".", or before a character (after an optional ".") that cannot continue one.
bool ends_login(std::string_view rest);

// The login an e-mail address suggests: the part before the first "@" (the
// whole text without one), trimmed and lower-cased.
std::string login_from_mail(std::string_view address);

// How the tag starting right after a "<" changes the nesting of "a", "pre"
// and "code" elements: +1 opening, -1 closing, 0 for any other tag.
int code_depth_change(std::string_view after_lt);

// The known login that `after_at` (the text after an "@") begins with exactly
// and that ends there; the longest, on equal length the later in the list.
std::optional<std::string> known_at(std::string_view after_at, std::span<const std::string> logins);

// The text with every "@login" of a known login, outside tags, links and
// code, wrapped in the tracker's mention span.
std::string mention_spans(std::string_view text, std::span<const std::string> logins);

enum class Plain { no, yes };

// The comment text to send: unchanged for a plain Redmine server, else with
// mention spans.
std::string outgoing(std::string_view text, std::span<const std::string> logins, Plain plain);

}  // namespace qv_core::mention
