#pragma once
#include <shell/app.hpp>

namespace shell {

// "dialog": no commands; it provides AppHandle::dialogs() to the application.
PluginBuilder dialog_plugin();

}  // namespace shell
