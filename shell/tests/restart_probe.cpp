// A tiny program that restarts itself through shell::finish_process, for the restart test.
//   restart_probe OUT  — first run: leaves an inheritable descriptor open, blocks SIGTERM/SIGINT as the shell
//                        does, and restarts; the restarted run (OUT.started exists) writes what it inherited.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <shell/app.hpp>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  shell::record_startup(argc, argv);
  std::string out = argv[1];
  std::string started = out + ".started";
  if (access(started.c_str(), F_OK) != 0) {
    std::ofstream(started) << getpid() << "\n";
    int leaked = open("/dev/null", O_RDONLY);  // no O_CLOEXEC: only the spawn's close-from may drop it
    (void)leaked;
    shell::install_signal_handling();
    shell::finish_process(shell::restart_code);
  }
  // Listed before anything else is opened here.
  std::string report = "pid " + std::to_string(getpid()) + "\n";
  DIR* d = opendir("/proc/self/fd");
  if (d) {
    while (auto* e = readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == ".." || std::atoi(name.c_str()) == dirfd(d)) continue;
      report += "fd " + name + "\n";
    }
    closedir(d);
  }
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigBlk:", 0) == 0 || line.rfind("SigIgn:", 0) == 0) report += line + "\n";
  }
  std::ofstream(out + ".tmp") << report;
  std::rename((out + ".tmp").c_str(), out.c_str());
  return 0;
}
