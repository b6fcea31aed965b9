#include "ticket/ticket_create.hpp"

#include <utility>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/text.hpp"
#include "markup/attachments.hpp"
#include "state/command_context.hpp"
#include "state/ui_lang.hpp"
#include "ticket/options.hpp"

namespace qv_tray_lib::create {

namespace model = qv_core::model;
using qv_core::qv_client::ApiError;
using qv_core::create::Created;
using qv_core::create::Earlier;
using qv_core::create::Outcome;

namespace {

std::unexpected<CreateFailure> fail(Failure kind, std::string message,
                                    std::optional<qv_core::dates::Nanos> since = std::nullopt,
                                    std::optional<std::uint64_t> candidate = std::nullopt) {
  return std::unexpected(CreateFailure{kind, std::move(message), since, candidate});
}

// The window's words for a ticket that is only probably the attempt's.
std::string probably_ours(std::uint64_t id) {
  return fmt::format(fmt::runtime(lang::pick("Ticket #{} with this title was made a moment before; it may be this one",
                                             "Zgłoszenie #{} z tym tytułem powstało chwilę wcześniej; może to właśnie to")),
                     id);
}

}  // namespace

std::expected<NewTicket, json::Error> NewTicket::from_json(const json::Value& input) {
  constexpr std::size_t k_fields = 8;
  if (input.is_array() && input.size() > k_fields) {
    return std::unexpected(json::Error{"invalid length, expected at most 8 elements"});
  }
  const json::Value v = json::as_object(
      input, {"projectId", "trackerId", "subject", "description", "assigneeId", "files", "check", "draft"});
  json::Reader r(v, "struct NewTicket");
  NewTicket t;
  t.project_id = r.required<std::uint64_t>("projectId");
  t.tracker_id = r.required<std::uint64_t>("trackerId");
  t.subject = r.required<std::string>("subject");
  t.description = r.optional<std::string>("description");
  t.assignee_id = r.optional<std::uint64_t>("assigneeId");
  t.files = r.defaulted<std::vector<std::uint64_t>>("files");
  t.check = r.optional<Earlier>("check");
  t.draft = r.optional<std::string>("draft");
  return r.done(std::move(t));
}

std::string_view failure_text(Failure kind) {
  switch (kind) {
    case Failure::rejected: return "rejected";
    case Failure::forbidden: return "forbidden";
    case Failure::offline: return "offline";
    case Failure::unsure: return "unsure";
    case Failure::unchecked: return "unchecked";
    case Failure::other: return "other";
  }
  return "other";
}

CreateFailure CreateFailure::from(ApiError error) {
  Failure kind = Failure::other;
  switch (error.kind) {
    case ApiError::Kind::Forbidden: kind = Failure::forbidden; break;
    case ApiError::Kind::Network:
    case ApiError::Kind::Unreachable: kind = Failure::offline; break;
    case ApiError::Kind::Refused: kind = Failure::rejected; break;
    case ApiError::Kind::ApiKeyRejected:
    case ApiError::Kind::NotFound:
    case ApiError::Kind::ServerStatus:
    case ApiError::Kind::Unexpected:
    case ApiError::Kind::TooLarge:
    case ApiError::Kind::AnswerTooLarge: kind = Failure::other; break;
  }
  return CreateFailure{kind, commands::api_error(std::move(error)), std::nullopt, std::nullopt};
}

json::Value CreateFailure::to_json() const {
  json::Value out = {{"kind", std::string(failure_text(kind))}, {"message", message}};
  if (since) out["since"] = qv_core::dates::format_instant(*since);
  if (candidate) out["candidate"] = *candidate;
  return out;
}

model::NewIssue new_issue(const NewTicket& ticket, std::vector<model::Upload> uploads) {
  model::NewIssue issue;
  issue.project_id = ticket.project_id;
  issue.tracker_id = ticket.tracker_id;
  issue.subject = std::string(qv_core::text::trim(ticket.subject));
  if (ticket.description && !qv_core::text::trim(*ticket.description).empty()) issue.description = ticket.description;
  issue.assigned_to_id = ticket.assignee_id;
  issue.uploads = std::move(uploads);
  return issue;
}

namespace {

// The data folder cannot be written: the window says so in words, the log
// keeps the system's own text with its path.
std::unexpected<CreateFailure> unkept(const std::string& detail) {
  qv_core::log::get("qv_tray_lib::create")->error("creating a ticket: the data folder cannot be written: {}", detail);
  return fail(Failure::other, lang::pick("Nothing was sent: the attempt could not be saved in the data folder",
                                         "Nic nie wysłano: nie udało się zapisać próby w folderze danych"));
}

}  // namespace

std::expected<Created, CreateFailure> send(qv_core::qv_client::QvClient& client, std::uint64_t author,
                                           const NewTicket& ticket,
                                           qv_core::runtime::Guarded<qv_core::files::Pending>& pending,
                                           const qv_core::create::Checking& checking,
                                           const std::function<qv_core::dates::Nanos()>& now,
                                           const std::optional<std::filesystem::path>& keep,
                                           std::chrono::milliseconds lock_wait) {
  // one sender per data folder: two instances never create the same ticket
  std::optional<qv_core::shared::LockGuard> sender;
  if (keep) {
    auto lock = qv_core::shared::try_locked(*keep, qv_core::shared::k_sender_lock, lock_wait);
    if (!lock) return unkept(lock.error().text());
    if (!*lock) return fail(Failure::other, options::busy_text());
    sender = std::move(**lock);
  }
  // a run killed while it awaited this ticket's answer left its attempt behind
  std::optional<Earlier> check = ticket.check;
  // the form's own check is of this draft; a kept attempt only when it names it
  bool same_draft = true;
  std::optional<Earlier> kept;
  if (keep) kept = qv_core::create::kept_attempt(*keep, new_issue(ticket, {}), client.base(), author);
  if (kept && (kept->made || kept->asked)) {
    // this draft made its ticket, or asked about one, and the form never took the answer
    if (kept->draft && kept->draft == ticket.draft) {
      if (kept->made) return Created{*kept->made, true};
      return fail(Failure::unsure, probably_ours(*kept->asked), kept->since, kept->asked);
    }
    // another draft's attempt is settled: this one is new
    qv_core::create::forget_kept(*keep);
    kept.reset();
  }
  if (!check && kept) {
    check = kept;
    same_draft = check->draft && check->draft == ticket.draft;
  }
  // the form's check is of the attempt this folder kept: what the author had before it is known there
  if (check && !check->after && kept && kept->since == check->since) check->after = kept->after;
  const qv_core::dates::Nanos started = now();
  // an attempt whose POST is surely over cannot make the ticket later: a new
  // one starts now, and its look-up does not reach back to the old one
  const qv_core::dates::Nanos attempt = check && (!check->until || started <= *check->until) ? check->since : started;
  if (check) {
    if (checking) checking();
    // the form sends the same ticket again: its description is the attempt's
    qv_core::create::Earlier earlier = *check;
    if (!earlier.description) earlier.description = new_issue(ticket, {}).description;
    auto found = qv_core::create::already_created(client, author, earlier);
    if (!found) return fail(Failure::unchecked, commands::api_error(std::move(found.error())));
    // the earlier attempt did create it: nothing more is sent
    // what it came to stays with this draft, bound as a kept attempt is
    auto settle = [&](qv_core::create::Settled how, std::uint64_t id) {
      if (!keep) return;
      earlier.server = client.base();
      earlier.user = author;
      if (!earlier.until) earlier.until = started;
      earlier.draft = ticket.draft;
      qv_core::create::settle_kept(*keep, earlier, how, id);
    };
    if (*found && (*found)->sure && same_draft) {
      settle(qv_core::create::Settled::made, (*found)->id);
      return Created{(*found)->id, true};
    }
    // only probably ours, or another draft's: the user decides
    if (*found) {
      settle(qv_core::create::Settled::asked, (*found)->id);
      return fail(Failure::unsure, probably_ours((*found)->id), check->since, (*found)->id);
    }
  }
  // the kept attempt's POST may still make its ticket on the server: nothing
  // is posted for this draft until its time is over
  if (kept && kept->draft && kept->draft == ticket.draft && kept->until && started <= *kept->until) {
    return fail(Failure::unchecked,
                lang::pick("The ticket may still be in the making on the server; check again in a minute",
                           "Zgłoszenie może jeszcze powstawać na serwerze; sprawdź ponownie za minutę"),
                kept->since);
  }

  auto held = pending.lock()->sources(ticket.files);
  if (!held) return fail(Failure::other, std::move(held.error()));
  auto loaded = qv_core::files::load(*held);
  if (!loaded) return fail(Failure::other, std::move(loaded.error()));

  std::vector<model::Upload> uploads;
  for (const auto& file : *loaded) {
    auto token = client.upload(file.name, file.bytes);
    if (!token) {
      const auto kind = token.error().kind;
      if (kind == ApiError::Kind::Network || kind == ApiError::Kind::Unreachable) {
        return fail(Failure::offline, commands::api_error(std::move(token.error())));
      }
      return fail(Failure::other, fmt::format("{}: {}", file.name, commands::api_error(std::move(token.error()))));
    }
    uploads.push_back(model::Upload{std::move(*token), file.name, qv_core::attachments::sniff_image(file.bytes)});
  }

  // the look-up after a lost answer never takes a ticket the author had before;
  // unread, nothing is posted: a lost answer could not be told from that ticket
  std::optional<std::uint64_t> after;
  if (check && attempt == check->since) {
    after = check->after;
  } else {
    auto newest = qv_core::create::newest_id(client, author);
    if (!newest) return std::unexpected(CreateFailure::from(std::move(newest.error())));
    after = *newest;
  }
  auto created = qv_core::create::create_once(client, author, new_issue(ticket, std::move(uploads)), attempt,
                                              checking, keep, ticket.draft, after);
  if (!created) {
    auto& failed = created.error();
    switch (failed.outcome) {
      case Outcome::definite: return std::unexpected(CreateFailure::from(std::move(failed.error)));
      case Outcome::unsure:
        if (failed.candidate) return fail(Failure::unsure, probably_ours(*failed.candidate), attempt, failed.candidate);
        return fail(Failure::unsure, commands::api_error(std::move(failed.error)), attempt);
      case Outcome::unchecked: return fail(Failure::unchecked, commands::api_error(std::move(failed.error)), attempt);
      case Outcome::unkept:
        return unkept(failed.unkept);
    }
    return std::unexpected(CreateFailure::from(std::move(failed.error)));
  }
  pending.lock()->remove(ticket.files);
  return Created{*created, false};
}

}  // namespace qv_tray_lib::create

namespace qv_tray_lib::commands {

std::expected<qv_core::create::Created, create::CreateFailure> create_ticket(const app::Handle& app,
                                                                           const create::NewTicket& ticket) {
  auto client = commands::client(app);
  if (!client) return std::unexpected(create::CreateFailure{create::Failure::other, std::move(client.error()), {}, {}});
  std::optional<std::uint64_t> author;
  {
    auto store = app.state.store.lock();
    if (store->me) author = store->me->id;
  }
  if (!author) {
    // asked, not stored: the sync round owns the signed-in user
    auto me = (*client)->current_user();
    if (!me) return std::unexpected(create::CreateFailure::from(std::move(me.error())));
    author = me->id;
  }
  const app::EventSink& emit = app.emit;
  return create::send(
      **client, *author, ticket, app.state.pending_files,
      [&emit] {
        if (emit) emit("create-checking", nullptr);
      },
      qv_core::dates::now, app.state.outbox.dir());
}

void discard_new_ticket(const app::Handle& app) { qv_core::create::forget_kept(app.state.outbox.dir()); }

}  // namespace qv_tray_lib::commands
