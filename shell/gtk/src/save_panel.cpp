#include <gtk/gtk.h>

#include <algorithm>
#include <memory>

#include "services.hpp"

namespace shell::gtk {

std::string suggested_file_name(const std::string& name) {
  std::string out = name;
  std::replace(out.begin(), out.end(), '/', '_');
  return out;
}

namespace {

struct PendingSave {
  std::function<void(std::optional<Location>)> done;
};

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
  g_signal_handlers_disconnect_by_data(dialog, data);
  g_object_unref(dialog);
  if (pending->done) pending->done(std::move(choice));
}

}  // namespace

void SavePanel::save(SaveRequest request, std::function<void(std::optional<Location>)> done) {
  GtkFileChooserNative* native =
      gtk_file_chooser_native_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_current_name(chooser, suggested_file_name(request.suggested_name).c_str());
  // GTK replaces an existing file silently by default; the user is asked first, as other platforms do.
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  g_signal_connect(native, "response", G_CALLBACK(on_response), new PendingSave{std::move(done)});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

}  // namespace shell::gtk
