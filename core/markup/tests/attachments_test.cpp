/*
 * Checks how attachment names in HTML text are matched to a list of attachments and turned into
 * images or links. Normalising of spaces and HTML escaping come first, then the lookup by name,
 * and last the two rewriters that replace attachment:"name" markers. The tests share no state:
 * each builds its own data, with the small builder below where it needs attachments, so they can
 * run in any order. Table rows print their input on failure, which tells which row broke.
 */
#include "markup/attachments.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv_core::attachments {
namespace {

// The thumbnail address is set just for pictures and the content address stays nullopt unless
// given, so one call can build a picture, a linkable file or a file with nothing to link to.
model::Attachment att(std::uint64_t id, std::string name, std::string created, bool picture = false,
                      std::optional<std::string> url = std::nullopt) {
  model::Attachment a;
  a.id = id;
  a.filename = std::move(name);
  a.created_on = std::move(created);
  if (picture) a.thumbnail_url = "/attachments/thumbnail/" + std::to_string(id);
  a.content_url = std::move(url);
  return a;
}

TEST(Attachments, plain_spaces_table) {
  // A reference is replaced only when it stands for a space: &#160; becomes " " while &#65; and
  // &copy; stay as written. Numbers too large for a code point, surrogates and empty references
  // are also left alone. A literal tab or newline survives, yet the reference &#+9; turns into a
  // space. In "&&nbsp;" the first "&" starts nothing, and the scan must still find the reference
  // right after it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a&nbsp;b", "a b"},
      {"a&ensp;b&emsp;c&thinsp;d", "a b c d"},
      {"a&NBSP;b", "a&NBSP;b"},  // names are case-sensitive
      {"a&#160;b&#xA0;c&#Xa0;d", "a b c d"},
      {"&#32;&#x+20;&#+9;", "   "},
      {"&#65;&copy;&;&#;&#x;", "&#65;&copy;&;&#;&#x;"},
      {"&#99999999999;", "&#99999999999;"},
      {"&#xD800;&#x110000;", "&#xD800;&#x110000;"},
      {"&#0000000000160;", "&#0000000000160;"},  // ";" beyond 12 bytes
      {"&#000000160;", " "},
      {"a\u00a0b\u2003c\u3000d\u0085e", "a b c d e"},
      {"tab\tand\nline", "tab\tand\nline"},
      {"&&nbsp;", "& "},
      {"trailing &", "trailing &"},
      {"&nb\xc3\xa9sp;xxxx\xc3\xa9", "&nb\xc3\xa9sp;xxxx\xc3\xa9"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(plain_spaces(in), out) << in;
}

TEST(Attachments, escape_and_unescape) {
  // The apostrophe is not escaped, so escaped text fits inside double-quoted attributes but not
  // single-quoted ones.
  EXPECT_EQ(escape("a&b<c>\"d'"), "a&amp;b&lt;c&gt;&quot;d'");
  // Decoding is a single pass: &amp;lt; gives &lt; and not "<". A second pass would turn text that
  // was escaped on purpose into markup.
  EXPECT_EQ(unescape("a&amp;lt;b&#39;&quot;&nbsp;"), "a&lt;b'\" ");
  // The last row holds a literal "&nbsp;". Its "&" becomes &amp; first, so the round trip returns
  // the six characters and not a space.
  for (std::string s : {"plain", "a & b", "<tag attr=\"v\">", "&amp;&lt;", "x&nbsp;y"})
    EXPECT_EQ(unescape(escape(s)), s) << s;
  // A real no-break space is the exception to the round trip: it comes back as an ordinary space.
  EXPECT_EQ(unescape(escape("a\u00a0b")), "a b");
}

TEST(Attachments, resolve_prefers_latest_and_later_in_list) {
  // Ids 1 and 2 differ only in letter case, so both match and the newer date decides. Id 3 is
  // newer still but has another name, so it must not win.
  std::vector<model::Attachment> atts = {att(1, "Shot.PNG", "2024-01-01T00:00:00Z"),
                                         att(2, "shot.png", "2024-02-01T00:00:00Z"),
                                         att(3, "other.png", "2025-01-01T00:00:00Z")};
  // An ASSERT ends the test here on null, before the next line dereferences the result.
  ASSERT_NE(resolve("sHoT.pNg", atts), nullptr);
  EXPECT_EQ(resolve("sHoT.pNg", atts)->id, 2u);
  // With equal dates the position decides, and id 2 is still the later entry.
  atts[0].created_on = atts[1].created_on;
  EXPECT_EQ(resolve("SHOT.png", atts)->id, 2u);
  // After the swap id 1 stands last and wins, which shows that the tie is broken by list order and
  // not by the higher id.
  std::swap(atts[0], atts[1]);
  EXPECT_EQ(resolve("SHOT.png", atts)->id, 1u);
  EXPECT_EQ(resolve("missing.png", atts), nullptr);
  EXPECT_EQ(resolve("x", {}), nullptr);
  // Names are compared with their spaces normalised, so &nbsp; and U+00A0 both match the plain
  // space in "my file.png". Other entities are decoded by the caller, as with &amp; below.
  std::vector<model::Attachment> spaced = {att(9, "my file.png", ""), att(10, "a&b.txt", "")};
  EXPECT_EQ(resolve("my&nbsp;file.png", spaced)->id, 9u);
  EXPECT_EQ(resolve("MY\u00a0FILE.png", spaced)->id, 9u);
  EXPECT_EQ(resolve(unescape("a&amp;b.txt"), spaced)->id, 10u);
  // Case folding has to reach beyond ASCII: "Ż" and "ż" must compare equal.
  std::vector<model::Attachment> unicode = {att(4, "ŻÓŁW.png", "")};
  EXPECT_EQ(resolve("żółw.PNG", unicode)->id, 4u);
}

TEST(Attachments, inline_images_and_link_tokens_table) {
  // One picture with an address, one file whose address holds "&" and quotes, and one file with no
  // address.
  const std::vector<model::Attachment> atts = {
      att(7, "shot.png", "2024-01-01", true, "https://rm.test/attachments/download/7/shot.png"),
      att(8, "log.txt", "2024-01-01", false, "https://rm.test/attachments/download/8/log.txt?a=1&b=\"2\""),
      att(9, "nourl.txt", "2024-01-01"),
  };
  struct Case {
    std::string in, images, links;
  };
  // A found picture becomes an img and a found file with an address becomes a link. Otherwise the
  // bare name remains, still in its escaped form, so &lt; never turns into "<". The name keeps the
  // spelling of the text ("LOG.TXT"), and the address is escaped for its attribute: "?a=1&b"
  // becomes "?a=1&amp;b".
  const std::vector<Case> cases = {
      {"no refs <b>here</b>", "no refs <b>here</b>", "no refs <b>here</b>"},
      {"see attachment:\"shot.png\".", "see <img data-att=\"7\" alt=\"shot.png\">.",
       "see <a href=\"https://rm.test/attachments/download/7/shot.png\">shot.png</a>."},
      {"attachment:\"LOG.TXT\"", "LOG.TXT",
       "<a href=\"https://rm.test/attachments/download/8/log.txt?a=1&amp;b=&quot;2&quot;\">LOG.TXT</a>"},
      {"attachment:\"nourl.txt\"", "nourl.txt", "nourl.txt"},
      {"attachment:\"gone&lt;x&gt;.png\"", "gone&lt;x&gt;.png", "gone&lt;x&gt;.png"},
      // Markup or a line break before the next quote: that quote closes
      // something else, so the marker is text and the markup survives.
      {"attachment:\"gone<x>.png\"", "attachment:\"gone<x>.png\"", "attachment:\"gone<x>.png\""},
      {"attachment:\"x <a href=\"u\">d</a> attachment:\"shot.png\"",
       "attachment:\"x <a href=\"u\">d</a> <img data-att=\"7\" alt=\"shot.png\">",
       "attachment:\"x <a href=\"u\">d</a> <a href=\"https://rm.test/attachments/download/7/shot.png\">shot.png</a>"},
      {"<p>attachment:\"x</p>\n<p title=\"t\">", "<p>attachment:\"x</p>\n<p title=\"t\">",
       "<p>attachment:\"x</p>\n<p title=\"t\">"},
      {"attachment:\"a&lt;b&gt;\"", "a&lt;b&gt;", "a&lt;b&gt;"},
      {"unfinished attachment:\"shot.png", "unfinished attachment:\"shot.png",
       "unfinished attachment:\"shot.png"},
      {"attachment:\"\"", "", ""},
      {"attachment:shot.png", "attachment:shot.png", "attachment:shot.png"},
      {"x attachment:\"shot.png\" and attachment:\"shot.png\"",
       "x <img data-att=\"7\" alt=\"shot.png\"> and <img data-att=\"7\" alt=\"shot.png\">",
       "x <a href=\"https://rm.test/attachments/download/7/shot.png\">shot.png</a> and "
       "<a href=\"https://rm.test/attachments/download/7/shot.png\">shot.png</a>"},
      {"attachment:\"a\nb\"", "attachment:\"a\nb\"", "attachment:\"a\nb\""},
      {"attachment:\"&lt;script&gt;\"", "&lt;script&gt;", "&lt;script&gt;"},
      {"attachment:\"<script>\"", "attachment:\"<script>\"", "attachment:\"<script>\""},
      {"attachment:\"shot.png\" onerror=x \"", "<img data-att=\"7\" alt=\"shot.png\"> onerror=x \"",
       "<a href=\"https://rm.test/attachments/download/7/shot.png\">shot.png</a> onerror=x \""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(inline_images(c.in, atts), c.images) << c.in;
    EXPECT_EQ(link_tokens(c.in, atts), c.links) << c.in;
  }
  // 20,000 markers with nothing between them: each must become one 33-byte img, 660,000 bytes in
  // all, so a skipped or doubled marker shows up in the length.
  std::string many;
  for (int i = 0; i < 20000; ++i) many += "attachment:\"shot.png\"";
  EXPECT_EQ(inline_images(many, atts).size(), 20000u * std::string("<img data-att=\"7\" alt=\"shot.png\">").size());
}

}  // namespace
}  // namespace qv_core::attachments
