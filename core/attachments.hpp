// References to a ticket's attached files inside ticket HTML: the word
// "attachment:" followed by a file name in double quotation marks. Pure helpers
// that find and replace them, match a name to an attachment and escape names.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model.hpp"

namespace qv_core::attachments {

// Every complete reference to a picture attachment (one with a thumbnail)
// becomes <img data-att="ID" alt="NAME">; every other complete reference becomes
// the escaped name alone. Text without references comes back unchanged.
std::string inline_images(std::string_view html, const std::vector<model::Attachment>& atts);

// Like inline_images, but a reference to an attachment with a download address
// becomes a link to it: <a href="URL">NAME</a>.
std::string link_tokens(std::string_view html, const std::vector<model::Attachment>& atts);

// The attachment whose file name matches `name` (after plain_spaces and full
// lower-casing of both); among several, the latest created_on, and between equal
// ones the later in the list. Points into `atts`; null when none matches.
const model::Attachment* resolve(std::string_view name, const std::vector<model::Attachment>& atts);

// Space character references ("&nbsp;", "&#160;", "&#xA0;", ...) and non-ASCII
// white space become plain spaces; everything else is kept.
std::string plain_spaces(std::string_view s);

// plain_spaces, then the five entities that escape() writes (and "&#39;") back
// to their characters.
std::string unescape(std::string_view s);

// "&", "<", ">" and the double quotation mark as character references.
std::string escape(std::string_view s);

}  // namespace qv_core::attachments
