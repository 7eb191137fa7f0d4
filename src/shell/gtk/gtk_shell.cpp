/*
 * Native window shell built on GTK 3. run() initialises GTK, opens the one window, runs the setup
 * hook, then builds the PageView into the window and enters gtk_main until an exit is requested.
 * Work from other threads reaches the main thread through a shared MainQueue, and page calls also
 * pass through it before the command handler sees them. Events reach the page through a port that
 * is copied under a mutex, so emit can be called from any thread while the page is being torn
 * down. Exit requests from exit(), from the window's destruction or from the signal descriptor all
 * end in request_exit, which acts only once.
 */
#include "shell/gtk/gtk_shell.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "base/log.h"
#include "json/json.h"
#include "shell/desktop_shell.h"
#include "shell/gtk/main_queue.h"
#include "shell/gtk/page_view.h"
#include "shell/process.h"
#include "shell/single_instance.h"

namespace tw::shell::gtk {

namespace {

constexpr std::string_view kTarget = "tarnwick::shell";

// True only for a variable that is present and non-empty, so an empty DISPLAY counts as unset.
bool set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

class GtkShell final : public DesktopShell {
 public:
  GtkShell(Context context, Options options)
      : DesktopShell(std::move(context)), options_(std::move(options)), queue_(std::make_shared<MainQueue>()) {}

  ~GtkShell() override {
    instance_.reset();  // no more raise requests from a later copy
    close_window();
    queue_->close();  // tasks that would reach this shell
  }

  void on_command(CommandHandler handler) override { command_handler_ = std::move(handler); }
  void on_setup(SetupHook hook) override { setup_ = std::move(hook); }
  void on_run_event(RunEventHandler handler) override { run_event_ = std::move(handler); }

  int run() override {
    if (!gtk_init_check(nullptr, nullptr)) {
      std::fprintf(stderr, "could not open the window: no display\n");
      return 1;
    }
    // The program and application names are set once per process, even if run is called again. The
    // program name is filled only when none is set yet.
    static const bool named = [&] {
      if (!g_get_prgname()) g_set_prgname(context_.identifier.c_str());
      g_set_application_name(context_.product_name.c_str());
      return true;
    }();
    (void)named;
    open_window();

    // Setup runs after the window exists but before the page is made, so the page cannot send a
    // call before setup has finished. A failed setup closes the window and returns 1 without
    // entering the main loop.
    if (setup_) {
      if (auto ok = setup_(); !ok) {
        std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n",
                     ok.error().message.c_str());
        close_window();
        return 1;
      }
    }
    show_page();

    // A negative descriptor means there is no signal watch, and the loop then ends only through
    // the other exit paths.
    const int signal_fd = open_exit_signal_fd();
    guint signal_watch = 0;
    if (signal_fd >= 0) signal_watch = g_unix_fd_add(signal_fd, G_IO_IN, &GtkShell::on_signal, this);

    gtk_main();

    // The exit event is reported after gtk_main returns, so it comes after any exit_requested
    // event and before the window is closed.
    observe({RunEvent::Kind::exit, std::nullopt, {}});
    if (signal_watch) g_source_remove(signal_watch);
    if (signal_fd >= 0) ::close(signal_fd);
    close_window();
    return exit_code_;
  }

  void post_main(std::function<void()> task) override { queue_->post(std::move(task)); }

  // Goes through the main queue, so request_exit and gtk_main_quit run on the main thread
  // whichever thread calls exit.
  void exit(int code) override {
    post_main([this, code] { request_exit(code); });
  }

  // The port is copied under the lock and called outside it, so a port call never holds the mutex
  // while close_window clears port_. With no page, the event is dropped.
  void emit(std::string_view event, const nlohmann::json& payload) override {
    PageView::Port port;
    {
      std::lock_guard lock(port_mutex_);
      port = port_;
    }
    if (port) port(event, payload);
  }

  // The callback runs when a later copy starts: it hands the raise to the main thread and answers
  // with an empty string.
  bool claim_single_instance() override {
    auto claim = SingleInstance::claim(context_.identifier, [this] {
      TW_LOG_INFO(kTarget, "another copy was started; this window comes forward instead");
      post_main([this] { raise(); });
      return std::string();
    });
    if (claim.owner) {
      instance_ = std::move(claim.owner);
      return true;
    }
    if (!claim.running) return true;  // no check possible: go on alone
    // Only when another copy is known to be running does this return false, after telling the user
    // on stdout; the test matches this exact text.
    std::fprintf(stdout, "Tarnwick is already running.\n");
    std::fflush(stdout);
    return false;
  }

  tw::Result<void> restart() override {
    TW_LOG_INFO(kTarget, "restarting");
    return exec_self(options_.argv);
  }

