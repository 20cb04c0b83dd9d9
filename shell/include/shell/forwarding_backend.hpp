#pragma once
// A backend that hands every call to another one: the base of wrappers that change one or two of its answers
// (a start-up seam that refuses a window, a bench that watches the calls) and must pass everything else on,
// tray_shown and the clock included, exactly as the wrapped backend would answer.
#include <memory>
#include <utility>

#include <shell/backend.hpp>

namespace shell {

class ForwardingBackend : public Backend {
 public:
  explicit ForwardingBackend(std::unique_ptr<Backend> inner) : inner_(std::move(inner)) {}

  Result<void> init(BackendHost& host) override { return inner_->init(host); }
  MainLoop& loop() override { return inner_->loop(); }
  int run(std::function<void()> on_ready) override { return inner_->run(std::move(on_ready)); }
  Result<std::unique_ptr<BackendWindow>> create_window(const WindowDesc& desc) override {
    return inner_->create_window(desc);
  }
  Result<void> set_tray(const TrayDesc& desc, TrayCallbacks callbacks) override {
    return inner_->set_tray(desc, std::move(callbacks));
  }
  void release_tray() override { inner_->release_tray(); }
  bool tray_shown() override { return inner_->tray_shown(); }
  Dialogs& dialogs() override { return inner_->dialogs(); }
  Opener& opener() override { return inner_->opener(); }
  std::vector<Monitor> monitors() override { return inner_->monitors(); }
  std::optional<std::pair<double, double>> cursor_position() override { return inner_->cursor_position(); }
  std::string transport_script() const override { return inner_->transport_script(); }
  const Clock& clock() const override { return inner_->clock(); }
  std::unique_ptr<Tasks> make_tasks() override { return inner_->make_tasks(); }
  void finish(int code) override { inner_->finish(code); }

 protected:
  Backend& inner() { return *inner_; }

 private:
  std::unique_ptr<Backend> inner_;
};

}  // namespace shell
