/*
 * Builds feedback reports, takes private details out of their log text and posts them as JSON. A
 * Draft read from JSON, a Context with the stored installation id and the optional text from
 * cleaned_log() meet in report(), which strips the key from the texts; send_to() then serialises
 * the result, checks its size and makes one request. The cleaning passes of the log depend on
 * their order, since each works on the text and markers the one before it left. What lasts between
 * calls is the installation id file on disk.
 */
#include "release/feedback.hpp"

#include <sodium.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "base/http.hpp"
#include "base/minisign.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "release/release.hpp"
#include "tracker/instance.hpp"

namespace qv_core::feedback {

namespace {

// The kinds Draft::from_json() accepts, matched through kind_text(). A new kind needs an entry
// here, a case there and a place in the error message.
constexpr Kind k_kinds[] = {Kind::bug, Kind::missing, Kind::unclear, Kind::idea};

bool valid_utf8(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();) {
    const std::size_t at = pos;
    // The decoder answers U+FFFD for malformed bytes, but the text may also hold that character
    // itself; only when its own three bytes are not at this position is the input invalid.
    if (text::next_code_point(s, pos) == U'\uFFFD' && s.substr(at, 3) != "\xEF\xBF\xBD") return false;
  }
  return true;
}

std::string lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Malformed bytes come out as U+FFFD, three bytes long, so the result can be larger than the
  // input; log_tail() therefore cuts to size after this step.
  for (std::size_t pos = 0; pos < s.size();) text::append_utf8(out, text::next_code_point(s, pos));
  return out;
}

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// ---- cleaning passes ---------------------------------------------------------

std::string quoted_strings(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  while (true) {
    const std::size_t q = s.find('"', i);
    if (q == std::string_view::npos) break;
    out.append(s.substr(i, q + 1 - i));
    std::size_t j = q + 1;
    bool closed = false;
    while (j < s.size()) {
      if (s[j] == '\\') {
        // The escaped character is skipped too, so \" does not close the string. After a final
        // backslash j passes the end, which the loop test catches.
        j += 2;
        continue;
      }
      if (s[j] == '\n') break;
      if (s[j] == '"') {
        closed = true;
        break;
      }
      ++j;
    }
    if (closed) {
      out.append("<text>\"");
      i = j + 1;
    } else {
      i = q + 1;  // the quote stays an ordinary character
    }
  }
  out.append(s.substr(std::min(i, s.size())));
  return out;
}

// Takes a decoded character, not a byte, so white space outside ASCII ends an address too.
bool ends_address(char32_t c) {
  switch (c) {
    case U'"': case U'\'': case U'(': case U')': case U'<': case U'>': case U'[': case U']': return true;
    default: return text::is_white_space(c);
  }
}

// Only the path segments are written back; the callers put a marker before them, and the other
// parts of the address do not reach the log.
std::string path_text(const url::Url& u) {
  std::string p;
  for (const auto& seg : u.path) p += "/" + seg;
  return p.empty() ? "/" : p;
}

std::string web_addresses(std::string_view s, const std::optional<std::string>& server_host) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t a = s.find("http://", i);
    const std::size_t b = s.find("https://", i);
    // npos is the largest value, so the minimum is the nearer match, or npos when neither scheme
    // occurs.
    const std::size_t start = std::min(a, b);
    if (start == std::string_view::npos) break;
    out.append(s.substr(i, start - i));
    std::size_t end = start;
    while (end < s.size()) {
      std::size_t next = end;
      if (ends_address(text::next_code_point(s, next))) break;
      end = next;
    }
    const auto u = url::parse(s.substr(start, end - start));
    if (!u) {
      out.append("<url>");
    } else if (server_host && u->host == *server_host) {
      out.append("<velmo>" + path_text(*u));
    } else {
      out.append(u->scheme + "://<host>" + path_text(*u));
    }
    i = end;
  }
  out.append(s.substr(std::min(i, s.size())));
  return out;
}

bool is_local_char(char c) {
  return is_ascii_letter(c) || is_ascii_digit(c) || c == '%' || c == '+' || c == '-' || c == '.' || c == '_';
}
bool is_domain_char(char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '-' || c == '.'; }

