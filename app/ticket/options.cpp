/*
 * Carries a ticket update to the server through the outbox and turns the result into what the
 * window reports. A send builds the change, wraps it with the ticket's details as an outbox entry,
 * hands it over together with the function that logs hours, and maps the way it ended to an
 * outcome. The logins a note may mention are gathered separately, and the caller passes them in.
 * Texts for the window are picked in the UI language at the moment they are needed.
 */
#include "ticket/options.hpp"

#include "analyses/logins.hpp"
#include "analyses/people.hpp"
#include "base/log.hpp"
#include "state/command_context.hpp"
#include "state/ui_lang.hpp"
#include "tracker/update.hpp"

namespace qv_tray_lib::options {

namespace model = qv_core::model;
using Kind = ApiError::Kind;

std::expected<void, LogFailure> log_time(QvClient& client, std::uint64_t issue, double hours, qv_core::dates::Date day) {
  // until the entry is posted nothing of it is on the server
  auto activity = client.default_activity_id();
  // The false marks the failure as not sent: only the activity was asked for, no entry was posted.
  if (!activity) return std::unexpected(LogFailure{std::move(activity.error()), false});
  if (!*activity) {
    return std::unexpected(LogFailure{ApiError::Refused(lang::pick("This server has no time activity to log against",
                                                                   "Serwer nie ma aktywności, na którą można zapisać czas")),
                                      false});
  }
  // The expected and the optional inside it were both checked above, hence the double dereference.
  // From here on the failure comes from the posting itself and is handed on as it is.
  auto logged = client.log_time(issue, day, hours, **activity);
  if (!logged) return std::unexpected(std::move(logged.error()));
  return {};
}

std::string not_saved_text() {
  return lang::pick("Can't save changes waiting to be sent", "Nie można zapisać zmian czekających na wysłanie");
}

std::string busy_text() {
  return lang::pick("Another change is being sent; try again in a moment",
                    "Trwa wysyłanie innej zmiany; spróbuj ponownie za chwilę");
}

qv_core::outbox::New entry(const Ticket& ticket, const TicketUpdate& update,
                           std::optional<qv_core::model::IssueChange> change) {
  qv_core::outbox::New out;
  out.issue_id = ticket.id;
  out.subject = ticket.subject;
  // `seen` and `point` record the state of the ticket the user was looking at, not its state at
  // the time of sending.
  out.seen = ticket.seen;
  out.point = ticket.journal;
  out.change = std::move(change);
  out.text = trimmed_note(update);
  out.hours = update.hours;
  out.queued_at = qv_core::dates::now();
  return out;
}

Outcome outcome(const qv_core::outbox::DirectResult& sent, const TicketUpdate& update) {
  using qv_core::outbox::Direct;
  switch (sent.end) {
    case Direct::sent:
      // the comment is on the server and the rest is held in the outbox: the reply is not to be sent again
      if (sent.rest_held) {
        std::optional<std::string> why;
        if (sent.error) why = commands::api_error(*sent.error);
        // The held refusal's message is used only when no error came with the result, so the
        // error's text takes precedence.
        if (const auto* refused = sent.rest_hold ? std::get_if<qv_core::outbox::Refused>(&*sent.rest_hold) : nullptr;
            !why && refused) {
          why = refused->message;
        }
        return Sent{std::nullopt, false, true, update.hours.has_value(), false, std::move(why), sent.rest_hold};
      }
      // the change is on the server; what stays in the outbox after it is its hours (or its
      // record, whose progress the next round finds on the server)
      if (sent.waiting || sent.hours_waiting) {
        // With something left in the outbox, the update's hours count as waiting even if the
        // result does not say so: 1.5 hours with `waiting` set and `hours_waiting` unset are still
        // reported waiting.
        return Sent{std::nullopt, false, true, sent.hours_waiting || update.hours.has_value(),
                    sent.wait == qv_core::outbox::Wait::held};
      }
      // earlier entries of the ticket went first: the waiting list is told
      if (!sent.error) return Sent{std::nullopt, false, sent.outbox_changed};
      // The change itself went through, so this error becomes the time entry's error in Sent, not
      // a Failed.
      return Sent{commands::api_error(*sent.error)};
    case Direct::checking:
      return Sent{std::nullopt, true, true};
    case Direct::queued:
      // The outbox has already recorded the entry; the true tells the caller not to queue it a
      // second time.
      return Queued{std::nullopt, true, sent.wait};
    case Direct::refused:
      if (sent.error) return Failed{*sent.error};
      return Failed{ApiError::Unexpected("not sent")};
    case Direct::busy:
      return NotSent{busy_text()};
    case Direct::changed:
      // The same ending has two outcomes: an entry still in the outbox is reported as queued,
      // otherwise the user has to send again.
      if (sent.waiting) return Queued{std::nullopt, true, qv_core::outbox::Wait::changed};
      return NotSent{lang::pick("The ticket changed since it was shown; check it and send again",
                                "Zgłoszenie zmieniło się, odkąd je pokazano; sprawdź je i wyślij ponownie")};
    case Direct::blocked:
      return NotSent{lang::pick("Earlier changes of this ticket wait to be sent; send this one after them",
                                "Wcześniejsze zmiany tego zgłoszenia czekają na wysłanie; wyślij tę po nich")};
    case Direct::not_saved:
      qv_core::log::get("qv_tray_lib::options")
          ->error("recording a change before sending failed: {}", sent.file_error.value_or(""));
      // the outbox may still hold it: a change that went through is never "not saved"
      if (sent.change_sent) return Sent{std::nullopt, false, sent.waiting, sent.waiting && update.hours.has_value()};
      // Leaves the switch for the text below; the cases above return by themselves.
      break;
  }
  return NotSent{not_saved_text()};
}

Outcome send_or_wait(qv_core::outbox::Outbox& outbox, QvClient& client, const TicketUpdate& update,
                     std::vector<model::Upload> uploads, std::span<const std::string> logins, const Ticket& ticket,
                     Queue mode, std::chrono::milliseconds lock_wait) {
  // the outbox never refers to waiting files
  if (!update.files.empty()) mode = Queue::never;
  auto change = options::change(update, std::move(uploads), logins, client.plain_redmine());
  // Neither a change nor hours: reported as sent without involving the outbox.
  if (!change && !update.hours) return Sent{};
  // Nothing is recorded here. `recorded` stays false, so the caller has to queue the change, which
  // is empty when there are only hours.
  if (mode == Queue::offline) return Queued{std::move(change)};

  const bool may_wait = mode == Queue::may_queue;
  // `log_time` is passed as a function, so the outbox decides when the hours are booked, or
  // whether they are.
  const auto sent = outbox.send_now(client, log_time, entry(ticket, update, std::move(change)), may_wait, lock_wait);
  return outcome(sent, update);
}

std::vector<std::string> mention_logins(QvClient& client, Members& members, const std::filesystem::path& shared_dir,
                                        const std::optional<model::Issue>& ticket, std::uint64_t me, Instant now,
                                        MemberFetch fetch) {
  const auto people = qv_core::people::known(shared_dir);
  std::vector<std::string> out;
  // a person without a login cannot be mentioned
  const auto add = [&out](const std::string& login) {
    if (!login.empty()) out.push_back(login);
  };
  // Known people come first and do not depend on the ticket. Only empty logins are dropped, so a
  // login that also comes from the members' step below would appear twice.
  for (const auto& p : people) add(p.login);
  if (!ticket) return out;
  // Starts as an empty list, not as an error. With `cached_only` and no fresh cache it stays so,
  // and no warning is logged.
  std::expected<std::vector<model::Named>, ApiError> listed;
  if (fetch == MemberFetch::allowed) {
    listed = members.get(client, ticket->project.id, now);
  } else if (auto cached = members.fresh(ticket->project.id, now)) {
    listed = std::move(*cached);
  }
  if (!listed) {
    qv_core::log::get("qv_tray_lib::options")
        ->warn("project members for mentions in #{} failed: {}", ticket->id, listed.error().text());
  }
  // Stands in for the members after a failed fetch, so the known people and logins are still
  // considered.
  const std::vector<model::Named> none;
  const auto mentionable = qv_core::update::mentionable(*ticket, me, people, listed ? *listed : none,
                                                        qv_core::logins::known(shared_dir));
  for (const auto& m : mentionable) add(m.login);
  return out;
}

}  // namespace qv_tray_lib::options
