#include <gtk/gtk.h>

#include <algorithm>
#include <map>
#include <memory>

#include "services.hpp"

namespace shell::gtk {

std::string suggested_file_name(const std::string& name) {
  std::string out = name;
  std::replace(out.begin(), out.end(), '/', '_');
  return out;
}

// The panels that have not answered yet, by id. Each pending callback holds the list, so that a response
// after the backend has gone still finds it.
struct SavePanel::OpenPanels {
  struct Pending {
    SavePanelId id;
    std::function<void(std::optional<Location>)> done;
    std::shared_ptr<OpenPanels> open;
  };
  SavePanelId last_id = 0;
  std::map<SavePanelId, std::pair<GtkFileChooserNative*, Pending*>> panels;
};

namespace {

using PendingSave = SavePanel::OpenPanels::Pending;

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PendingSave> pending(static_cast<PendingSave*>(data));
  std::optional<Location> choice;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog))) {
      Location location;
      gchar* uri = g_file_get_uri(file);
      if (uri) location.uri = uri;
      g_free(uri);
      // A place with no local path (a remote location) stays without one; the caller reports it.
      if (gchar* path = g_file_get_path(file)) {
        location.local_path = std::filesystem::path(path);
        g_free(path);
      }
      g_object_unref(file);
      choice = std::move(location);
    }
  }
  pending->open->panels.erase(pending->id);
  g_signal_handlers_disconnect_by_data(dialog, data);
  g_object_unref(dialog);
  if (pending->done) pending->done(std::move(choice));
}

}  // namespace

SavePanelId SavePanel::save(SaveRequest request, std::function<void(std::optional<Location>)> done) {
  if (!open_) open_ = std::make_shared<OpenPanels>();
  GtkFileChooserNative* native =
      gtk_file_chooser_native_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_current_name(chooser, suggested_file_name(request.suggested_name).c_str());
  // GTK replaces an existing file silently by default; the user is asked first, as other platforms do.
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  SavePanelId id = ++open_->last_id;
  auto* pending = new PendingSave{id, std::move(done), open_};
  open_->panels[id] = {native, pending};
  g_signal_connect(native, "response", G_CALLBACK(on_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
  return id;
}

void SavePanel::close_save(SavePanelId panel) {
  if (!open_) return;
  auto it = open_->panels.find(panel);
  if (it == open_->panels.end()) return;
  auto [native, raw] = it->second;
  open_->panels.erase(it);
  std::unique_ptr<PendingSave> pending(raw);  // its done goes uncalled
  // Our handler goes first, so that nothing the panel does on its way out can still answer.
  g_signal_handlers_disconnect_by_data(native, raw);
  gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(native));
  g_object_unref(native);
}

}  // namespace shell::gtk