std::string email_addresses(std::string_view s) {
  std::string out;
  std::size_t copied = 0;  // s[0, copied) is in `out`
  std::size_t i = 0;
  while ((i = s.find('@', i)) != std::string_view::npos) {
    // The walk to the left stops at `copied`, so it cannot reach into text already replaced by a
    // marker.
    std::size_t l = i;
    while (l > copied && is_local_char(s[l - 1])) --l;
    std::size_t r = i + 1;
    while (r < s.size() && is_domain_char(s[r])) ++r;
    while (r > i + 1 && s[r - 1] == '.') --r;
    const std::string_view domain = s.substr(i + 1, r - i - 1);
    const std::size_t dot = domain.rfind('.');
    bool address = l < i && dot != std::string_view::npos;
    if (address) {
      const std::string_view last = domain.substr(dot + 1);
      address = last.size() >= 2;
      for (const char c : last) address = address && is_ascii_letter(c);
    }
    if (!address) {
      ++i;
      continue;
    }
    out.append(s.substr(copied, l - copied));
    out.append("<email>");
    copied = r;
    i = r;
  }
  out.append(s.substr(copied));
  return out;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// One pass of `strip_key` with the key lower-cased: each run holding it
// becomes `marker`; none when no run holds it.
std::optional<std::string> strip_runs(std::string_view s, std::string_view folded_key, std::string_view marker) {
  // lower-casing ASCII keeps every byte where it is, so positions carry over
  const std::string folded = text::to_lower_ascii(s);
  std::size_t at = folded.find(folded_key);
  if (at == std::string::npos) return std::nullopt;
  std::string out;
  std::size_t copied = 0;
  for (; at != std::string::npos; at = folded.find(folded_key, copied)) {
    // The match grows to the blanks around it, so with key "abc" the text "x token=ABC1 y" becomes
    // "x <key> y". `copied` bounds the walk to the left, and the next search starts after the
    // removed run.
    std::size_t start = at;
    while (start > copied && !is_blank(s[start - 1])) --start;
    std::size_t end = at + folded_key.size();
    while (end < s.size() && !is_blank(s[end])) ++end;
    out.append(s.substr(copied, start - copied));
    out.append(marker);
    copied = end;
  }
  out.append(s.substr(copied));
  return out;
}

}  // namespace

std::string strip_key(std::string_view text, std::string_view key) {
  std::string s(text);
  // An empty key would be found at position 0 of each pass, and the loop below would not end.
  if (key.empty()) return s;
  const std::string folded_key = text::to_lower_ascii(key);
  // For a key such as "ke" the marker itself would match again in the next pass; the empty marker
  // lets the loop end and keeps the key out of the result.
  const std::string_view marker = std::string_view("<key>").find(folded_key) == std::string_view::npos ? "<key>" : "";
  // a key with blanks in it can span the marker and what follows: pass again
  // until it is gone; every further pass joins runs, so this ends
  while (auto next = strip_runs(s, folded_key, marker)) s = std::move(*next);
  return s;
}

// The spelling is used in both directions, written into the report and compared in
// Draft::from_json(). The last return only serves a value outside the enum.
std::string_view kind_text(Kind kind) {
  switch (kind) {
    case Kind::bug: return "bug";
    case Kind::missing: return "missing";
    case Kind::unclear: return "unclear";
    case Kind::idea: return "idea";
  }
  return "bug";
}

std::string_view app_text(App app) {
  switch (app) {
    case App::team: return "team";
    case App::tray: return "tray";
  }
  return "tray";
}

// The fixed words a caller can tell failures apart by; the HTTP status is not part of them.
std::string_view SendFailure::code() const {
  switch (kind) {
    case Kind::offline: return "offline";
    case Kind::too_large: return "too_large";
    case Kind::rate_limited: return "rate_limited";
    case Kind::server: return "server";
  }
  return "server";
}

json::Value Picture::to_json() const {
  json::Value v = json::Value::object();
  v["type"] = type;
  v["data"] = data;
  return v;
}

