// The new-ticket form's options command over the application's caches.
#include "state/command_context.hpp"
#include "state/create_options.hpp"
#include "ticket/ticket_create.hpp"

namespace qv_tray_lib::commands {

// The form's choices are built in three steps: get a client, ask `create::options`, turn the
// answer into JSON. A missing client fails with its own text, while a failed request passes
// through `api_error` to become text.
std::expected<qv_core::json::Value, std::string> new_ticket_options(const app::Handle& app,
                                                                    std::optional<std::uint64_t> project) {
  auto client = commands::client(app);
  if (!client) return std::unexpected(std::move(client.error()));
  auto answer = create::options(*client, app.state.create_cache, app.state.members, project);
  if (!answer) return std::unexpected(api_error(std::move(answer.error())));
  return answer->to_json();
}

}  // namespace qv_tray_lib::commands