 private:
  void open_window() {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    const WindowSpec& spec = context_.window;
    gtk_window_set_title(GTK_WINDOW(window_), spec.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), spec.width, spec.height);
    GdkGeometry hints{};
    hints.min_width = spec.min_width;
    hints.min_height = spec.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
    g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkShell::on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(&GtkShell::on_destroy), this);
    gtk_widget_show(window_);
  }

  void show_page() {
    // The storage path is asked for only here, after setup has succeeded. If the folder cannot be
    // created, the page runs with no storage instead of failing.
    std::filesystem::path storage = options_.web_storage ? options_.web_storage(*this) : std::filesystem::path();
    if (!storage.empty()) {
      std::error_code ec;
      std::filesystem::create_directories(storage, ec);
      if (ec) {
        TW_LOG_WARN(kTarget, "the page's storage {} cannot be made ({}); nothing is kept this time", storage.string(),
                    ec.message());
        storage.clear();
      }
    }
    PageView::Handlers handlers;
    handlers.on_call = [this](Call call) {
      // Out of WebKit's signal first: commands run from the main loop, like every other main-thread task.
      post_main([this, call = std::move(call)] { handle(call); });
    };
    // Load notifications reach the probe only while page_ exists, so a load that finishes during
    // teardown reaches nothing.
    handlers.on_loaded = [this] {
      if (options_.on_page_loaded && page_) options_.on_page_loaded(*page_);
    };
    page_ = std::make_unique<PageView>(context_, storage, queue_, std::move(handlers));
    {
      // The port is published only after the page exists, so emit never sees the port of a page
      // that has not been made yet.
      std::lock_guard lock(port_mutex_);
      port_ = page_->port();
    }
    if (window_) {
      gtk_container_add(GTK_CONTAINER(window_), page_->widget());
      gtk_widget_show(page_->widget());
    }
    page_->load();
  }

  // Ends the window without reporting it: the application is going anyway.
  void close_window() {
    {
      std::lock_guard lock(port_mutex_);
      port_ = nullptr;
    }
    // port_ is cleared before the page is reset, so no other thread calls into a PageView that is
    // being destroyed. The handlers are disconnected before the destroy, so on_destroy does not
    // fire and neither reports nor requests an exit.
    page_.reset();
    if (window_) {
      g_signal_handlers_disconnect_by_data(window_, this);
      gtk_widget_destroy(window_);
      window_ = nullptr;
    }
  }

  // A handler that returns false, or no handler at all, is answered "Command <name> not found". An
  // exception is answered "internal error: " plus its message. So neither a throw nor an unknown
  // name leaves the call unanswered.
  void handle(const Call& call) {
    bool handled = false;
    try {
      handled = command_handler_ && command_handler_(call);
    } catch (const std::exception& e) {
      TW_LOG_ERROR(kTarget, "command {} failed: {}", call.name, e.what());
      call.reply.reject("internal error: " + std::string(e.what()));
      return;
    }
    if (!handled) call.reply.reject("Command " + call.name + " not found");
  }

  // Deiconify, show and present, in that order, bring a minimised or hidden window to the front.
  // Nothing happens once the window is gone.
  void raise() {
    if (!window_) return;
    gtk_window_deiconify(GTK_WINDOW(window_));
    gtk_widget_show(window_);
    gtk_window_present(GTK_WINDOW(window_));
  }

  // Acts once: later requests, such as a signal after the window has closed, are ignored and keep
  // the first code. With no code, the exit code is 0 and exit_requested carries no code.
  void request_exit(std::optional<int> code) {
    if (quitting_) return;
    quitting_ = true;
    exit_code_ = code.value_or(0);
    observe({RunEvent::Kind::exit_requested, code, {}});
    gtk_main_quit();
  }

  void observe(const RunEvent& event) {
    if (run_event_) run_event_(event);
  }

  // Only reports the close request. Returning FALSE lets GTK destroy the window, which leads on to
  // on_destroy.
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    shell->observe({RunEvent::Kind::window_close_requested, std::nullopt, shell->context_.window.label});
    return FALSE;  // the window closes
  }

  // Clears window_ first so that close_window later skips the widget that is already destroyed.
  // Then it drops the port and the page before asking the loop to end.
  static void on_destroy(GtkWidget*, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    shell->window_ = nullptr;
    shell->observe({RunEvent::Kind::window_destroyed, std::nullopt, shell->context_.window.label});
    {
      std::lock_guard lock(shell->port_mutex_);
      shell->port_ = nullptr;
    }
    shell->page_.reset();
    shell->request_exit(std::nullopt);  // it was the only window
  }

  // Reads one signal record only to log its number; any wake-up, even a short read, requests exit
  // code 0. The watch stays installed, and repeated signals stop at the quitting_ guard.
  static gboolean on_signal(gint fd, GIOCondition, gpointer self) {
    signalfd_siginfo info{};
    if (::read(fd, &info, sizeof(info)) == sizeof(info)) TW_LOG_DEBUG(kTarget, "signal {} received", info.ssi_signo);
    static_cast<GtkShell*>(self)->request_exit(0);
    return G_SOURCE_CONTINUE;
  }

  Options options_;
  std::shared_ptr<MainQueue> queue_;
  CommandHandler command_handler_;
  SetupHook setup_;
  RunEventHandler run_event_;
  GtkWidget* window_ = nullptr;       // main thread
  std::unique_ptr<PageView> page_;    // main thread
  std::mutex port_mutex_;
  PageView::Port port_;               // the page's events, for any thread
  bool quitting_ = false;             // main thread
  int exit_code_ = 0;
  std::unique_ptr<SingleInstance> instance_;
};

}  // namespace

// Checks the variables first, so GTK is not asked to open a display when none is named. run calls
// gtk_init_check again once a shell has been made.
bool display_available() {
  if (!set("DISPLAY") && !set("WAYLAND_DISPLAY")) return false;
  return gtk_init_check(nullptr, nullptr);
}

std::unique_ptr<Shell> make_gtk_shell(Context context, Options options) {
  return std::make_unique<GtkShell>(std::move(context), std::move(options));
}

}  // namespace tw::shell::gtk