std::expected<Picture, json::Error> Picture::from_json(const json::Value& v) {
  json::Reader r(v, "struct Picture");
  Picture p;
  p.type = r.required<std::string>("type");
  p.data = r.required<std::string>("data");
  return r.done(std::move(p));
}

std::expected<Draft, json::Error> Draft::from_json(const json::Value& v) {
  json::Reader r(v, "struct Draft");
  Draft d;
  const auto kind = r.required<std::string>("kind");
  // Run only when a kind was read, so that a missing one is reported as missing and not as an
  // unknown variant.
  if (r.ok()) {
    bool known = false;
    for (const Kind k : k_kinds) {
      if (kind_text(k) == kind) {
        d.kind = k;
        known = true;
      }
    }
    if (!known)
      r.fail(json::Error{fmt::format("unknown variant `{}`, expected one of `bug`, `missing`, `unclear`, `idea`", kind)});
  }
  d.body = r.required<std::string>("body");
  d.contact = r.optional<std::string>("contact");
  d.screen = r.required<std::string>("screen");
  d.language = r.required<std::string>("language");
  // Without this field no log goes along: report() attaches one only when the flag is set.
  d.include_log = r.defaulted<bool>("includeLog", false);
  d.pictures = r.defaulted<std::vector<Picture>>("pictures");
  return r.done(std::move(d));
}

json::Value Context::to_json() const {
  json::Value v = json::Value::object();
  v["app"] = std::string(app_text(app));
  v["version"] = version;
  v["os"] = os;
  v["install"] = install;
  return v;
}

// Contact, pictures and log are left out when absent, not written as null or as an empty list.
json::Value Report::to_json() const {
  json::Value v = json::Value::object();
  v["kind"] = std::string(kind_text(kind));
  v["body"] = body;
  if (contact) v["contact"] = *contact;
  v["app"] = std::string(app_text(app));
  v["version"] = version;
  v["os"] = os;
  v["screen"] = screen;
  v["language"] = language;
  v["install"] = install;
  if (!pictures.empty()) {
    json::Value list = json::Value::array();
    for (const auto& p : pictures) list.push_back(p.to_json());
    v["pictures"] = std::move(list);
  }
  if (log) v["log"] = *log;
  return v;
}

std::expected<std::string, shared::IoError> install_id(const fs::path& dir) {
  // read as the records beside it are: a FIFO or a device in its place
  // neither blocks nor fills memory, and counts as no id
  if (const auto content = shared::detail::read_bytes(dir / k_install_file, k_install_cap);
      content && *content && valid_utf8(**content)) {
    const std::string_view id = text::trim(**content);
    // Matches what is written below: eight random bytes make 16 hex digits. Trimming lets a file
    // with a line break at its end still count.
    bool ok = id.size() == 16;
    for (const char c : id) ok = ok && is_lower_hex(c);
    if (ok) return std::string(id);
  }
  // sodium_init() returns 1 when it has run before, so only a negative value is a failure.
  if (sodium_init() < 0) return std::unexpected(shared::IoError{shared::IoKind::other, "no random source", 0});
  unsigned char raw[8];
  randombytes_buf(raw, sizeof raw);
  std::string id;
  // The padding matters: without it byte 0x0a would give one digit, and the next call would refuse
  // the short id and replace it.
  for (const unsigned char b : raw) id += fmt::format("{:02x}", b);
  // The id is handed out only once it is stored; otherwise the next call would make up a different
  // one.
  if (auto written = shared::write_file(dir, k_install_file, id); !written) return std::unexpected(written.error());
  return id;
}

