// ulvo: the application on the desktop backend (GTK windows with WebKitGTK views and a tray item). It reads
// no option and no environment variable of its own.
#include <shell/app.hpp>

#include "app/start.hpp"

int main(int argc, char** argv) {
  shell::record_startup(argc, argv);
  shell::finish_process(ulvo::app::run());
}
