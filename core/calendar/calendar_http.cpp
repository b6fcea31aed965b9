/*
 * Performs one GET per call and turns the outcome into either the body text or a DownloadError.
 * fetch builds a client, sends the request and tests the result in a fixed order: transport
 * failure, status, size cap, then reading the body. Text that comes from the client goes through
 * failed before it is stored as the error's detail, so the requested URL and other http(s)
 * addresses are cut out first.
 */
#include "calendar/calendar_http.hpp"

#include <fmt/format.h>

#include "base/http.hpp"
#include "base/text.hpp"

namespace qv_core::calendar {

namespace {

// The empty check is needed because find matches an empty string at every position and erasing
// nothing would never end the loop. After an erase the search resumes at the same position, since
// the rest of the text has moved up to it.
void erase_all(std::string& text, std::string_view what) {
  if (what.empty()) return;
  for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos)) text.erase(pos, what.size());
}

// Without the cast, bytes from 0x80 up would be negative where char is signed and would end an
// address early.
bool address_char(char c) { return static_cast<unsigned char>(c) > 0x20 && c != '"' && c != '\'' && c != '<' && c != '>'; }

// Removes every "http://..." and "https://..." run, such as a redirect target.
std::string without_addresses(std::string text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const std::string_view rest = std::string_view(text).substr(pos);
    if (!text::starts_with_ci_ascii(rest, "http://") && !text::starts_with_ci_ascii(rest, "https://")) {
      ++pos;
      continue;
    }
    std::size_t end = pos;
    while (end < text.size() && address_char(text[end])) ++end;
    text.erase(pos, end - pos);
  }
  return text;
}

std::string failure_text(const http::Failure& f) {
  std::string out = f.description;
  for (const auto& cause : f.causes) out += ": " + cause;
  return out;
}

}  // namespace

std::string DownloadError::text() const {
  switch (kind) {
    case Kind::failed:
      return detail;
    case Kind::status:
      return fmt::format("server answered with status {}", status);
    case Kind::too_large:
      return "the answer is too large";
  }
  return detail;
}

std::unique_ptr<http::Client> http_client() {
  return std::make_unique<http::Client>(http::Settings{
      .user_agent = std::string(k_user_agent),
      .connect_timeout = http::Settings{}.connect_timeout,
      .total_timeout = k_download_timeout,
      .follow_redirects = true,
      .accept_gzip = false,
  });
}

std::expected<std::string, DownloadError> fetch(const std::string& url, std::optional<std::uint64_t> cap) {
  const auto client = http_client();
  http::Request request;
  request.url = url;
  request.body_cap = cap;
  auto answer = client->perform(request);
  if (!answer) return std::unexpected(DownloadError{DownloadError::Kind::failed, 0, failed(failure_text(answer.error()), url)});
  // Status comes before the cap, so an oversized 404 page is reported as status 404, not as too
  // large.
  if (answer->status >= 400) return std::unexpected(DownloadError{DownloadError::Kind::status, answer->status, {}});
  if (answer->over_cap) return std::unexpected(DownloadError{DownloadError::Kind::too_large, 0, {}});
  auto body = answer->read_body();
  if (!body) return std::unexpected(DownloadError{DownloadError::Kind::failed, 0, failed(body.error(), url)});
  return std::move(*body);
}

std::string failed(std::string_view text, std::string_view url) {
  std::string out(text);
  // The exact URL goes first because it may hold a quote or another character at which the general
  // address scan would stop, leaving its tail behind.
  erase_all(out, url);
  return without_addresses(std::move(out));
}

}  // namespace qv_core::calendar
