// The small desktop services the commands use: desktop notifications, the
// clipboard, opening links and files with the user's applications, and
// showing a file in its folder. Each is an interface so that tests use fakes;
// `desktop_gtk` gives the real ones.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace qv_tray_lib::desktop {

class Notifier {
 public:
  virtual ~Notifier() = default;
  Notifier() = default;
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;
  // Shows one notification. Returns at once from any thread (callers may hold
  // the store's lock); a notification that cannot be shown is dropped, and
  // the log says why.
  virtual void show_notice(std::string title, std::string body) = 0;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  Clipboard() = default;
  Clipboard(const Clipboard&) = delete;
  Clipboard& operator=(const Clipboard&) = delete;
  // Puts `text` on the clipboard and returns once it holds it. From any
  // thread: the change itself happens on the main thread, which a caller on
  // another thread waits for. Fails with the clipboard's own text when there
  // is no clipboard to hold it.
  virtual std::expected<void, std::string> set_text(std::string text) = 0;
};

class Opener {
 public:
  virtual ~Opener() = default;
  Opener() = default;
  Opener(const Opener&) = delete;
  Opener& operator=(const Opener&) = delete;
  // Opens `uri` with the application registered for its scheme; fails with
  // the system's text when none is, or it could not be started. Which
  // schemes a command allows is the command's business.
  virtual std::expected<void, std::string> open_uri(const std::string& uri) = 0;
  // Opens a file (or folder) with its default application.
  virtual std::expected<void, std::string> open_path(const std::filesystem::path& path) = 0;
  // Shows the file selected in its folder through the file manager; where no
  // file manager offers that, opens the folder.
  virtual std::expected<void, std::string> reveal(const std::filesystem::path& path) = 0;
};

// The real services: the freedesktop notification daemon on the session bus
// (asked asynchronously, so a hung daemon holds up nothing), the GTK
// clipboard, GIO and the freedesktop file-manager interface. `app_name` names the sender of
// notifications; notices wait up to `caps_wait` for a daemon that D-Bus
// starts on demand to say what it shows. Build on the main thread after GTK is up.
std::unique_ptr<Notifier> make_notifier(const std::string& app_name,
                                        std::chrono::milliseconds caps_wait = std::chrono::seconds(25));
std::unique_ptr<Clipboard> make_clipboard();

// Hands what this program holds on the clipboard to the desktop's clipboard
// manager, waiting at most `limit` for it to take it, then lets the clipboard
// go, so that GTK's own hand-over at quit (up to 10 s for a manager that does
// not answer) finds nothing left to do. Main thread, when the application
// shuts down; nothing happens without a display, a manager or text of ours.
void hand_over_clipboard(std::chrono::milliseconds limit);
std::unique_ptr<Opener> make_opener();

}  // namespace qv_tray_lib::desktop
