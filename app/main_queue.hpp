// Work for the GTK main thread, posted from any thread.
#pragma once

#include "runtime.hpp"

namespace qv_tray_lib::main_queue {

// The runtime's main queue on the default GLib main context: a posted task
// runs on the thread that runs that context's loop (the main thread), in the
// order posted, never on the poster's thread.
class GlibMainQueue final : public qv_core::runtime::MainQueue {
 public:
  void post(qv_core::runtime::Task task) override;
};

}  // namespace qv_tray_lib::main_queue
