// The signed-in user and other users' mail addresses.
#include "base/text.hpp"
#include "markup/mention.hpp"
#include "tracker/qv_client.hpp"

namespace qv_core::qv_client {

namespace {

// Only id and login are required, so an account without names, mail or calendar still decodes.
struct User {
  std::uint64_t id = 0;
  std::string login;
  std::string firstname;
  std::string lastname;
  std::optional<std::string> mail;
  // Held as raw JSON here; current_user_record has working_time interpret it.
  std::optional<json::Value> working_time_calendar;

  static std::expected<User, json::Error> from_json(const json::Value& v) {
    json::Reader r(v, "struct User");
    User u;
    u.id = r.required<std::uint64_t>("id");
    u.login = r.required<std::string>("login");
    u.firstname = r.defaulted<std::string>("firstname");
    u.lastname = r.defaulted<std::string>("lastname");
    u.mail = r.optional<std::string>("mail");
    u.working_time_calendar = r.optional<json::Value>("working_time_calendar");
    if (auto f = r.finish(); !f) return std::unexpected(f.error());
    return u;
  }
};

struct MailOnly {
  std::optional<std::string> mail;

  static std::expected<MailOnly, json::Error> from_json(const json::Value& v) {
    json::Reader r(v, "struct User");
    MailOnly m;
    m.mail = r.optional<std::string>("mail");
    if (auto f = r.finish(); !f) return std::unexpected(f.error());
    return m;
  }
};

}  // namespace

// The one request behind the three current_user functions below, which each pick their part of the
// record. Each call asks the server anew.
std::expected<CurrentUser, ApiError> QvClient::current_user_record() {
  auto wrap = get<Envelope<"user", User>>("users/current.json");
  if (!wrap) return std::unexpected(std::move(wrap.error()));
  User& u = wrap->value;
  CurrentUser out;
  out.me.id = u.id;
  out.me.login = std::move(u.login);
  // Trimming removes the joining space when a part is missing: an empty first name and "Lee" give
  // "Lee", and two empty names give an empty string.
  out.me.name = std::string(text::trim(u.firstname + " " + u.lastname));
  // A mail of blanks only counts as none. The trim is just for the test; the address is stored as
  // it came.
  if (u.mail && !text::trim(*u.mail).empty()) out.mail = std::move(u.mail);
  if (u.working_time_calendar) out.calendar = working_time(std::move(*u.working_time_calendar));
  return out;
}

std::expected<UserWithCalendar, ApiError> QvClient::current_user_with_calendar() {
  auto r = current_user_record();
  if (!r) return std::unexpected(std::move(r.error()));
  return UserWithCalendar{std::move(r->me), std::move(r->calendar)};
}

std::expected<model::Me, ApiError> QvClient::current_user() {
  auto r = current_user_record();
  if (!r) return std::unexpected(std::move(r.error()));
  return std::move(r->me);
}

std::expected<UserFollowingMail, ApiError> QvClient::current_user_following_mail() {
  auto r = current_user_record();
  if (!r) return std::unexpected(std::move(r.error()));
  // Has to be worked out before the next line moves the user out. Only the login is lower-cased
  // here, so the match relies on login_from_mail giving lower case, and without a mail the answer
  // is false.
  const bool follows = r->mail && mention::login_from_mail(*r->mail) == text::to_lower(r->me.login);
  return UserFollowingMail{std::move(r->me), follows};
}

// The outer error means the request failed; an empty optional means the user was read but shows no
// address.
std::expected<std::optional<std::string>, ApiError> QvClient::user_mail(std::uint64_t user) {
  auto wrap = get<Envelope<"user", MailOnly>>(fmt::format("users/{}.json", user));
  if (!wrap) return std::unexpected(std::move(wrap.error()));
  auto& mail = wrap->value.mail;
  // Folds an empty string into the no-address case, so callers have one case to check.
  if (mail && mail->empty()) mail.reset();
  return std::move(mail);
}

}  // namespace qv_core::qv_client
