// model: the tracker's records as the server sends them and the store keeps
// them (tickets, look-ups, directory records, partial changes, new tickets).
// May use base.
//
// The tracker's issue records as the server sends them and the store keeps them.
// Plain values; read strictly (see json.hpp), written compactly in key order.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace qv_core::model {

using json::Error;
using json::Value;

struct Named {
  std::uint64_t id = 0;
  std::string name;

  static std::expected<Named, Error> from_json(const Value& v);
  Value to_json() const;
  bool operator==(const Named&) const = default;
};

struct Sprint {
  std::uint64_t id = 0;
  std::string name;
  std::optional<std::string> due_date;

  static std::expected<Sprint, Error> from_json(const Value& v);
  Value to_json() const;
  bool operator==(const Sprint&) const = default;
};

struct Detail {
  std::string property;
  std::string name;
  std::optional<std::string> old_value;
  std::optional<std::string> new_value;

  static std::expected<Detail, Error> from_json(const Value& v);
  Value to_json() const;
  bool operator==(const Detail&) const = default;
};

// A value worked out from a record and kept with it in memory only: the
// record and all its copies share one place for it (a copy made before the
// value was worked out gets it too), and it takes no part in comparing
// records. Safe to read and set from any thread.
template <class T>
class Kept {
 public:
  Kept() = default;
  Kept(const Kept&) = default;  // shares; a move copies too, so no record is left without a place
  Kept& operator=(const Kept&) = default;
  bool operator==(const Kept&) const { return true; }

  std::shared_ptr<const T> get() const {
    std::lock_guard lock(m_place->mutex);
    return m_place->value;
  }
  void set(std::shared_ptr<const T> value) const {
    std::lock_guard lock(m_place->mutex);
    m_place->value = std::move(value);
  }

 private:
  struct Place {
    std::mutex mutex;
    std::shared_ptr<const T> value;  // guarded by mutex
  };
  std::shared_ptr<Place> m_place = std::make_shared<Place>();
};

// What the analyses read of a journal's notes (markup/mention.hpp), with what
// tells whether the notes are still those it was read from.
struct NoteText {
  std::size_t notes_size = 0;
  std::size_t notes_hash = 0;
  std::string plain;  // mention::plain_text of the notes
  std::string own;    // mention::unquoted of the notes
};

struct Journal {
  std::uint64_t id = 0;
  Named user;
  std::optional<std::string> notes;   // HTML once adopted
  std::optional<std::string> source;  // notes as sent, plain Redmine only
  bool private_notes = false;
  std::string created_on;
  std::optional<std::string> updated_on;
  std::optional<Named> updated_by;
  std::vector<Detail> details;
  std::vector<std::uint64_t> reacted_by;
  Kept<NoteText> note_text = {};  // never written out

  static std::expected<Journal, Error> from_json(const Value& v);
  Value to_json() const;
  bool operator==(const Journal&) const = default;
};

struct Attachment {
  std::uint64_t id = 0;
  std::string filename;
  std::uint64_t filesize = 0;
  std::optional<std::string> content_type;
  std::optional<std::string> content_url;
  std::optional<std::string> thumbnail_url;
  std::optional<Named> author;
  std::string created_on;

  static std::expected<Attachment, Error> from_json(const Value& v);
  Value to_json() const;
  bool operator==(const Attachment&) const = default;
};

struct Child {
  std::uint64_t id = 0;
  std::string subject;

  static std::expected<Child, Error> from_json(const Value& v);
  Value to_json() const;
  bool operator==(const Child&) const = default;
};

struct Relation {
  std::uint64_t issue_id = 0;
  std::uint64_t issue_to_id = 0;
  std::string relation_type;

  static std::expected<Relation, Error> from_json(const Value& v);
  Value to_json() const;
  bool operator==(const Relation&) const = default;
};

struct Issue {
  std::uint64_t id = 0;
  Named project;
  Named tracker;
  Named status;
  Named priority;
  Named author;
  std::optional<Named> assigned_to;
  std::string subject;
  std::optional<std::string> description;         // HTML once adopted
  std::optional<std::string> description_source;  // as sent, plain Redmine only
  std::optional<std::string> due_date;
  std::string created_on;
  std::string updated_on;
  std::optional<std::string> closed_on;
  std::vector<Journal> journals;
  std::optional<std::vector<Attachment>> attachments;
  std::optional<Sprint> easy_sprint;
  std::optional<double> easy_story_points;
  std::optional<Named> parent;
  std::optional<double> estimated_hours;
  std::optional<std::vector<Relation>> relations;
  std::optional<std::vector<Child>> children;

  static std::expected<Issue, Error> from_json(const Value& v);
  // The compact stored form's value, keys in record order.
  Value to_json() const;
  bool operator==(const Issue&) const = default;

  // When someone other than `me` last changed the ticket, as the stored text:
  // "updated_on" without journals; else the newest journal's "created_on"
  // unless it is `me`'s own, then the newest journal by someone else, else
  // "created_on". Journals compare by parsed instant (unparsable lowest); on a
  // tie the later in the list is newer.
  const std::string& changed_by_others(std::optional<std::uint64_t> me) const;
};

// The highest journal id of `issue`; 0 without journals.
std::uint64_t max_journal(const Issue& issue);

// A subject with its leading bracketed tag moved behind it:
// "[OPS] Disk full" -> "Disk full [OPS]". Anything else comes back unchanged.
std::string tag_last(std::string_view subject);

// Reads one issue from JSON text.
std::expected<Issue, Error> read_issue(std::string_view text);
// Compact JSON of an issue.
std::string write_issue(const Issue& issue);

// The reader of "estimated_hours": numbers as they are, strings parsed as a
// decimal after trimming, anything else (or non-finite) absent. Never fails.
std::optional<double> lenient_hours(const Value& v);

// Writers shared by records that carry these values.
Value named_list(const std::vector<Named>& list);
Value child_list(const std::vector<Child>& list);
Value optional_named(const std::optional<Named>& n);
Value optional_text(const std::optional<std::string>& s);
Value number(double d);  // non-finite as null

}  // namespace qv_core::model
