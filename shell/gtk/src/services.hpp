#pragma once
// The desktop's save panel, link opener, monitors and pointer.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <shell/dialogs.hpp>
#include <shell/window.hpp>

namespace shell::gtk {

// GTK's native save panel: only the suggested name is set, and replacing a file is confirmed first.
class SavePanel final : public Dialogs {
 public:
  SavePanelId save(SaveRequest request, std::function<void(std::optional<Location>)> done) override;
  void close_save(SavePanelId panel) override;

  struct OpenPanels;  // the panels that have not answered yet (main thread only)

 private:
  std::shared_ptr<OpenPanels> open_;
};

// "/" is not part of a file name: each one becomes "_".
std::string suggested_file_name(const std::string& name);

// The system's handler through GIO; it never waits for the handler to end.
class GioOpener final : public Opener {
 public:
  Result<void> open_url(const std::string& url) override;
};

// Work areas in physical px, the primary (or else the first) monitor first.
std::vector<Monitor> list_monitors();
std::optional<std::pair<double, double>> pointer_position();

}  // namespace shell::gtk
