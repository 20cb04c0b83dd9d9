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

// What the panel said: answered (with a choice, or nullopt for a cancel) or went without an answer (its
// callback was dropped, or the panel was closed).
struct PanelWord {
  bool answered = false;
  std::optional<shell::Location> choice;
};

// A one-slot channel from the panel's callback to the waiting task. The panel gives its answer once, or its
// callback is dropped uncalled; either way the channel closes and the waiter wakes. It also keeps the
// panel's id, so that the waiter can close the panel when it stops waiting.
class PanelChannel {
 public:
  void answer(std::optional<shell::Location> choice) { finish(true, std::move(choice)); }
  void drop() { finish(false, std::nullopt); }

  // The panel's word, or nullopt when none came within bound.
  std::optional<PanelWord> receive(std::chrono::steady_clock::duration bound) {
    std::unique_lock guard(lock_);
    if (!ready_.wait_for(guard, bound, [&] { return closed_; })) return std::nullopt;
    return std::move(word_);
  }

  void set_panel(shell::SavePanelId id) {
    std::lock_guard guard(lock_);
    panel_ = id;
  }
  std::optional<shell::SavePanelId> panel() {
    std::lock_guard guard(lock_);
    return panel_;
  }

 private:
  void finish(bool answered, std::optional<shell::Location> choice) {
    std::lock_guard guard(lock_);
    if (closed_) return;
    word_ = PanelWord{answered, std::move(choice)};
    closed_ = true;
    ready_.notify_all();
  }

  std::mutex lock_;
  std::condition_variable ready_;
  bool closed_ = false;
  PanelWord word_;
  std::optional<shell::SavePanelId> panel_;
};

// Closes the channel when the last copy of the panel's callback goes, answered or not.
class PanelSender {
 public:
  explicit PanelSender(std::shared_ptr<PanelChannel> channel) : channel_(std::move(channel)) {}
  PanelSender(const PanelSender&) = delete;
  PanelSender& operator=(const PanelSender&) = delete;
  ~PanelSender() { channel_->drop(); }
  void send(std::optional<shell::Location> choice) { channel_->answer(std::move(choice)); }

 private:
  std::shared_ptr<PanelChannel> channel_;
};

// The panel belongs to the main thread: work runs there at once when we are on it, otherwise through the
// loop. False when the loop cannot take it (the work is then dropped).
bool on_main(const shell::AppHandle& app, std::function<void()> work) {
  if (app.loop().on_main_thread()) {
    work();
    return true;
  }
  return app.loop().post(std::move(work));
}

void show_panel(const shell::AppHandle& app, shell::SaveRequest request, std::shared_ptr<PanelChannel> channel) {
  auto sender = std::make_shared<PanelSender>(channel);
  auto done = [sender](std::optional<shell::Location> choice) { sender->send(std::move(choice)); };
  // If the loop cannot take the work, it is dropped with the callback, which closes the channel: no choice.
  (void)on_main(app, [app, request = std::move(request), done = std::move(done), channel]() mutable {
    channel->set_panel(app.dialogs().save(std::move(request), std::move(done)));
  });
}

// Takes the panel away once the wait for it is over; answers whether the close is on its way. The close
// runs after the panel was shown: both go to the main thread in order.
bool close_panel(const shell::AppHandle& app, const std::shared_ptr<PanelChannel>& channel) {
  return on_main(app, [app, channel] {
    if (auto panel = channel->panel()) app.dialogs().close_save(*panel);
  });
}

// The panel's word within bound. When the bound ends the wait the panel is closed with it, so that the user
// cannot make a choice that nobody reads; a word that comes while the close is on its way still counts.
// nullopt: the panel never answered.
std::optional<PanelWord> wait_for_panel(const shell::AppHandle& app, const std::shared_ptr<PanelChannel>& channel,
                                        std::chrono::steady_clock::duration bound) {
  if (auto word = channel->receive(bound)) return word;
  if (!close_panel(app, channel)) return std::nullopt;
  auto last = channel->receive(shell::main_thread_wait);
  if (!last || !last->answered) return std::nullopt;
  return last;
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
  return save_text_waiting(std::move(app), call, save_panel_wait);
}

shell::Result<shell::Json> save_text_waiting(shell::AppHandle app, const AppCall& call,
                                             std::chrono::steady_clock::duration panel_wait) {
  auto name = call.args.required<std::string>("name");
  if (!name) return std::unexpected(name.error());
  auto text = call.args.required<std::string>("text");
  if (!text) return std::unexpected(text.error());

  auto channel = std::make_shared<PanelChannel>();
  show_panel(app, shell::SaveRequest{*name}, channel);

  // The wait occupies a thread of the blocking pool, not a task thread. It ends when the panel answers, its
  // callback is dropped, or the bound ends it.
  auto waited =
      app.tasks().run_blocking<std::optional<PanelWord>>([&] { return wait_for_panel(app, channel, panel_wait); });
  if (!waited) return shell::fail("the save panel could not be waited on: " + waited.error().text);
  if (!*waited) {
    return shell::fail("the save panel could not be waited on: no answer from the save panel within " +
                       std::to_string(std::chrono::duration_cast<std::chrono::minutes>(panel_wait).count()) +
                       " minutes");
  }
  const std::optional<shell::Location>& choice = (*waited)->choice;

  if (!choice) return shell::Json(false);
  if (!choice->local_path)
    return shell::fail("the save panel gave back somewhere unusable: " + text::lossy_utf8(choice->uri));
  if (auto written = write_whole_file(*choice->local_path, *text); !written) return std::unexpected(written.error());
  return shell::Json(true);
}

}  // namespace ulvo::app
