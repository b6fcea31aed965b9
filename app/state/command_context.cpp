/*
 * Gives commands their way to the tracker and the words for its failures. `client` turns the app
 * handle into the shared client, with the record in the shared directory deciding the flavour.
 * `api_error` and `gone` put what went wrong into the window's language.
 */
#include "state/command_context.hpp"

#include <utility>

#include <fmt/format.h>

#include "state/ui_lang.hpp"
#include "tracker/instance.hpp"

namespace qv_tray_lib::commands {

namespace instance = qv_core::instance;
namespace qv_client = qv_core::qv_client;

std::expected<std::shared_ptr<qv_client::QvClient>, std::string> client(const app::Handle& app) {
  auto bound = app::connected(app);
  if (!bound) return std::unexpected(lang::pick("Connect your API key first", "Najpierw podłącz klucz API"));
  // a missing or unreadable record counts as the vendor's flavour
  const bool plain_redmine = instance::kind(app.state.shared_dir);
  return qv_client::shared(bound->base_url, bound->key, plain_redmine);
}

std::string api_error(qv_client::ApiError error) {
  using Kind = qv_client::ApiError::Kind;
  if (!lang::polish()) return error.text();
  // There is no handle here to read the record through, so the name comes from the process-wide
  // flavour.
  const std::string_view server = instance::current() ? "Redmine" : "Velmo";
  switch (error.kind) {
    case Kind::ApiKeyRejected:
      return fmt::format("{} odrzuca klucz API", server);
    case Kind::Forbidden:
    case Kind::NotFound:
    case Kind::ServerStatus:
    case Kind::Unexpected:
      return fmt::format("{} zwraca błąd ({})", server, error.text());
    case Kind::Network:
    case Kind::Unreachable:
      // the transport detail means nothing to the reader
      return fmt::format("Brak połączenia z {}", server);
    case Kind::TooLarge:
      return "Plik jest za duży";
    case Kind::AnswerTooLarge:
      return fmt::format("{} zwraca za dużą odpowiedź", server);
    // `error` was taken by value, so its text can be moved out.
    case Kind::Refused:
      return std::move(error.detail);
  }
  // A kind outside the cases above falls back to the English text.
  return error.text();
}

std::string gone() {
  return lang::pick("That ticket is no longer in your lists", "Tego zgłoszenia nie ma już na Twoich listach");
}

}  // namespace qv_tray_lib::commands
