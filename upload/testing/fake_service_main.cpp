// ulvo-fake-service [--port N] [--token T] [--front] [--port-file F]
// Serves the fake on 127.0.0.1 until SIGTERM, SIGINT or the end of its standard input (when that is a pipe,
// a socket or a terminal).

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "upload/testing/fake_service.hpp"

int main(int argc, char** argv) {
  ulvo::upload::testing::FakeService::Options options;
  std::string port_file;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "ulvo-fake-service: " << arg << " needs a value\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--port") {
      // The port is always the kernel's choice: tests on a shared machine never ask for a fixed one.
      if (next() != "0") std::cerr << "ulvo-fake-service: only --port 0 is supported; choosing a free port\n";
    } else if (arg == "--token") {
      options.token = next();
    } else if (arg == "--front") {
      options.front = true;
    } else if (arg == "--port-file") {
      port_file = next();
    } else {
      std::cerr << "usage: ulvo-fake-service [--port 0] [--token T] [--front] [--port-file F]\n";
      return 2;
    }
  }

  // Signals are taken by sigwait below; every thread started from here on has them blocked.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  auto fake = ulvo::upload::testing::FakeService::start(options);
  if (!fake) {
    std::cerr << "ulvo-fake-service: could not start\n";
    return 1;
  }
  std::string url = fake->url();
  std::string port = url.substr(url.rfind(':') + 1);
  if (!port_file.empty()) std::ofstream(port_file) << port << "\n";
  std::cout << "listening on " << url << std::endl;

  // A parent that holds our input through a pipe, socket or terminal ends us by closing it. Input from
  // /dev/null or a file (a background job of a script) says nothing about the parent, so it is not watched.
  struct stat input {};
  bool watch_input = ::fstat(STDIN_FILENO, &input) == 0 &&
                     (S_ISFIFO(input.st_mode) || S_ISSOCK(input.st_mode) || ::isatty(STDIN_FILENO));
  if (watch_input) {
    std::thread([] {
      char buffer[256];
      while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
      }
      ::kill(::getpid(), SIGUSR1);
    }).detach();
  }

  int received = 0;
  sigwait(&signals, &received);
  fake->stop();
  return 0;
}
