// Downloads of the working-time calendar: the public-holidays service and
// ICS links. Every download builds its own client: 10 seconds in all,
// redirects followed without a Referer, no gzip offered, the fixed user agent,
// no headers of its own. Failure texts never hold the address asked for (an
// ICS link may carry a private token).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qv_core::http {
class Client;
}

namespace qv_core::calendar {

inline constexpr std::string_view k_user_agent = "qv-core/0.210.0";
inline constexpr std::chrono::milliseconds k_download_timeout{10'000};

struct DownloadError {
  enum class Kind {
    failed,     // nothing usable came back: no connection, a broken transfer (`detail`)
    status,     // the answer's status was 400 or above (`status`)
    too_large,  // the body would pass the caller's cap
  };
  Kind kind = Kind::failed;
  std::uint16_t status = 0;
  std::string detail;  // the client's own text, addresses left out

  // `detail`, "server answered with status 404", or "the answer is too large".
  std::string text() const;
};

// The calendar's HTTP client, new for each download.
std::unique_ptr<http::Client> http_client();

// GET of `url`: the body of an answer below 400, read as sent. A body (or
// declared length) longer than `cap` bytes, or than the HTTP client's default
// cap without one, fails with too_large and is not read past it; exactly
// `cap` bytes are accepted.
std::expected<std::string, DownloadError> fetch(const std::string& url, std::optional<std::uint64_t> cap = {});

// The client's failure text with `url` and every other http(s) address in
// it left out.
std::string failed(std::string_view text, std::string_view url);

}  // namespace qv_core::calendar
