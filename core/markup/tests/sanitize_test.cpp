/*
 * These tests pin down text on its way to and from a ticket view. `markdown_html` renders Markdown
 * to HTML, `attachments::inline_images` puts picture placeholders where attachments are named, and
 * `sanitize` cleans the result against a server address and links ticket numbers. The other way,
 * `to_markdown` turns HTML back into Markdown. Most tests run a table of inputs against exact
 * output, so a change of one space or newline shows. The rest feed very deep, long or malformed
 * input and check only bounds or fragments of the result.
 */
#include "markup/sanitize.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "markup/attachments.hpp"
#include "markup/mention.hpp"
#include "markup/nesting.hpp"
#include "model/model.hpp"

namespace qv_core::sanitize {
namespace {

// Tables fill this by position: name, input, expected output. The name is streamed into the
// failure message, so a broken row can be found without counting.
struct Case {
  const char* name;
  std::string input;
  std::string expected;
};

// Appends `piece` to an empty string `n` times, so `n` of zero gives an empty string.
std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// How often `what` stands in `text`.
std::size_t count(std::string_view text, std::string_view what) {
  // The search resumes one byte after the start of the last match, not after its end, so
  // overlapping matches count too: "aa" stands twice in "aaa". The tags counted below cannot
  // overlap themselves, so for them this equals the plain number of occurrences.
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Rendering does not clean: raw HTML, `onclick` included, comes out as written, and removing it is
// left to `sanitize`. A bare image name becomes an `attachment:"..."` reference, which
// `inline_images` looks for later, while a name with a slash or a web address stays an image.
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
  // `EXPECT_EQ` goes on after a mismatch, so one run reports each row that differs.
  for (const auto& c : cases) EXPECT_EQ(markdown_html(c.input), c.expected) << c.name;
}

// Only fragments are checked here, so the ids and back links the renderer puts around a footnote
// may change without breaking the test.
TEST(MarkdownHtml, footnotes_are_rendered) {
  std::string html = markdown_html("a[^1]\n\n[^1]: foot");
  EXPECT_NE(html.find("<sup class=\"footnote-ref\">"), std::string::npos) << html;
  EXPECT_NE(html.find("foot"), std::string::npos) << html;
}

TEST(MarkdownHtml, survives_hostile_input) {
  // Deep nesting and long lines must neither crash nor take quadratic time.
  std::string quotes(100000, '>');
  // The alert marker stands behind 100,000 quote signs, so the alert must still be recognised at a
  // depth where further levels are no longer opened.
  quotes += " [!NOTE]\n";
  EXPECT_NE(markdown_html(quotes).find("markdown-alert-note"), std::string::npos);
  // The image sits inside 50,000 brackets that open and close without ever forming a link. Any
  // non-empty result passes, as the point is to get through the bracket matching.
  std::string brackets(50000, '[');
  EXPECT_FALSE(markdown_html(brackets + "![x](y.png)" + std::string(50000, ']')).empty());
  // Each asterisk follows a space or the start and precedes a letter, so it can open emphasis but
  // not close it. All 20,000 openers therefore stay pending until the paragraph ends.
  std::string emphasis;
  for (int i = 0; i < 20000; ++i) emphasis += "*a ";
  EXPECT_FALSE(markdown_html(emphasis).empty());
  std::string links;
  for (int i = 0; i < 20000; ++i) links += "www.a.test ";
  std::string html = markdown_html(links);
  EXPECT_EQ(html.find("<a href=\"http://www.a.test\">") != std::string::npos, true);
  // The images stand side by side with no space between, so each is replaced right next to its
  // neighbour.
  std::string images;
  for (int i = 0; i < 10000; ++i) images += "![a](b.png)";
  EXPECT_NE(markdown_html(images).find("attachment:\"b.png\""), std::string::npos);
  // The explicit length of 4 keeps the zero byte and the "x" after it. Without it the string would
  // end at the zero byte and only the two invalid UTF-8 bytes would be tested.
  EXPECT_FALSE(markdown_html(std::string("\xff\xfe\0x", 4)).empty());
  // None of the 100,000 parentheses was opened in the address, so each has to be taken off its
  // end. Recounting the whole address for each one would be quadratic.
  const std::string closed = markdown_html("see https://a.test/" + std::string(100'000, ')'));
  // The two parentheses after `</a>` in the searched text show that the link ends at the slash and
  // that what was cut off goes on as plain text.
  EXPECT_NE(closed.find("<a href=\"https://a.test/\">https://a.test/</a>))"), std::string::npos);
}

// Levels past `nesting::k_max_depth` are not opened, but the words inside them must survive. The
// upper bound guards the limit, the lower bound guards against flattening everything, and the
// search for "inner words" guards the text.
TEST(MarkdownHtml, bounds_the_nesting_of_quotes_and_lists) {
  const std::pair<std::string, std::string_view> cases[] = {
      {std::string(20'000, '>') + " inner words", "<blockquote>"},
      {[] {
         // Built in a lambda so that the string can stand inside the table. Each round opens a
         // quote and a list item in it, so 20,000 rounds ask for at least 40,000 levels.
         std::string s;
         for (int i = 0; i < 20'000; ++i) s += "> - ";
         return s + "inner words";
       }(),
       "<li>"},
  };
  for (const auto& [markdown, tag] : cases) {
    const std::string html = markdown_html(markdown);
    EXPECT_LE(count(html, tag), nesting::k_max_depth) << tag;
    // Half the limit is enough because in the second case quotes and list items alternate, so
    // items can take up only part of the depth.
    EXPECT_GE(count(html, tag), nesting::k_max_depth / 2) << tag;
    EXPECT_NE(html.find("inner words"), std::string::npos) << tag;
  }
}

TEST(MarkdownHtml, bounds_the_cells_of_tables_and_keeps_their_text) {
  // short rows in a wide table: each would be filled up to the table's width
  const std::size_t columns = nesting::k_max_table_columns;
  // The header has as many columns as allowed and each of the 5,000 rows has one cell. Filling the
  // rows up completely would add 5,000 times (columns - 1) empty cells, far more output than
  // input.
  const std::string wide = repeat("| h ", columns) + "|\n" + repeat("|---", columns) + "|\n" + repeat("| x |\n", 5'000);
  const std::string padded = markdown_html(wide);
  // Only cells added as padding are empty, since each real cell holds an "x", so this counts the
  // padding alone.
  EXPECT_LE(count(padded, "<td></td>"), nesting::k_max_padded_cells);
  // No tag or attribute in this output contains an "x", so the count shows that each row's text
  // appears exactly once, even after the padding has run out.
  EXPECT_EQ(count(padded, "x"), 5'000u);
  // a row of more cells than any table has: the rest reads on in its last cell
  const std::string row = repeat("| h ", columns) + "|\n" + repeat("|---", columns) + "|\n" + repeat("| c ", 50'000) + "| last |\n";
  const std::string rendered = markdown_html(row);
  // Searching for "<td" without the closing bracket also finds cells that carry attributes. The
  // row has 50,001 cells, yet exactly `columns` may come out.
  EXPECT_EQ(count(rendered, "<td"), columns);
  EXPECT_NE(rendered.find("last"), std::string::npos);
}

// Rendering must share no unguarded state between calls. The input holds a table and a bare
// address, so both the table handling and the address linking run in all eight threads.
TEST(MarkdownHtml, renders_on_many_threads_at_once) {
  std::vector<std::thread> threads;
  std::vector<std::string> results(8);
  // The vector already has its final size and each thread writes only its own element, so no lock
  // is needed. `i` is captured by value because the loop changes it while threads are starting.
  for (std::size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&results, i] { results[i] = markdown_html("| a |\n|---|\n| www.x.test |"); });
  // Joining first makes the results visible to this thread and keeps `results` alive while the
  // others write to it.
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, results[0]);
  // Comparing the results with each other would also pass if all were wrong in the same way, so
  // one is checked for the right link.
  EXPECT_NE(results[0].find("<a href=\"http://www.x.test\">"), std::string::npos);
}

// A plain Redmine's description on its way to the ticket view: rendered, its
// attachment references turned into pictures, cleaned.
TEST(MarkdownHtml, attachment_references_in_the_text_reach_the_picture_scan) {
  // `picture` decides whether the attachment gets a thumbnail address. Without one, as for
  // "server.log", a reference is replaced by the bare file name instead of an image.
  auto att = [](std::uint64_t id, std::string name, bool picture) {
    model::Attachment a;
    a.id = id;
    a.filename = std::move(name);
    a.content_url = "https://rm.test/attachments/download/" + std::to_string(id);
    if (picture) a.thumbnail_url = "https://rm.test/attachments/thumbnail/" + std::to_string(id);
    a.created_on = "2025-03-10T08:00:00Z";
    return a;
  };
  // The third name holds an ampersand, quotes and angle brackets. Its reference is escaped in the
  // HTML, so it matches only if the text is unescaped before the names are compared.
  const std::vector<model::Attachment> atts = {att(31, "login-error.png", true), att(32, "server.log", false),
                                               att(33, "a&b \"c\" <d>.png", true)};
  // The placeholder carries the attachment id in `data-att` and has no `src`. Its alt text is the
  // name as written in the reference, so "LOGIN-Error.PNG" finds attachment 31 but keeps its
  // capitals.
  const std::string shot = "<img data-att=\"31\" alt=\"login-error.png\">";
  const std::string docs = "<a href=\"http://x.test\" title=\"t\" rel=\"noopener noreferrer\">docs</a>";
  // A reference needs both quotes, must close within its text and must not stand in code. Once it
  // is recognised but matches no picture, only the name remains: `attachment:"missing.png"`
  // becomes "missing.png". An unclosed one stays as typed and must not swallow a later link or
  // paragraph in search of its quote.
  const std::vector<Case> cases = {
      {"quoted reference alone", "attachment:\"login-error.png\"", "<p>" + shot + "</p>"},
      {"quoted reference in a sentence, other quotes kept", "See \"this\": attachment:\"login-error.png\" & more",
       "<p>See \"this\": " + shot + " &amp; more</p>"},
      {"name in another letter case", "attachment:\"LOGIN-Error.PNG\"",
       "<p><img data-att=\"31\" alt=\"LOGIN-Error.PNG\"></p>"},
      {"two references on two lines", "attachment:\"login-error.png\"\nattachment:\"login-error.png\"",
       "<p>" + shot + "<br>\n" + shot + "</p>"},
      {"markdown image of a bare name", "![shot](login-error.png)", "<p>" + shot + "</p>"},
      {"unquoted reference is no reference", "attachment:login-error.png", "<p>attachment:login-error.png</p>"},
      {"textile image is no reference", "!login-error.png!", "<p>!login-error.png!</p>"},
      {"name of no attachment leaves the name", "attachment:\"missing.png\"", "<p>missing.png</p>"},
      {"attachment without a thumbnail leaves the name", "attachment:\"server.log\"", "<p>server.log</p>"},
      {"inline code stays code", "`attachment:\"login-error.png\"`",
       "<p><code>attachment:\"login-error.png\"</code></p>"},
      {"code block stays code", "```\nattachment:\"login-error.png\"\n```",
       "<pre><code>attachment:\"login-error.png\"\n</code></pre>"},
      {"markup in the name stays text", "attachment:\"\\<img src=x onerror=alert(1)>.png\"",
       "<p>&lt;img src=x onerror=alert(1)&gt;.png</p>"},
      {"raw markup between quotes is no name and is cleaned", "attachment:\"<img src=x onerror=alert(1)>.png\"",
       "<p>attachment:\"<img>.png\"</p>"},
      {"a web address inside a name stays part of it", "attachment:\"old www.x.test.png\"",
       "<p>old www.x.test.png</p>"},
      {"a reference in the alt text of a picture stays alt text",
       "![see attachment:\"login-error.png\"](https://x.test/a.png)",
       "<p><img alt=\"see attachment:&quot;login-error.png&quot;\"></p>"},
      {"unclosed reference leaves a later link alone", "Set it to attachment:\"foo and see [docs](http://x.test \"t\")",
       "<p>Set it to attachment:\"foo and see " + docs + "</p>"},
      {"unclosed reference leaves the next paragraph alone",
       "attachment:\"foo\n\nSee [docs](http://x.test \"t\"), attachment:\"login-error.png\"",
       "<p>attachment:\"foo</p>\n<p>See " + docs + ", " + shot + "</p>"},
      {"a quote ends the name and the rest stays text", "attachment:\"x\" onerror=\"alert(1).png\"",
       "<p>x onerror=\"alert(1).png\"</p>"},
      {"escaped text in a reference stays escaped", "attachment:\"a&lt;b&gt;.png\"", "<p>a&lt;b&gt;.png</p>"},
      {"hostile file name by image, written escaped", "![x](<a&b \"c\" &lt;d&gt;.png>)",
       "<p><img data-att=\"33\" alt=\"a&amp;b &quot;c&quot; &lt;d&gt;.png\"></p>"},
  };
  for (const Case& c : cases) {
    // The order matters: the references exist only after rendering, and cleaning comes last so
    // that whatever `inline_images` writes passes the allow list as well.
    const std::string html = attachments::inline_images(markdown_html(c.input), atts);
    // The rendered text ends with a newline, which `sanitize` keeps. It is added here to spare
    // each row from repeating it.
    EXPECT_EQ(sanitize(html, "https://rm.test"), c.expected + "\n") << c.name;
  }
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

namespace qv_core::sanitize {
namespace {

// The address has a path and a trailing slash on purpose. "issues/5" must land below "/base/",
// while "/issues/5" must go to the root of the server.
constexpr const char* k_base = "https://rm.test/base/";

// Most tags off the list vanish but leave their content, while script and style take theirs along.
// Cleaning works on the parsed document, so unclosed or misnested tags come out repaired.
TEST(Sanitize, follows_the_allow_list) {
  // Tags are dropped after parsing and the result is not parsed again: a plain table gains the
  // `<tbody>` the HTML parser inserts, yet the rows of a dropped `<tfoot>` stand directly in the
  // table. Quotes are escaped in attribute values but not in text. `<noscript>` content is parsed
  // as markup, so a "</noscript>" inside a title stays part of that title.
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"white space only is kept as serialised", "  \n ", "  \n "},
      {"plain paragraph unchanged", "<p>word</p>", "<p>word</p>"},
      {"unknown tag dropped, content kept", "<font color=red>x</font><section>y</section>", "xy"},
      {"script and style go with their content", "a<script>alert(1)</script><style>p{}</style>b", "ab"},
      {"comments go", "a<!-- secret -->b", "ab"},
      {"event handlers go", "<p onclick=\"x()\" onmouseover=y>t</p>", "<p>t</p>"},
      {"generic attributes stay, style goes", "<span lang=\"pl\" title=\"t\" style=\"color:red\" id=\"i\">x</span>",
       "<span lang=\"pl\" title=\"t\">x</span>"},
      {"img keeps alt and data-att only", "<img src=\"x.png\" width=\"3\" height=\"4\" align=\"left\" alt=\"a\">",
       "<img alt=\"a\">"},
      {"placeholder survives", "<img data-att=\"7\" alt=\"shot.png\">", "<img data-att=\"7\" alt=\"shot.png\">"},
      {"code classes kept, others dropped",
       "<pre class=\"language-rust bad\"><code class=\"js evil language-diff\">x</code></pre>",
       "<pre class=\"language-rust\"><code class=\"js language-diff\">x</code></pre>"},
      {"class with nothing allowed left disappears", "<code class=\"evil\">x</code>", "<code>x</code>"},
      {"span loses every class", "<span class=\"json mention\">x</span>", "<span>x</span>"},
      {"tfoot dropped, content kept", "<table><tfoot><tr><td>f</td></tr></tfoot></table>",
       "<table><tr><td>f</td></tr></table>"},
      {"table attributes", "<table summary=\"s\" border=\"1\"><tr align=\"left\"><td colspan=\"2\" nowrap>x</td></tr></table>",
       "<table summary=\"s\"><tbody><tr align=\"left\"><td colspan=\"2\">x</td></tr></tbody></table>"},
      {"task list checkbox goes", "<ul><li><input type=\"checkbox\" checked> done</li></ul>",
       "<ul><li> done</li></ul>"},
      {"forms and frames go", "<form action=\"/x\"><button>b</button><iframe src=\"x\"></iframe></form>", "b"},
      {"entities are escaped on the way out", "a &amp; b &lt;c&gt; &nbsp;&quot;&#39;&copy;",
       "a &amp; b &lt;c&gt; &nbsp;\"'\u00a9"},
      {"attribute values are escaped", "<span title='a\"b&lt;c&gt;'>x</span>",
       "<span title=\"a&quot;b&lt;c&gt;\">x</span>"},
      {"unclosed tags are closed", "<p><b>bold<i>both", "<p><b>bold<i>both</i></b></p>"},
      {"misnested tags are repaired", "<b><i>x</b>y</i>", "<b><i>x</i></b><i>y</i>"},
      {"stray end tags vanish", "</div></p>x</b>", "x"},
      {"foreign content goes", "<svg><g><text>t</text></g><script>1</script></svg><math><mi>m</mi></math>", "tm"},
      {"math style breakout stays text",
       "<math><mi><style><img src=x onerror=alert(1)></style></mi></math>", ""},
      {"noscript content cannot break out",
       "<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\"></noscript>",
       "<p title=\"&lt;/noscript&gt;&lt;img src=x onerror=alert(1)&gt;\"></p>"},
      {"textarea content is text", "<textarea><script>x</script></textarea>", "&lt;script&gt;x&lt;/script&gt;"},
      {"template content dropped of tags", "<template><b>t</b></template>", "<b>t</b>"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize(c.input, k_base), c.expected) << c.name;
}

// An address is judged after entities are decoded and tabs and leading spaces removed, so a
// disguised "javascript:" is still recognised. A refused address costs the link its `href`, but
// the element and its text stay.
TEST(Sanitize, checks_and_resolves_links) {
  // Each link from the input gets this, even one left without an address, and it replaces any
  // `rel` already there. It is written last, after `href` and `hreflang`.
  const std::string rel = " rel=\"noopener noreferrer\"";
  const std::vector<Case> cases = {
      {"javascript link loses its address", "<a href=\"javascript:alert(1)\">x</a>", "<a" + rel + ">x</a>"},
      {"javascript in disguise", "<a href=\" JaVa&#x09;Script:alert(1)\">x</a>", "<a" + rel + ">x</a>"},
      {"javascript with entities", "<a href=\"&#106;avascript&colon;alert(1)\">x</a>", "<a" + rel + ">x</a>"},
      {"data link loses its address", "<a href=\"data:text/html;base64,PHNjcmlwdD4=\">x</a>", "<a" + rel + ">x</a>"},
      {"vbscript and file too", "<a href=\"vbscript:x\">v</a><a href=\"file:///etc/passwd\">f</a>",
       "<a" + rel + ">v</a><a" + rel + ">f</a>"},
      {"allowed schemes stay as written", "<a href=\"HTTPS://ok.test/A\">a</a><a href=\"mailto:x@y.test\">m</a>",
       "<a href=\"HTTPS://ok.test/A\"" + rel + ">a</a><a href=\"mailto:x@y.test\"" + rel + ">m</a>"},
      {"http without a host goes", "<a href=\"http:\">a</a><a href=\"https:///\">b</a>",
       "<a" + rel + ">a</a><a" + rel + ">b</a>"},
      {"existing rel replaced", "<a href=\"https://x.test\" rel=\"opener\" target=\"_blank\">x</a>",
       "<a href=\"https://x.test\"" + rel + ">x</a>"},
      {"root-relative link against the server root", "<a href=\"/issues/5\">x</a>",
       "<a href=\"https://rm.test/issues/5\"" + rel + ">x</a>"},
      {"relative link below the server address", "<a href=\"issues/5\">x</a>",
       "<a href=\"https://rm.test/base/issues/5\"" + rel + ">x</a>"},
      {"dot segments and spaces", "<a href=\"a/../../b/./c d?q=1 2#f g\">x</a>",
       "<a href=\"https://rm.test/b/c%20d?q=1%202#f%20g\"" + rel + ">x</a>"},
      {"scheme-relative link", "<a href=\"//Other.TEST/p\">x</a>", "<a href=\"https://other.test/p\"" + rel + ">x</a>"},
      {"backslashes are slashes", "<a href=\"\\\\evil.test\\p\">x</a>",
       "<a href=\"https://evil.test/p\"" + rel + ">x</a>"},
      {"query and fragment only", "<a href=\"?page=2\">q</a><a href=\"#top\">f</a>",
       "<a href=\"https://rm.test/base/?page=2\"" + rel + ">q</a><a href=\"https://rm.test/base/#top\"" + rel +
           ">f</a>"},
      {"cite is a link too", "<blockquote cite=\"javascript:x\">q</blockquote><q cite=\"/src\">s</q>",
       "<blockquote>q</blockquote><q cite=\"https://rm.test/src\">s</q>"},
      {"hreflang kept", "<a href=\"/x\" hreflang=\"pl\">x</a>",
       "<a href=\"https://rm.test/x\" hreflang=\"pl\"" + rel + ">x</a>"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize(c.input, k_base), c.expected) << c.name;
}

// Blank paragraphs go only at the start and end, and only if they have no attributes. A trailing
// "&gt;" goes only if a quote follows, white space stands before it and there is other text in the
// paragraph.
TEST(Sanitize, trims_blank_paragraphs_and_quote_markers) {
  // If nothing is trimmed, outer white space stays as it was. The nested case shows that the
  // marker rule holds inside quotes too: the "b &gt;" in the first quote loses its marker because
  // another quote follows it.
  const std::vector<Case> cases = {
      {"blank first and last paragraphs", "<p>&nbsp;</p><p>word</p><p><br></p>", "<p>word</p>"},
      {"blank paragraphs in the middle stay", "<p>a</p><p> </p><p>b</p>", "<p>a</p><p> </p><p>b</p>"},
      {"only blank paragraphs", "<p>&nbsp;</p> <p><br> </p>", ""},
      {"paragraph with attributes is not trimmed", "<p title=\"t\"> </p><p>x</p>", "<p title=\"t\"> </p><p>x</p>"},
      {"nothing removed keeps surrounding space", " <p>x</p> ", " <p>x</p> "},
      {"marker before a quote goes", "<p>Bob wrote: &gt;</p><blockquote><p>hi</p></blockquote>",
       "<p>Bob wrote:</p><blockquote><p>hi</p></blockquote>"},
      {"marker at the end of the text stays", "<p>Bob wrote: &gt;</p>", "<p>Bob wrote: &gt;</p>"},
      {"marker right after a letter stays", "<p>Bob wrote:&gt;</p><blockquote>q</blockquote>",
       "<p>Bob wrote:&gt;</p><blockquote>q</blockquote>"},
      {"marker alone stays", "<p>&gt;</p><blockquote>q</blockquote>", "<p>&gt;</p><blockquote>q</blockquote>"},
      {"each quote's marker", "<p>a &gt;</p><blockquote><p>b &gt;</p><blockquote>c</blockquote></blockquote>",
       "<p>a</p><blockquote><p>b</p><blockquote>c</blockquote></blockquote>"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize(c.input, k_base), c.expected) << c.name;
}

// A "#" with digits becomes a link unless a letter or another "#" stands before it or the number
// runs on into more text. Code, preformatted text and existing links are left alone.
TEST(Sanitize, links_ticket_references) {
  // This has no trailing slash although `k_base` has one, so the rows also check that exactly one
  // slash comes before "issues".
  const std::string base = "https://rm.test/base";
  // Ticket links carry no `rel`, unlike links that were in the input.
  auto link = [&](const std::string& n) { return "<a href=\"" + base + "/issues/" + n + "\">#" + n + "</a>"; };
  // What follows a dot decides: "#123." links the number and leaves the dot outside, while "#1.2"
  // stays text because a digit comes next. An unclosed `<code>` reaches to the end of the input,
  // so both numbers in it stay text.
  const std::vector<Case> cases = {
      {"end of a sentence", "see #123.", "see " + link("123") + "."},
      {"in parentheses", "(#5)", "(" + link("5") + ")"},
      {"two with a comma", "#1, #2", link("1") + ", " + link("2")},
      {"in brackets and after a dash", "[#3] x-#4", "[" + link("3") + "] x-" + link("4")},
      {"at the start and end", "#7", link("7")},
      {"after a no-break space", "a&nbsp;#8", "a&nbsp;" + link("8")},
      {"before an entity", "#9&amp;", link("9") + "&amp;"},
      {"version numbers stay text", "#1.2", "#1.2"},
      {"paths stay text", "#1/x #2_a #3a", "#1/x #2_a #3a"},
      {"after a letter or another #", "a#4 ##5", "a#4 ##5"},
      {"hash without digits", "# and #x", "# and #x"},
      {"punctuation then space", "#6) and #7!?", link("6") + ") and " + link("7") + "!?"},
      {"inside code, pre and links stays text",
       "<code>#1</code><pre>#2</pre><a href=\"https://x.test\">#3</a>",
       "<code>#1</code><pre>#2</pre><a href=\"https://x.test\" rel=\"noopener noreferrer\">#3</a>"},
      {"inside abbr and strong is linked", "<abbr>#1</abbr> <strong>#2</strong>",
       "<abbr>" + link("1") + "</abbr> <strong>" + link("2") + "</strong>"},
      {"inside attributes stays", "<span title=\"#5\">x</span>", "<span title=\"#5\">x</span>"},
      {"after code closes it links again", "<code>#1</code> #2", "<code>#1</code> " + link("2")},
      {"unclosed code still protects", "<code>#1 #2", "<code>#1 #2</code>"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize(c.input, k_base), c.expected) << c.name;
}

TEST(Sanitize, base_with_trailing_slashes_and_paths) {
  // Any number of trailing slashes, from none to three here, gives the same ticket address.
  EXPECT_EQ(sanitize("#5", "https://rm.test///"), "<a href=\"https://rm.test/issues/5\">#5</a>");
  EXPECT_EQ(sanitize("#5", "https://rm.test"), "<a href=\"https://rm.test/issues/5\">#5</a>");
  EXPECT_EQ(sanitize("<a href=\"x\">x</a>", "https://rm.test/sub"),
            "<a href=\"https://rm.test/sub/x\" rel=\"noopener noreferrer\">x</a>");
  EXPECT_EQ(sanitize("<a href=\"/x\">x</a>", "https://rm.test/sub/"),
            "<a href=\"https://rm.test/x\" rel=\"noopener noreferrer\">x</a>");
}

// With an unusable base, "#5" stays text and the relative link loses its `href`, but the absolute
// link must come through untouched.
TEST(Sanitize, bad_base_drops_only_the_links_that_need_it) {
  const std::string html = "<p>see #5 and <a href=\"/issues/6\">six</a>, <a href=\"https://ok.test\">ok</a></p>";
  for (const char* base : {"", "not a url", "rm.test", "https://", "mailto:x@y.test", "https://a b.test/", "javascript://x/"}) {
    EXPECT_EQ(sanitize(html, base),
              "<p>see #5 and <a rel=\"noopener noreferrer\">six</a>, "
              "<a href=\"https://ok.test\" rel=\"noopener noreferrer\">ok</a></p>")
        << base;
  }
}

TEST(Sanitize, ticket_link_escapes_the_server_address) {
  // An address with a quote cannot open an attribute of its own in the link.
  EXPECT_EQ(sanitize("#5", "https://rm.test/a&b"), "<a href=\"https://rm.test/a&amp;b/issues/5\">#5</a>");
  // The quote turns into %22 when the address is parsed, so it cannot end the `href`. An ampersand
  // is allowed in a path and stays there, which is why it needs escaping as `&amp;` when written
  // into HTML.
  EXPECT_EQ(sanitize("#5", "https://rm.test/x\"onmouseover=\"alert(1)"),
            "<a href=\"https://rm.test/x%22onmouseover=%22alert(1)/issues/5\">#5</a>");
  // Ticket links use the parsed address: leading control characters and case go.
  EXPECT_EQ(sanitize("#5", "\x01HTTPS://RM.test/Base/"), "<a href=\"https://rm.test/Base/issues/5\">#5</a>");
}

TEST(Sanitize, survives_long_and_deep_input) {
  // Three tags per round leave 15,000 elements open, and none is ever closed in the input.
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += "<div><span><b>";
  deep += "#1 deep";
  std::string out = sanitize(deep, k_base);
  EXPECT_NE(out.find("<a href=\"https://rm.test/base/issues/1\">#1</a> deep"), std::string::npos);
  // The outermost elements are the ones kept, and they are closed in reverse order of opening.
  EXPECT_TRUE(out.ends_with("</b></span></div>"));

  // Each paragraph ends in a marker right before the next quote, so the trimming has work to do at
  // each level.
  std::string quotes;
  for (int i = 0; i < 3000; ++i) quotes += "<blockquote><p>x &gt;</p>";
  EXPECT_FALSE(sanitize(quotes, k_base).empty());

  std::string long_text(1'000'000, 'a');
  // The space is needed: directly after a letter "#42" would stay text. Standing at the very end,
  // it is reached only if the whole million characters are scanned.
  long_text += " #42";
  out = sanitize("<p>" + long_text + "</p>", k_base);
  EXPECT_TRUE(out.ends_with("<a href=\"https://rm.test/base/issues/42\">#42</a></p>"));

  std::string many_attrs = "<p";
  // The number makes each attribute name different. An HTML parser drops repeated names, so equal
  // ones would not pile up.
  for (int i = 0; i < 10000; ++i) many_attrs += " on" + std::to_string(i) + "=\"x\"";
  EXPECT_EQ(sanitize(many_attrs + ">x</p>", k_base), "<p>x</p>");

  // `sizeof bytes - 1` leaves out the terminator but keeps the zero byte in the middle. Each of
  // the two invalid bytes becomes a replacement character, and the zero byte disappears.
  const char bytes[] = "\xff\xfe<b>\0x</b>";
  EXPECT_EQ(sanitize(std::string(bytes, sizeof bytes - 1), k_base), "\xef\xbf\xbd\xef\xbf\xbd<b>x</b>");
}

// A comment nested far deeper than any real one: the levels past the bound
// go, and the words inside them stay readable in the deepest level kept.
TEST(Sanitize, keeps_the_words_of_levels_past_the_nesting_bound) {
  const std::size_t levels = nesting::k_max_depth;
  struct Deep {
    const char* name;
    std::string html;
    std::string_view tag;
  };
  // The first row is nested HTML that nothing has bounded yet. The other two come from
  // `markdown_html`, which limits depth itself, so they check that its output still fits when
  // `sanitize` applies the bound again.
  const std::vector<Deep> cases = {
      {"blocks", repeat("<div>", 20'000) + "inner words #7" + repeat("</div>", 20'000), "<div>"},
      {"quotes of a plain Redmine", markdown_html(repeat(">", 20'000) + " inner words #7"), "<blockquote>"},
      {"lists of a plain Redmine", markdown_html(repeat("- ", 20'000) + "inner words #7"), "<ul>"},
  };
  for (const Deep& c : cases) {
    const std::string out = sanitize(c.html, k_base);
    EXPECT_GE(count(out, c.tag), levels / 2) << c.name;
    EXPECT_LE(count(out, c.tag), levels) << c.name;
    // The ticket number must become a link even though the level it was written in is gone.
    EXPECT_NE(out.find("inner words <a href=\"https://rm.test/base/issues/7\">#7</a>"), std::string::npos) << c.name;
    // `to_markdown` and `mention::plain_text` get the input HTML, not the cleaned `out`, so each
    // must cope with the full depth by itself.
    EXPECT_NE(to_markdown(c.html).find("inner words #7"), std::string::npos) << c.name;
    EXPECT_NE(mention::plain_text(c.html).find("inner words #7"), std::string::npos) << c.name;
  }
}

TEST(Blank, table) {
  // Only the exact spelling "<br>" counts as blank, so "<br/>" does not. The last row fixes the
  // order of work: `&nbsp;` is taken out first, which turns "<b&nbsp;r>" into "<br>", and that is
  // then removed as well.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},       {" \n\t", true}, {"&nbsp;", true}, {"<br>", true}, {"&nbsp; <br>\u3000", true},
      {"x", false},     {"<br/>", false}, {"&amp;", false}, {"<b&nbsp;r>", true},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(blank(in), out) << in;
}

// Takes the quote marker off the end of the last paragraph, together with the white space around
// it inside the paragraph. White space after `</p>` stays, and text outside a paragraph is left as
// it is.
TEST(Unmarked, table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<p>a: &gt;</p>", "<p>a:</p>"},
      {"<p>a: &gt;  </p> \n", "<p>a:</p> \n"},
      {"<p>a:\u00a0&gt;</p>", "<p>a:</p>"},
      {"<p>a:&gt;</p>", "<p>a:&gt;</p>"},
      {"<p>&gt;</p>", "<p>&gt;</p>"},
      {"<p>a &gt;</p><p>b</p>", "<p>a &gt;</p><p>b</p>"},
      {"text &gt;", "text &gt;"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(unmarked(in), out) << in;
}

// The result has no newline at its end. Checkboxes are read from `<input>` elements, which
// `sanitize` removes, so task lists convert only from HTML that has not been cleaned before.
TEST(ToMarkdown, converts_common_markup) {
  // Inline code gets a longer fence if it holds a backtick, and a "|" in a table cell is escaped
  // so that it does not split the cell. The short table row is filled up to the header's width,
  // which gives "| 1 |  |". Spaces inside `<em>` move outside the asterisks, since Markdown allows
  // none next to them.
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"white space only", " <p> </p> ", ""},
      {"text with entities", "plain &amp; simple &lt;tag&gt;", "plain & simple <tag>"},
      {"heading and emphasis", "<h2>Title  here</h2><p>Some <strong>bold</strong> and <em> it </em> text</p>",
       "## Title here\n\nSome **bold** and *it* text"},
      {"line break", "<p>one<br>two</p>", "one  \ntwo"},
      {"link, bare link and picture",
       "<p><a href=\"https://a.test\">link</a> <a href=\"https://b.test\"></a> <img src=\"i.png\" alt=\"pic\"></p>",
       "[link](https://a.test) https://b.test ![pic](i.png)"},
      {"link without address keeps its text", "<a>text</a>", "text"},
      {"attachment link", "<a href=\"https://rm.test/attachments/download/7/a.log\">a.log</a>",
       "[a.log](https://rm.test/attachments/download/7/a.log)"},
      {"inline code with a backtick", "<code>a`b</code>", "``a`b``"},
      {"code block with language", "<pre><code class=\"language-rust\">fn x() {}\n</code></pre>",
       "```rust\nfn x() {}\n```"},
      {"lists", "<ul><li>one</li><li>two<ul><li>nested</li></ul></li></ul><ol start=\"3\"><li><p>three</p></li></ol>",
       "- one\n- two\n  - nested\n\n3. three"},
      {"task list", "<ul><li><input type=\"checkbox\" checked> done</li><li><input type=\"checkbox\"> todo</li></ul>",
       "- [x] done\n- [ ] todo"},
      {"quote", "<blockquote><p>quoted</p><p>more</p></blockquote>", "> quoted\n>\n> more"},
      {"rule", "<p>a</p><hr><p>b</p>", "a\n\n---\n\nb"},
      {"table", "<table><tr><th align=\"left\">A</th><th style=\"text-align: right\">B|x</th></tr><tr><td>1</td></tr></table>",
       "| A | B\\|x |\n| :-- | --: |\n| 1 |  |"},
      {"scripts and styles are left out", "a<script>x()</script><style>p{}</style>b", "ab"},
      {"strike", "<del>old</del> <s>older</s>", "~~old~~ ~~older~~"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_markdown(c.input), c.expected) << c.name;
}

TEST(ToMarkdown, survives_deep_and_long_input) {
  std::string deep;
  // Four nested elements per round make 12,000 levels of blocks, where a quote or list prefix
  // could grow with each one.
  for (int i = 0; i < 3000; ++i) deep += "<blockquote><ul><li><b>";
  deep += "core";
  EXPECT_NE(to_markdown(deep).find("core"), std::string::npos);
  std::string spans;
  // The same for inline elements: 40,000 levels without a single block between them.
  for (int i = 0; i < 20000; ++i) spans += "<span><em>";
  spans += "inner";
  EXPECT_NE(to_markdown(spans).find("inner"), std::string::npos);
  std::string rows = "<table>";
  for (int i = 0; i < 2000; ++i) rows += "<tr><td>" + std::to_string(i) + "</td></tr>";
  // The last row has to come out as a table row of its own, so a long table may be neither cut off
  // nor folded into text.
  EXPECT_NE(to_markdown(rows + "</table>").find("| 1999 |"), std::string::npos);
}

}  // namespace
}  // namespace qv_core::sanitize