std::optional<std::string> log_tail(const fs::path& log_dir) {
  std::error_code ec;
  fs::directory_iterator it(log_dir, ec);
  // A missing or unreadable directory means no log and is not reported as an error.
  if (ec) return std::nullopt;
  std::optional<fs::path> newest;
  struct timespec newest_time {};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    const std::string name = p.filename().string();
    const auto dot = name.rfind('.');
    // The name needs something before the dot: "app.log" counts, ".log" and "app.log.1" do not.
    if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "log") continue;
    struct stat st {};
    // only a regular file: a directory or a link wearing the name is no log
    if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const auto t = st.st_mtim;
    // Seconds first, then nanoseconds, so that two logs written within the same second are still
    // put in order.
    if (!newest || t.tv_sec > newest_time.tv_sec || (t.tv_sec == newest_time.tv_sec && t.tv_nsec >= newest_time.tv_nsec)) {
      newest = p;
      newest_time = t;
    }
  }
  if (!newest) return std::nullopt;
  // opened as the records are: swapped for a FIFO since the look it neither
  // blocks nor, grown huge, fills memory
  const auto bytes = shared::detail::read_bytes(*newest, k_log_read_cap);
  if (!bytes || !*bytes) return std::nullopt;
  // Made valid UTF-8 before the cut, because cap() finds character starts by their bytes and the
  // replacement characters add to the size.
  return cap(lossy(**bytes));
}

// Text within the limit is returned whole. Otherwise the cut moves on past the next line break,
// even when it already falls on the start of a line: of 204,810 bytes the cut is at 10, and with a
// line break at 14 the result starts at 15. With no line break after the cut the result is empty.
std::string cap(std::string_view text) {
  if (text.size() <= k_log_cap) return std::string(text);
  std::size_t start = text.size() - k_log_cap;
  while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
  const std::size_t nl = text.find('\n', start);
  if (nl == std::string_view::npos) return {};
  return std::string(text.substr(nl + 1));
}

std::string replace_ignoring_case(std::string_view text, std::string_view needle, std::string_view replacement) {
  if (needle.empty()) return std::string(text);
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    bool match = text.size() - i >= needle.size();
    for (std::size_t k = 0; match && k < needle.size(); ++k) match = lower(text[i + k]) == lower(needle[k]);
    // A match is skipped as a whole and the replacement is not searched again, so the loop ends
    // even when the replacement holds the needle: "aaa" with "aa" replaced by "x" gives "xa".
    if (match) {
      out.append(replacement);
      i += needle.size();
    } else {
      out.push_back(text[i++]);
    }
  }
  return out;
}

std::string clean_log(std::string_view text, const std::optional<std::string>& server,
                      const std::optional<std::string>& home, const std::optional<std::string>& key) {
  std::optional<std::string> host;
  if (server) {
    if (const auto u = url::parse(*server)) {
      host = u->host;
      // Lowered for the exact comparison in web_addresses(). A server that does not parse leaves
      // no host, and its addresses are then treated like those of other hosts.
      for (char& c : *host) c = lower(c);
    }
  }
  std::string s(text);
  if (home) s = replace_ignoring_case(s, *home, "<home>");
  s = quoted_strings(s);
  s = web_addresses(s, host);
  s = email_addresses(s);
  // Catches the host where it stands without a scheme, which the address pass does not look at.
  if (host) s = replace_ignoring_case(s, *host, "<velmo>");
  // last: the markers of the passes before may hold a short key too
  if (key) s = strip_key(s, *key);
  return s;
}

std::optional<std::string> cleaned_log(const fs::path& log_dir, const fs::path& shared_dir,
                                       const std::optional<std::string>& key) {
  const auto tail = log_tail(log_dir);
  if (!tail) return std::nullopt;
  std::optional<std::string> home;
  // The log has been made valid UTF-8 by now, so a home directory that is not could not match its
  // own text and is left out.
  if (const char* h = std::getenv("HOME"); h && valid_utf8(h)) home = std::string(h);
  // Cut a second time because markers can be longer than what they replace: an empty pair of
  // quotes grows from two bytes to the eight of "<text>" in quotes.
  return cap(clean_log(*tail, instance::load(shared_dir), home, key));
}

// Fails only when no installation id can be read or stored, so a Context has one whenever it is
// returned.
std::expected<Context, shared::IoError> context(const fs::path& shared_dir, App app, std::string version) {
  auto id = install_id(shared_dir);
  if (!id) return std::unexpected(id.error());
  return Context{app, std::move(version), "linux x86_64", std::move(*id)};
}

