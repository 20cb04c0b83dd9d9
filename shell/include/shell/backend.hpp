#pragma once
// The contract between the shell core and a backend (fake, loopback, desktop). See shell/README.md.
//
// What the core asks of a backend (class Backend): the loop, windows with web views, the tray, dialogs, the
// opener, monitors and the pointer, and the page-side transport script. Everything but loop().post/exit,
// transport_script and clock is called on the main thread.
//
// What a backend asks of the core (class BackendHost, given to Backend::init):
//  - begin_load(label, channel, settings) for every document load of a window: the core mints a load
//    (label, generation, 128-bit secret) and answers the init scripts, the bridge first;
//  - invoke(request) for every call a page makes; the answer and the load's events go to the load's
//    PageChannel (or to the request's own reply function) as JSON messages, on the main thread;
//  - window_event(label, event) for close requests and destruction;
//  - asset(path) for serving the Context's pages;
//  - set_call_script(script), for a test host only: a CallScript that watches and may answer routed calls.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <shell/app.hpp>

namespace shell {

// A native window with its web view. Main thread only. The destructor destroys the native window silently
// (no events): the core uses it at clean-up and after a Destroyed event.
class BackendWindow {
 public:
  virtual ~BackendWindow() = default;
  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> unminimize() = 0;
  virtual Result<void> set_focus() = 0;
  // Destroys the window; the backend then reports WindowEvent::Destroyed for it.
  virtual Result<void> close() = 0;
  virtual Result<bool> is_visible() = 0;
  virtual Result<bool> is_minimized() = 0;
  virtual Result<bool> is_focused() = 0;
  virtual Result<void> set_inner_size(double w, double h) = 0;
  // Iconifies the window (used when no tray could bring a hidden window back).
  virtual Result<void> minimize() { return fail("minimizing a window is not supported here"); }
};

// Where the messages of one page load go. The core calls deliver() on the main thread only, and only while
// the load is the window's current one. message is a JSON text, one of
//   {"kind":"answer","call":<call id>,"ok":true|false,"value":<answer, or the rejection text>}
//   {"kind":"event","handler":<callback number>,"event":{"event":<name>,"id":<listener id>,"payload":<json>}}
// which the transport hands unchanged to the bridge's receive().
class PageChannel {
 public:
  virtual ~PageChannel() = default;
  virtual void deliver(std::string message) = 0;
};

struct PageLoadInfo {
  std::string label;
  std::uint64_t generation = 0;  // counts the window's loads from 1
  std::string secret;            // 32 lower-case hex digits (128 bits from getrandom)
  // The bridge (with the secret and the transport settings) first, then each plug-in's script in
  // registration order. Inject them, in order, before any page script.
  std::vector<std::string> init_scripts;
  std::string joined_scripts() const;  // all of them, each followed by "\n"
};

struct InvokeRequest {
  std::string secret;       // the load secret the page sent
  bool own_document = false;  // a top-frame document our asset protocol served
  std::optional<std::string> label;  // the window the backend knows the call came from, when it knows
  std::uint64_t call = 0;   // the bridge's call id, echoed in the answer
  std::string cmd;
  std::string args_text;    // raw JSON text of the arguments
  // When set, the answer message goes here (main thread, at most once, only while the load is current)
  // instead of the load's channel. For transports with a reply per message.
  std::function<void(std::string message)> reply;
};

// A test host's hold on the calls the core routes: it hears of each call and its outcome, and may answer a
// call in place of its command. The product's backends never set one. Main thread, except where noted.
class CallScript {
 public:
  virtual ~CallScript() = default;
  // As each call is routed, before its arguments are read (cmd as the page named it, "plugin:x|y" for a
  // plug-in's). The answer, when set, hears the call's outcome once (true: resolved), from whichever thread
  // answers it, possibly after the script itself is gone.
  virtual std::function<void(bool ok)> routed(const WindowRef& caller, const std::string& cmd) = 0;
  // After the caller and authority checks, before the command body, in the same routing as the call's
  // routed() (no other call is routed in between). False leaves the call to its command.
  // True: the script has moved the resolver out and answers the call itself, or hands a resolver to
  // run_command (main thread, at most once) to run the real command after all.
  virtual bool take(const WindowRef& caller, const std::string& cmd, const Json& args, Resolver& resolver,
                    std::function<void(Resolver)> run_command) = 0;
};

// The refusal for anything that is not one of our own current pages.
inline constexpr std::string_view not_our_page_text = "only Ulvo's own pages may call the shell";

class BackendHost {
 public:
  virtual ~BackendHost() = default;
  virtual AppHandle handle() const = 0;
  // Any thread. Replaces the window's previous load: its listeners vanish and answers to it are dropped.
  // settings is handed to the transport script as config.settings. Fails for an unknown label.
  virtual Result<PageLoadInfo> begin_load(std::string_view label, std::shared_ptr<PageChannel> channel,
                                          Json settings) = 0;
  // Any thread. Checks at once that the secret names a current load (and its label matches when given) and
  // that the document is our own, and fails with not_our_page_text otherwise: the backend reports that
  // refusal itself (the loopback answers 403 with it). Otherwise the call is routed on the main thread and
  // its answer arrives later as an answer message.
  virtual Result<void> invoke(InvokeRequest request) = 0;
  // Main thread. For CloseRequested the backend destroys the window afterwards unless the event was
  // prevented, then reports Destroyed. Destroyed drops the window and its load.
  virtual void window_event(std::string_view label, WindowEvent& event) = 0;
  // Any thread. The Context's pages with the lookup rule of lookup_asset().
  virtual Result<AssetHit> asset(std::string_view request_path) const = 0;
  // Main thread or before the loop runs. The script the routing consults from now on (null: none); it must
  // outlive the host or be replaced first.
  virtual void set_call_script(CallScript* script) = 0;
};

// The tray's callbacks, already guarded against exceptions. Main thread.
struct TrayCallbacks {
  std::function<void(const std::string& item_id)> on_menu;
  std::function<void(const TrayIconEvent&)> on_icon;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Called by Builder::build before any plug-in setup: create the loop. The host outlives the backend.
  virtual Result<void> init(BackendHost& host) = 0;
  virtual MainLoop& loop() = 0;
  // Runs the loop on the calling (main) thread: on_ready is called once, inside the loop, when it is ready.
  // Returns the code given to loop().exit().
  virtual int run(std::function<void()> on_ready) = 0;
  // Creates the window and its web view and starts loading desc.url (relative to the asset protocol).
  virtual Result<std::unique_ptr<BackendWindow>> create_window(const WindowDesc& desc) = 0;
  // Shows (or replaces) the tray.
  virtual Result<void> set_tray(const TrayDesc& desc, TrayCallbacks callbacks) = 0;
  virtual void release_tray() = 0;
  // True when the tray can be seen: on the desktop, a tray host shows it. Backends that cannot tell say true.
  virtual bool tray_shown() { return true; }
  virtual Dialogs& dialogs() = 0;
  virtual Opener& opener() = 0;
  virtual std::vector<Monitor> monitors() = 0;  // the primary first; empty when unknown
  virtual std::optional<std::pair<double, double>> cursor_position() = 0;
  // A JavaScript function expression `function (config, receive) { ...; return { send(message) {...} }; }`.
  // The bridge calls it once, before any page script: config = {secret, label, generation, settings};
  // send({call, cmd, args}) delivers one call (it may return a Promise; a throw or rejection rejects that
  // call with its text), and the transport calls receive(message) with each message of the load (a JSON
  // text or the parsed object). Any thread.
  virtual std::string transport_script() const = 0;
  // The clock of the shell. Default: the steady clock.
  virtual const Clock& clock() const;
  // The task pools. Default: make_thread_pool_tasks().
  virtual std::unique_ptr<Tasks> make_tasks();
  // Called when an exit or restart cannot reach the loop, after the clean-up. Default: finish_process().
  virtual void finish(int code);
};

// Defined by the one backend library an executable links.
std::unique_ptr<Backend> make_backend();

// Inline, so the reference to make_backend() comes from the caller's object file and a static link of
// app, backend and shell libraries resolves it in any order.
inline Result<App> Builder::build(Context context) { return build(std::move(context), make_backend()); }

}  // namespace shell
