#include "app/save_text.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include <ulvo/text/lossy_utf8.hpp>

namespace ulvo::app {
namespace {

std::string system_error_text(int error) { return std::system_category().message(error); }

shell::Error file_error(const std::filesystem::path& path, int error) {
  return shell::Error{text::path_text(path) + ": " + system_error_text(error)};
}

// A one-slot channel from the panel's callback to the waiting task. The panel gives its answer once, or its
// callback is dropped uncalled; either way the channel closes and the waiter wakes.
class PanelChannel {
 public:
  void put(std::optional<shell::Location> choice) {
    std::lock_guard guard(lock_);
    if (closed_) return;
    choice_ = std::move(choice);
    closed_ = true;
    ready_.notify_all();
  }
  void close() { put(std::nullopt); }

  // The choice (nullopt for none, a dropped callback included), or an error when no answer came in time.
  shell::Result<std::optional<shell::Location>> receive(std::chrono::steady_clock::duration bound) {
    std::unique_lock guard(lock_);
    if (!ready_.wait_for(guard, bound, [&] { return closed_; })) {
      return shell::fail("no answer from the save panel within " +
                         std::to_string(std::chrono::duration_cast<std::chrono::minutes>(bound).count()) +
                         " minutes");
    }
    return std::move(choice_);
  }

 private:
  std::mutex lock_;
  std::condition_variable ready_;
  bool closed_ = false;
  std::optional<shell::Location> choice_;
};

// Closes the channel when the last copy of the panel's callback goes, answered or not.
class PanelSender {
 public:
  explicit PanelSender(std::shared_ptr<PanelChannel> channel) : channel_(std::move(channel)) {}
  PanelSender(const PanelSender&) = delete;
  PanelSender& operator=(const PanelSender&) = delete;
  ~PanelSender() { channel_->close(); }
  void send(std::optional<shell::Location> choice) { channel_->put(std::move(choice)); }

 private:
  std::shared_ptr<PanelChannel> channel_;
};

void show_panel(const shell::AppHandle& app, shell::SaveRequest request, std::shared_ptr<PanelChannel> channel) {
  auto sender = std::make_shared<PanelSender>(std::move(channel));
  auto done = [sender](std::optional<shell::Location> choice) { sender->send(std::move(choice)); };
  auto work = [app, request = std::move(request), done = std::move(done)]() mutable {
    app.dialogs().save(std::move(request), std::move(done));
  };
  // The panel belongs to the main thread. If the loop cannot take the work, it is dropped with the callback,
  // which closes the channel: no choice.
  if (app.loop().on_main_thread()) {
    work();
  } else {
    (void)app.loop().post(std::move(work));
  }
}

}  // namespace

shell::Result<void> write_whole_file(const std::filesystem::path& path, std::string_view text) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(file_error(path, errno));

  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      ::close(fd);
      return std::unexpected(file_error(path, error));
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  // A delayed write error (a full disk, a network file system) shows only here.
  if (::close(fd) != 0) return std::unexpected(file_error(path, errno));
  return {};
}

shell::Result<shell::Json> save_text(shell::AppHandle app, const AppCall& call) {
  auto name = call.args.required<std::string>("name");
  if (!name) return std::unexpected(name.error());
  auto text = call.args.required<std::string>("text");
  if (!text) return std::unexpected(text.error());

  auto channel = std::make_shared<PanelChannel>();
  show_panel(app, shell::SaveRequest{*name}, channel);

  // The wait occupies a thread of the blocking pool, not a task thread. It ends when the panel answers or
  // its callback is dropped.
  std::optional<std::string> no_answer;
  auto waited = app.tasks().run_blocking<std::optional<shell::Location>>([&] {
    auto received = channel->receive(save_panel_wait);
    if (!received) {
      no_answer = received.error().text;
      return std::optional<shell::Location>{};
    }
    return std::move(*received);
  });
  if (!waited) return shell::fail("the save panel could not be waited on: " + waited.error().text);
  if (no_answer) return shell::fail("the save panel could not be waited on: " + *no_answer);
  const std::optional<shell::Location>& choice = *waited;

  if (!choice) return shell::Json(false);
  if (!choice->local_path) return shell::fail("the save panel gave back somewhere unusable: " + text::lossy_utf8(choice->uri));
  if (auto written = write_whole_file(*choice->local_path, *text); !written) return std::unexpected(written.error());
  return shell::Json(true);
}

}  // namespace ulvo::app
