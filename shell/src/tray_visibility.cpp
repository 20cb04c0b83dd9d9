// Window::minimize and AppHandle::tray_shown: what the main-window policy needs on a desktop whose panel
// may have no tray host.
#include "core.hpp"

namespace shell {

using detail::Core;

Result<void> Window::minimize() {
  auto core = core_.lock();
  if (!core) return fail("window " + label_ + " is gone");
  return core->window_op(label_, [](BackendWindow& w) { return w.minimize(); });
}

bool AppHandle::tray_shown() const {
  auto core = core_;
  auto shown = core_->on_main<bool>([core]() -> Result<bool> { return core->backend->tray_shown(); });
  return shown && *shown;
}

}  // namespace shell
