// "dialog": the save panel is the backend's (AppHandle::dialogs()); pages reach it only through the
// application's own commands, so the plug-in has no commands of its own.
#include <shell/plugins/dialog.hpp>

namespace shell {

PluginBuilder dialog_plugin() { return PluginBuilder("dialog"); }

}  // namespace shell