Report report(const Context& c, const Draft& d, const std::optional<std::string>& log,
              const std::optional<std::string>& key) {
  // every text the endpoint receives, the user's own words included: a key
  // pasted into the body goes no further than the log's would
  const auto clean = [&](std::string_view t) { return key ? strip_key(t, *key) : std::string(t); };
  Report r;
  r.kind = d.kind;
  r.body = clean(d.body);
  if (d.contact) {
    const auto trimmed = text::trim(*d.contact);
    // A contact of blanks alone is left out of the report, as if none had been given.
    if (!trimmed.empty()) r.contact = clean(trimmed);
  }
  r.app = c.app;
  r.version = clean(c.version);
  r.os = clean(c.os);
  r.screen = clean(d.screen);
  r.language = clean(d.language);
  r.install = clean(c.install);
  r.pictures = d.pictures;
  // Both are needed: the flag in the draft and a log that could be read. A log passed in without
  // the flag is dropped.
  if (d.include_log && log) r.log = clean(*log);
  return r;
}

// Judged by the leading bytes alone, not by a file name; the rest of the picture is not decoded,
// so a truncated one passes.
std::optional<Picture> picture(std::string_view bytes) {
  const char* type = nullptr;
  if (bytes.starts_with("\x89PNG\r\n\x1A\n")) {
    type = "image/png";
  } else if (bytes.starts_with("\xFF\xD8\xFF")) {
    type = "image/jpeg";
  } else if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) {
    return std::nullopt;
  } else if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") {
    type = "image/webp";
  }
  if (!type) return std::nullopt;
  return Picture{type, minisign::base64(bytes)};
}

std::optional<std::string> endpoint(std::string_view origin) {
  const auto o = release::origin(origin);
  if (!o) return std::nullopt;
  // No slash is added here, so this relies on serialize() ending in one.
  return o->serialize() + "feedback";
}

// A status of 0 in the failure means that no HTTP reply was read; otherwise it is the one
// received.
std::expected<std::string, SendFailure> send_to(std::string_view origin, std::string_view token, const Report& rep,
                                                const Transport& transport) {
  using K = SendFailure::Kind;
  const auto url = endpoint(origin);
  if (!url) return std::unexpected(SendFailure{K::offline, 0});
  std::string body;
  // A report the JSON writer refuses with an exception becomes a failure value, so callers have
  // one way to handle errors.
  try {
    body = json::dump(rep.to_json());
  } catch (const std::exception&) {
    return std::unexpected(SendFailure{K::server, 0});
  }
  // Measured on the finished JSON, before any connection is made. Base64 turns 3 bytes into 4, so
  // pictures of 11,796,480 bytes together would fill the limit of 15,728,640 by themselves.
  if (body.size() > k_report_cap) return std::unexpected(SendFailure{K::too_large, 0});

  http::Settings settings;
  settings.total_timeout = std::chrono::seconds(60);
  settings.connect_timeout = std::chrono::seconds(60);  // bounded by the total anyway
  // A redirect could carry the report to another address; a 3xx reply ends in the default case
  // below as a server failure with its status.
  settings.follow_redirects = false;
  settings.accept_gzip = false;
  http::Client client(settings, transport.ca_file.value_or(""));
  http::Request req;
  req.method = http::Method::post;
  req.url = *url;
  req.headers = {{"Authorization", "Bearer " + std::string(token)}, {"Content-Type", "application/json"}};
  req.body = std::move(body);
  const auto answer = client.perform(req);
  if (!answer) return std::unexpected(SendFailure{K::offline, 0});
  switch (answer->status) {
    // Success needs this exact status and a JSON object with a string "id". When the body falls
    // short the failure carries 201, which tells the caller that the endpoint did answer with
    // "created".
    case 201: {
      const auto text = answer->read_body();
      if (!text) return std::unexpected(SendFailure{K::server, 201});
      const auto v = json::parse(*text);
      if (!v || !v->is_object()) return std::unexpected(SendFailure{K::server, 201});
      const auto it = v->find("id");
      if (it == v->end() || !it->is_string()) return std::unexpected(SendFailure{K::server, 201});
      return it->get<std::string>();
    }
    case 413: return std::unexpected(SendFailure{K::too_large, 413});
    case 429: return std::unexpected(SendFailure{K::rate_limited, 429});
    default: return std::unexpected(SendFailure{K::server, answer->status});
  }
}

}  // namespace qv_core::feedback
