/*
 * Checks how @login mentions are found in text and wrapped in spans, and how HTML is reduced to
 * the text they are looked up in. The boundary rules for logins are tested on their own and again
 * through the functions that search and wrap, so a change to one rule can break several tables.
 * Plain text is remembered between calls in a memo that all tests in the process share. Only the
 * memo test looks at its size, and it measures from whatever the earlier tests left there.
 */
#include "markup/mention.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace qv_core::mention {
namespace {

// Builds the expected markup; the login appears twice, once in the attribute and once as visible
// text.
std::string span(std::string_view login) {
  return fmt::format(R"(<span class="mention" data-mention="@{}">@{}</span>)", login, login);
}

TEST(Mention, plain_text_drops_tags_and_writes_html_text_form) {
  // A line break comes from a br or from the end tag of p, div or li, so unclosed items run
  // together as "uncloseditems" and a blockquote adds none. A newline already between two
  // paragraphs is kept too, hence "one\n\ntwo". The output is still HTML text: &amp;, &lt;, &gt;
  // and &nbsp; stay escaped, while &quot; becomes a plain quote.
  const std::pair<std::string, std::string> cases[] = {
      {"<p>a &lt; b&nbsp;c</p>", "a &lt; b&nbsp;c\n"},
      {"<p>one</p>\n<p>two <b>bold</b> <a href=\"x\">link</a></p>", "one\n\ntwo bold link\n"},
      {"<p>Hello team</p><p>@jan please check</p>", "Hello team\n@jan please check\n"},
      {"a<br>b<br/>c<br />d", "a\nb\nc\nd"},
      {"<div>a</div><ul><li>b</li><li>c</li></ul>", "a\nb\nc\n"},
      {"Hello team<b>@jan</b>", "Hello team@jan"},
      {"x <!-- hidden --> y", "x  y"},
      {"Tom &amp; Jerry &gt; &quot;cats&quot;", "Tom &amp; Jerry &gt; \"cats\""},
      {"<blockquote>quoted</blockquote>kept", "quotedkept"},
      {"<script>a<b</script>", "a&lt;b"},
      {"<ul><li>unclosed<li>items", "uncloseditems"},
      {"plain text", "plain text"},
      {"", ""},
      {"żółć\u00A0x", "żółć&nbsp;x"},
  };
  for (const auto& [html, want] : cases) EXPECT_EQ(plain_text(html), want) << html;
}

TEST(Mention, plain_text_survives_deep_nesting) {
  std::string html;
  // None of the 5,000 spans is closed, so the word sits at the bottom of a tree that deep. A walk
  // that recursed once per element would need as many stack frames.
  for (int i = 0; i < 5000; ++i) html += "<span>";
  html += "deep";
  EXPECT_EQ(plain_text(html), "deep");
}

TEST(Mention, plain_text_memo_cleans_once_and_restarts_when_full) {
  const std::string html = "<p>memo &lt; once</p>";
  const std::string first = plain_text(html);
  // Taken after the first call, so the entry for this text is already counted and the second call
  // must not add another.
  const std::size_t size = plain_memo_size();
  EXPECT_EQ(plain_text(html), first);
  EXPECT_EQ(plain_memo_size(), size);

  // Fill up to exactly 20,000 entries; the next new text starts from empty.
  for (std::size_t i = 0; plain_memo_size() < 20'000; ++i) plain_text(fmt::format("<i>fill {}</i>", i));
  // Reaching the limit does not empty the memo by itself; the full 20,000 entries stay until
  // another new text arrives.
  EXPECT_EQ(plain_memo_size(), 20'000u);
  // This text must not have been cleaned before: a remembered one would be answered from the memo
  // and leave the size at 20,000.
  EXPECT_EQ(plain_text("<b>one more</b>"), "one more");
  EXPECT_EQ(plain_memo_size(), 1u);
}

TEST(Mention, unquoted_keeps_own_words_one_line_per_block) {
  // Quotes are dropped in both forms, as blockquote elements and as lines that begin with ">"
  // after optional spaces. A ">" inside a line, as in "c > d", does not count. Breaks only
  // separate lines, so unlike plain_text the result has no newline at its end.
  const std::pair<std::string, std::string> cases[] = {
      {"<p>mine</p><blockquote><p>theirs</p></blockquote>", "mine"},
      {"<p>one</p><p>two</p>", "one\ntwo"},
      {"first<br>second<br/>third<br />fourth", "first\nsecond\nthird\nfourth"},
      {"<div>a</div><ul><li>b</li><li>c</li></ul>", "a\nb\nc"},
      {"&gt; quoted line<br>answer", "answer"},
      {"<p>  &gt; indented quote</p><p>ok</p>", "ok"},
      {"<p>keep</p><script>alert(1)</script><style>p{}</style>", "keep"},
      {"a < b and c > d", "a &lt; b and c &gt; d"},
      {"line\r\nnext", "line\nnext"},
      {"", ""},
  };
  for (const auto& [html, want] : cases) EXPECT_EQ(unquoted(html), want) << html;
}

TEST(Mention, mentions_at_login_boundaries_only) {
  struct Case {
    std::string text, login;
    bool want;
  };
  // The character before "@" must not belong to a login, so "x@ops" and "_@ops" fail. After the
  // login a dot ends it only when no login character follows: "@ops." matches "ops" but
  // "@ops.team" does not. In "@x @ops" the first "@" fails and the search has to go on.
  const Case cases[] = {
      {"@Ops, hi", "ops", true},
      {"ping @ops", "ops", true},
      {"thanks @ops.", "ops", true},
      {"(@ops)", "ops", true},
      {"@OPS", "Ops", true},
      {"@ops.team", "ops", false},
      {"@opsx", "ops", false},
      {"@ops_x", "ops", false},
      {"@ops-x", "ops", false},
      {"x@ops", "ops", false},
      {"_@ops", "ops", false},
      {"@ops.team.", "ops.team", true},
      {"@ops.team", "ops.team", true},
      {"@ŻANETA tak", "żaneta", true},
      {"ops without at", "ops", false},
      {"@ops", "", false},
      {"@x @ops", "ops", true},
  };
  for (const auto& c : cases) EXPECT_EQ(mentions(c.text, c.login), c.want) << c.text << " / " << c.login;
  // An empty login would fit after any "@", here followed by a space that ends it, so it has to be
  // refused explicitly.
  EXPECT_FALSE(mentions_in(U"@ hi", ""));
}

TEST(Mention, mentioned_keeps_the_given_order) {
  const std::vector<std::string> logins{"zed", "ann", "bob"};
  // The text names bob first, but the result follows the list and uses its spelling, "zed" for
  // "@Zed".
  EXPECT_EQ(mentioned("@bob and @Zed", logins), (std::vector<std::string>{"zed", "bob"}));
  EXPECT_TRUE(mentioned("no mentions", logins).empty());
}

TEST(Mention, login_rules) {
  const std::pair<std::string, bool> logins[] = {
      {"ops", true}, {"ops.team", true}, {"a-b_c", true}, {"żółw2", true},
      {"", false},   {"a b", false},     {"a@b", false},  {"x+y", false},
  };
  for (const auto& [login, want] : logins) EXPECT_EQ(valid_login(login), want) << login;

  // The argument is what follows the login. Dots are judged by what comes after them, so ".." and
  // ". next" end a login while ".x" continues it.
  const std::pair<std::string, bool> ends[] = {
      {"", true},     {".", true},    {". next", true}, {", hi", true}, {")", true},
      {".x", false},  {"-x", false},  {"_", false},     {"x", false},   {"..", true},
  };
  for (const auto& [rest, want] : ends) EXPECT_EQ(ends_login(rest), want) << rest;

  EXPECT_EQ(login_from_mail("  Jan.Kowalski@Example.com "), "jan.kowalski");
  // Without an "@" the whole trimmed, lowercased text is returned. It may hold a space, so the
  // result is not certain to pass valid_login.
  EXPECT_EQ(login_from_mail("  Jan Kowalski  "), "jan kowalski");
}

TEST(Mention, code_depth_change_tracks_links_and_code) {
  // The argument is the text right after "<". Opening a, pre or code counts +1 and closing it -1,
  // whatever the letter case; the whole tag name must match, so "abbr" gives 0 although it starts
  // with "a".
  const std::pair<std::string, int> cases[] = {
      {"a href=\"x\">", 1}, {"/A>", -1}, {"abbr>", 0}, {"/code>", -1}, {"br>", 0},
      {"pre>", 1},          {"CODE>", 1}, {"", 0},     {"/", 0},       {"a>", 1},
  };
  for (const auto& [rest, want] : cases) EXPECT_EQ(code_depth_change(rest), want) << rest;
}

TEST(Mention, known_at_takes_the_longest_login_that_ends) {
  // For "ops. x" both "ops" and "ops." end properly and the longer one wins. "bad login" is never
  // returned, even on an exact match, because a space is not allowed in a login.
  const std::vector<std::string> logins{"ops", "ops.lead", "Ops", "bad login", "ops."};
  EXPECT_EQ(known_at("ops.lead x", logins), "ops.lead");
  EXPECT_EQ(known_at("ops. x", logins), "ops.");
  EXPECT_EQ(known_at("Ops hi", logins), "Ops");
  EXPECT_EQ(known_at("opsx", logins), std::nullopt);
  EXPECT_EQ(known_at("bad login", logins), std::nullopt);
  // Equal length: the later one in the list.
  const std::vector<std::string> twins{"ab", "ab"};
  EXPECT_EQ(known_at("ab", twins), "ab");
}

TEST(Mention, mention_spans_wrap_known_logins_outside_links_and_code) {
  const std::vector<std::string> logins{"ops", "ops.lead"};
  // Here the dot belongs to a login, so "@ops." is wrapped whole; with the first list the dot
  // stays outside the span.
  const std::vector<std::string> dotted{"ops", "ops."};
  struct Case {
    std::string text;
    // Points at one of the lists above, which must outlive the table.
    const std::vector<std::string>* logins;
    std::string want;
  };
  // Text inside a, pre and code is left alone, as are attribute values such as the img alt. The
  // row with a stray </code> checks that the depth does not fall below zero, since the mention
  // after it would then be handled wrongly.
  const Case cases[] = {
      {"@ops.lead x", &logins, span("ops.lead") + " x"},
      {"@ops. x", &dotted, span("ops.") + " x"},
      {"hi @ops, see", &logins, "hi " + span("ops") + ", see"},
      {"(@ops)", &logins, "(" + span("ops") + ")"},
      {"x@ops", &logins, "x@ops"},
      {"@@ops", &logins, "@@ops"},
      {"@nobody here", &logins, "@nobody here"},
      {"", &logins, ""},
      {"<a href=\"u\">@ops</a> @ops", &logins, "<a href=\"u\">@ops</a> " + span("ops")},
      {"<pre>@ops</pre><code>@ops</code>", &logins, "<pre>@ops</pre><code>@ops</code>"},
      {"<img alt=\"@ops\"> @ops", &logins, "<img alt=\"@ops\"> " + span("ops")},
      {"<A HREF=x>@ops</A>@ops", &logins, "<A HREF=x>@ops</A>" + span("ops")},
      {"</code>@ops", &logins, "</code>" + span("ops")},
      {"żółw @ops.lead.", &logins, "żółw " + span("ops.lead") + "."},
  };
  for (const auto& c : cases) EXPECT_EQ(mention_spans(c.text, *c.logins), c.want) << c.text;
}

TEST(Mention, outgoing_leaves_plain_redmine_text_alone) {
  const std::vector<std::string> logins{"ops"};
  // With Plain::yes the known login stays bare text; the same input with Plain::no gets its span.
  EXPECT_EQ(outgoing("hi @ops", logins, Plain::yes), "hi @ops");
  EXPECT_EQ(outgoing("hi @ops", logins, Plain::no), "hi " + span("ops"));
}

}  // namespace
}  // namespace qv_core::mention
