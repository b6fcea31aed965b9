// The tracker client's one GraphQL call; the reactions are its only user.
#include <optional>
#include <utility>
#include <vector>

#include "tracker/graphql_fields.hpp"
#include "tracker/instance.hpp"
#include "tracker/qv_client.hpp"

namespace qv_core::qv_client {

namespace {

struct Message {
  std::string message;

  static std::expected<Message, json::Error> from_json(const json::Value& v) {
    auto o = json::fields_of(v, {"message"}, "struct Message");
    if (!o) return std::unexpected(o.error());
    json::Reader r(*o, "struct Message");
    Message m;
    m.message = r.required<std::string>("message");
    return r.done(std::move(m));
  }
};

// The top level of every GraphQL answer.
struct Answer {
  json::Value data;
  std::optional<std::vector<Message>> errors;
  std::optional<Message> error;

  static std::expected<Answer, json::Error> from_json(const json::Value& v) {
    auto o = json::fields_of(v, {"data", "errors", "error"}, "struct Answer");
    if (!o) return std::unexpected(o.error());
    json::Reader r(*o, "struct Answer");
    Answer a;
    a.data = r.defaulted<json::Value>("data", nullptr);
    a.errors = r.optional<std::vector<Message>>("errors");
    a.error = r.optional<Message>("error");
    return r.done(std::move(a));
  }
};

ApiError refused_change() { return ApiError::Refused(fmt::format("{} refused the change", instance::server_word())); }

}  // namespace

// Settles the outcome in a fixed order: transport, HTTP status, size, body, then the errors the
// body names. Only an answer that passes them all hands its data back, and that data may be null,
// so callers have to cope with a null.
std::expected<json::Value, ApiError> QvClient::graphql_data(std::string_view document, const json::Value& variables) {
  http::Request request;
  request.method = http::Method::post;
  request.url = url("graphql.json");
  request.headers.push_back({"Content-Type", "application/json"});
  // The doubled braces are fmt's escape for single ones. The document is dumped as a JSON string,
  // which escapes its quotes and line breaks, while the variables go in as a JSON object.
  request.body = fmt::format(R"({{"query":{},"variables":{}}})", json::dump(json::Value(std::string(document))),
                             json::dump_sorted(variables));
  auto sent = dispatch(std::move(request));
  // the transport's own text: its causes would only repeat it
  if (!sent) return std::unexpected(failed_read(sent.error()));

  const std::uint16_t status = sent->status;
  // A 422 is a failure, but it goes on to the body because that may hold the server's own reason.
  // If the body can't be read or decoded, refused_change() supplies a general sentence instead.
  const bool refusal = status == 422;
  if (!refusal && (status < 200 || status > 299)) {
    switch (status) {
      case 401: return std::unexpected(ApiError::ApiKeyRejected());
      case 403: return std::unexpected(ApiError::Forbidden());
      case 404: return std::unexpected(ApiError::NotFound());
      default: return std::unexpected(ApiError::ServerStatus(status));
    }
  }
  if (sent->over_cap && !refusal) return std::unexpected(ApiError::AnswerTooLarge());
  auto body = sent->read_body();
  if (!body) return std::unexpected(refusal ? refused_change() : stripped(ApiError::Unexpected(std::move(body.error()))));
  auto answer = json::read_text<Answer>(*body);
  if (!answer) return std::unexpected(refusal ? refused_change() : stripped(ApiError::Unexpected(std::move(answer.error().message))));
  // A single top-level error wins over the list, and of the list only the first message is
  // reported.
  if (answer->error) return std::unexpected(stripped(ApiError::Refused(std::move(answer->error->message))));
  if (answer->errors && !answer->errors->empty())
    return std::unexpected(stripped(ApiError::Refused(std::move(answer->errors->front().message))));
  // Reached by a 422 whose body decoded but named no error; without this line its data would pass
  // as a success.
  if (refusal) return std::unexpected(refused_change());
  return std::move(answer->data);
}

}  // namespace qv_core::qv_client
