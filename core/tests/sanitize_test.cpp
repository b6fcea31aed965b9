/*
 * Tests the rendering of tracker Markdown to HTML and the search for bare web addresses. Rendering
 * is checked mostly by a table of inputs with their exact output, then with very large or
 * malformed input and from several threads at once. The address search is called directly as well,
 * to pin down the positions it reports.
 */
#include "sanitize.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace qv_core::sanitize {
namespace {

// One rendering example; the name is printed when it fails, since several inputs look alike.
struct Case {
  const char* name;
  std::string input;
  std::string expected;
};

TEST(MarkdownHtml, renders_tracker_markdown) {
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"soft break becomes a line-break element", "line one\nline two", "<p>line one<br />\nline two</p>\n"},
      {"bare image name becomes a reference", "![shot](shot.png)", "<p>attachment:\"shot.png\"</p>\n"},
      {"image with a web address stays", "![a](https://x.test/y.png)",
       "<p><img src=\"https://x.test/y.png\" alt=\"a\" /></p>\n"},
      {"image with a path stays", "![a](img/y.png)", "<p><img src=\"img/y.png\" alt=\"a\" /></p>\n"},
      {"reference name is escaped", "![x](<a&b \"q\".png>)",
       "<p>attachment:\"a&amp;b &quot;q&quot;.png\"</p>\n"},
      {"nested image goes with the replaced one", "![outer ![inner](in.png) text](o.png) after",
       "<p>attachment:\"o.png\" after</p>\n"},
      {"www address without the comma", "see www.example.com, ok",
       "<p>see <a href=\"http://www.example.com\">www.example.com</a>, ok</p>\n"},
      {"balanced parentheses stay in the address", "x (https://en.test/wiki/Foo_(bar)) y",
       "<p>x (<a href=\"https://en.test/wiki/Foo_(bar)\">https://en.test/wiki/Foo_(bar)</a>) y</p>\n"},
      {"address after a letter is not linked", "awww.x.test and xhttps://y.test",
       "<p>awww.x.test and xhttps://y.test</p>\n"},
      {"prefix alone is not linked", "go to https:// now", "<p>go to https:// now</p>\n"},
      {"www with only its dot left is not linked", "www. and www.", "<p>www. and www.</p>\n"},
      {"two addresses", "a https://a.test and http://c.test end",
       "<p>a <a href=\"https://a.test\">https://a.test</a> and <a href=\"http://c.test\">http://c.test</a> end</p>\n"},
      {"trailing punctuation is not part of it", "(see https://a.test/x?!).",
       "<p>(see <a href=\"https://a.test/x\">https://a.test/x</a>?!).</p>\n"},
      {"after emphasis markers", "~https://a.test~ _www.b.test_",
       "<p><del><a href=\"https://a.test\">https://a.test</a></del> <em><a href=\"http://www.b.test\">www.b.test</a></em></p>\n"},
      {"inline code is not linked", "`https://x.test`", "<p><code>https://x.test</code></p>\n"},
      {"code block is not linked", "```\nhttps://x.test\n```\n", "<pre><code>https://x.test\n</code></pre>\n"},
      {"existing link is not linked again", "[https://a.test](https://b.test)",
       "<p><a href=\"https://b.test\">https://a.test</a></p>\n"},
      {"autolink stays one link", "<https://a.test>", "<p><a href=\"https://a.test\">https://a.test</a></p>\n"},
      {"an escaped angle bracket ends an address", "a https://q.test&lt;b &lt;www.no.test",
       "<p>a <a href=\"https://q.test\">https://q.test</a>&lt;b &lt;www.no.test</p>\n"},
      {"note alert", "> [!NOTE]\n> body", "<blockquote class=\"markdown-alert-note\">\n<p>body</p>\n</blockquote>\n"},
      {"alert marker in any case, empty alert", "> [!Warning]",
       "<blockquote class=\"markdown-alert-warning\">\n</blockquote>\n"},
      {"unknown alert kind stays a quote", "> [!SHOUT]\n> x",
       "<blockquote>\n<p>[!SHOUT]<br />\nx</p>\n</blockquote>\n"},
      {"marker with text after it is no alert", "> [!TIP] look",
       "<blockquote>\n<p>[!TIP] look</p>\n</blockquote>\n"},
      {"table alignment as style", "| a | b | c |\n|:--|:-:|--:|\n| 1 | 2 | 3 |",
       "<table>\n<thead>\n<tr>\n<th style=\"text-align: left\">a</th>\n<th style=\"text-align: center\">b</th>\n"
       "<th style=\"text-align: right\">c</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n<td style=\"text-align: left\">1</td>\n"
       "<td style=\"text-align: center\">2</td>\n<td style=\"text-align: right\">3</td>\n</tr>\n</tbody>\n</table>\n"},
      {"task list", "- [x] done\n- [ ] todo",
       "<ul>\n<li><input type=\"checkbox\" checked=\"\" disabled=\"\" /> done</li>\n"
       "<li><input type=\"checkbox\" disabled=\"\" /> todo</li>\n</ul>\n"},
      {"strikethrough", "~~gone~~", "<p><del>gone</del></p>\n"},
      {"raw html passes unchanged", "<b onclick=\"x()\">raw</b>", "<p><b onclick=\"x()\">raw</b></p>\n"},
      {"no smart punctuation", "\"quoted\" -- dash...", "<p>&quot;quoted&quot; -- dash...</p>\n"},
      {"fenced code keeps its language class", "```rust\nfn x() {}\n```",
       "<pre><code class=\"language-rust\">fn x() {}\n</code></pre>\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(markdown_html(c.input), c.expected) << c.name;
}

// Only fragments are looked for, so the ids and back links around a footnote may change without
// breaking this test.
TEST(MarkdownHtml, footnotes_are_rendered) {
  std::string html = markdown_html("a[^1]\n\n[^1]: foot");
  EXPECT_NE(html.find("<sup class=\"footnote-ref\">"), std::string::npos) << html;
  EXPECT_NE(html.find("foot"), std::string::npos) << html;
}

TEST(MarkdownHtml, survives_hostile_input) {
  // Deep nesting and long lines must neither crash nor take quadratic time.
  std::string quotes(100000, '>');
  // The marker sits under 100000 nested quotes and must still be recognised, so the nesting depth
  // may not be capped below that.
  quotes += " [!NOTE]\n";
  EXPECT_NE(markdown_html(quotes).find("markdown-alert-note"), std::string::npos);
  // Each opening bracket could start a link, and the image in the middle has to be handled with
  // all of them pending.
  std::string brackets(50000, '[');
  EXPECT_FALSE(markdown_html(brackets + "![x](y.png)" + std::string(50000, ']')).empty());
  // Each star stands before a letter and after a space or the start, so it can open emphasis but
  // never close it. All 20000 stay unmatched.
  std::string emphasis;
  for (int i = 0; i < 20000; ++i) emphasis += "*a ";
  EXPECT_FALSE(markdown_html(emphasis).empty());
  std::string links;
  for (int i = 0; i < 20000; ++i) links += "www.a.test ";
  std::string html = markdown_html(links);
  EXPECT_EQ(html.find("<a href=\"http://www.a.test\">") != std::string::npos, true);
  std::string images;
  for (int i = 0; i < 10000; ++i) images += "![a](b.png)";
  EXPECT_NE(markdown_html(images).find("attachment:\"b.png\""), std::string::npos);
  // The length is given because the text contains a zero byte, at which a plain C string would
  // end. The bytes ff and fe never occur in valid UTF-8.
  EXPECT_FALSE(markdown_html(std::string("\xff\xfe\0x", 4)).empty());
}

// The results are sized before the first thread starts and each thread writes only its own slot,
// so no lock is needed. The slots are read after all joins.
TEST(MarkdownHtml, renders_on_many_threads_at_once) {
  std::vector<std::thread> threads;
  std::vector<std::string> results(8);
  for (std::size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&results, i] { results[i] = markdown_html("| a |\n|---|\n| www.x.test |"); });
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, results[0]);
  // Equal results could all be equally wrong, so one of them is checked for the link as well.
  EXPECT_NE(results[0].find("<a href=\"http://www.x.test\">"), std::string::npos);
}

TEST(UrlStart, finds_the_first_counting_prefix) {
  struct UrlCase {
    std::string text;
    std::size_t from;
    std::optional<UrlStart> expected;
  };
  const std::vector<UrlCase> cases = {
      {"https://a", 0, UrlStart{0, "https://"}},
      {"x http://a", 0, UrlStart{2, "http://"}},
      {"xhttp://a www.b", 0, UrlStart{10, "www."}},
      {"(www.a", 0, UrlStart{1, "www."}},
      {"*www.a _http://b", 2, UrlStart{8, "http://"}},
      {"a\u00a0www.b", 0, UrlStart{3, "www."}},  // after a no-break space (white space)
      {"é\u00e9www.b", 0, std::nullopt},
      {"https://a", 1, std::nullopt},
      {"", 0, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(url_start(c.text, c.from), c.expected) << c.text << " from " << c.from;
}

}  // namespace
}  // namespace qv_core::sanitize
