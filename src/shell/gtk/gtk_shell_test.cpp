// The native window under a virtual X server (Xvfb) of the test's own; skipped where none can be
// started.
#include "shell/gtk/gtk_shell.h"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/json.h"
#include "json/json.h"

// The process environment, handed unchanged to Xvfb by posix_spawn.
extern char** environ;

// GTK, fontconfig and WebKit keep process-lifetime allocations that the leak checker would report.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libgtk-3\nleak:libgdk-3\nleak:libglib-2.0\nleak:libgobject-2.0\nleak:libgio-2.0\n"
         "leak:libfontconfig\nleak:libwebkit2gtk-4.1\nleak:libjavascriptcoregtk-4.1\nleak:libpango\n"
         "leak:libharfbuzz\nleak:libcairo\nleak:libX11\nleak:libatk\nleak:libepoxy\nleak:libsoup-3.0\n"
         "leak:libgstreamer\nleak:libEGL\nleak:libGL\nleak:libp11-kit\nleak:libgnutls\nleak:libdbus-1\n";
}

using nlohmann::json;
using namespace tw::shell;

namespace {

// One Xvfb for the whole test process, chosen by the server itself (-displayfd), so parallel
// tests never race for a display number.
class Xvfb {
 public:
  // Made on first use and destroyed at process exit, when the destructor sends SIGTERM and waits,
  // so no Xvfb child is left behind.
  static Xvfb& get() {
    static Xvfb server;
    return server;
  }
  bool ready() const { return ready_; }
  const std::string& why() const { return why_; }

  ~Xvfb() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }

 private:
  // Any failure leaves ready_ false with a reason in why_, and every test that needs a display is
  // then skipped with that reason.
  Xvfb() {
    if (::access("/usr/bin/Xvfb", X_OK) != 0) {
      why_ = "Xvfb is not installed";
      return;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      why_ = "no pipe";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The write end of the pipe becomes descriptor 3 in the child, matching "-displayfd 3". The
    // copy made by dup2 does not carry close-on-exec, so it survives into Xvfb.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"Xvfb", "-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset",
                          nullptr};
    const int rc = ::posix_spawn(&pid_, "/usr/bin/Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
      pid_ = 0;
      ::close(fds[0]);
      why_ = "Xvfb could not be started";
      return;
    }
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    while (::poll(&p, 1, 10000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(fds[0]);
    if (number.empty()) {
      why_ = "Xvfb did not start";
      return;
    }
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    // Software drawing: no GPU in a virtual server.
    ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    // display_available also initialises GTK for the whole process. It opens this server, since
    // DISPLAY now points to it and WAYLAND_DISPLAY is gone; the WebKit variables above are set
    // only when not already given.
    ready_ = gtk::display_available();
    if (!ready_) why_ = "GTK could not open the virtual display";
  }

  pid_t pid_ = 0;
  bool ready_ = false;
  std::string why_;
};

// Skips the current test with the server's reason when no display is ready. The do/while makes the
// macro a single statement.
#define NEED_DISPLAY()                                   \
  do {                                                   \
    if (!Xvfb::get().ready()) GTEST_SKIP() << Xvfb::get().why(); \
  } while (0)

// The identifier includes the process id, so parallel test processes get separate data folders and
// single-instance claims. The 1600 by 960 window is the size the snapshot is later checked
// against.
Context test_context() {
  Context c;
  c.product_name = "Tarnwick";
  c.version = "0.2.2";
  c.identifier = "dev.test.tarnwick.gtk." + std::to_string(::getpid());
  c.package_name = "marrowfin-desk";
  c.window = {"main", "Tarnwick", 1600, 960, 340, 480};
  c.csp = {{"default-src", "'self'"},      {"script-src", "'self'"},   {"style-src", "'self' 'unsafe-inline'"},
           {"img-src", "'self' data: blob:"}, {"font-src", "'self' data:"}, {"connect-src", ""},
           {"object-src", "'none'"},        {"base-uri", "'self'"},     {"form-action", "'none'"},
           {"frame-ancestors", "'none'"}};
  return c;
}

// Turns a run event into the short text the tests compare; for example, exit_requested with code 0
// gives "exit requested 0", and with no code gives "exit requested".
std::string run_event_text(const RunEvent& e) {
  switch (e.kind) {
    case RunEvent::Kind::exit_requested: return e.exit_code ? "exit requested " + std::to_string(*e.exit_code) : "exit requested";
    case RunEvent::Kind::exit: return "exit";
    case RunEvent::Kind::window_close_requested: return "close requested " + e.window;
    case RunEvent::Kind::window_destroyed: return "destroyed " + e.window;
  }
  return "?";
}

// Width and height from a PNG file's header; zeros when it is not a PNG.
std::pair<uint32_t, uint32_t> png_size(const std::filesystem::path& file) {
  // Reads the first 24 bytes: the PNG signature, with "PNG" at offsets 1 to 3, then the IHDR
  // chunk, with big-endian width at offset 16 and height at offset 20. A shorter file leaves the
  // stream failed and gives zeros.
  std::ifstream in(file, std::ios::binary);
  unsigned char h[24] = {};
  in.read(reinterpret_cast<char*>(h), sizeof(h));
  if (!in || std::string_view(reinterpret_cast<char*>(h) + 1, 3) != "PNG") return {0, 0};
  auto be = [&](int at) { return uint32_t(h[at]) << 24 | uint32_t(h[at + 1]) << 16 | uint32_t(h[at + 2]) << 8 | h[at + 3]; };
  return {be(16), be(20)};
}

// What a test page run reports back.
constexpr const char* kPageChecks = R"JS(
  const shell = window.__TARNWICK_SHELL__;
  const got = [];
  await shell.listen('tick', (p) => got.push(p));
  const pong = await shell.invoke('ping');
  let missing = null, failed = null, badArgs = null;
  try { await shell.invoke('pingx'); } catch (e) { missing = e; }
  try { await shell.invoke('fail', { symbol: 'x' }); } catch (e) { failed = e; }
  try { await shell.invoke('ping', 5); } catch (e) { badArgs = e; }
  // Refused by the shell before any command runs, each with an answer.
  let deep = null, surrogate = null;
  let v = [];
  for (let i = 0; i < 5000; i++) v = [v];
  try { await shell.invoke('ping', { x: v }); } catch (e) { deep = e; }
  try { await shell.invoke('ping', { s: '\ud800' }); } catch (e) { surrogate = e; }
  await shell.invoke('emit_tick');
  // The page has started once its frame (tab bar, status bar) is drawn.
  const startup = () => { const app = document.getElementById('app'); return !!app && app.classList.contains('frame'); };
  for (let i = 0; i < 200 && (got.length === 0 || !startup()); i++)
    await new Promise((r) => setTimeout(r, 10));
  let evalBlocked = false;
  try { eval('1'); } catch (e) { evalBlocked = true; }
  return { pong, missing, failed, badArgs, deep, surrogate, got, startup: startup(), evalBlocked, url: location.href };
)JS";

// A shell with a small command table: ping (answered from another thread), fail, emit_tick (emits
// "tick" from another thread), hold (kept until the test answers it).
struct Harness {
  // The hooks are set before run is called. setup_result starts as success, and a test may change
  // it before run.
  explicit Harness(gtk::Options options = {}) {
    shell = gtk::make_gtk_shell(test_context(), std::move(options));
    shell->on_setup([this]() -> tw::Result<void> {
      setup_ran = true;
      return setup_result;
    });
    shell->on_run_event([this](const RunEvent& e) { run_events.push_back(run_event_text(e)); });
    shell->on_command([this](const Call& call) { return command(call); });
    // A page that never reports back fails the test instead of hanging it.
    watchdog = g_timeout_add_seconds(60, [](gpointer self) -> gboolean {
      auto* h = static_cast<Harness*>(self);
      h->watchdog = 0;
      h->shell->exit(99);
      return G_SOURCE_REMOVE;
    }, this);
  }
  // Removes the watchdog if it has not fired, then joins every worker, so no thread still uses the
  // shell or a reply once the harness is gone.
  ~Harness() {
    if (watchdog) g_source_remove(watchdog);
    for (auto& t : workers) t.join();
  }

  // Runs for each page call. It records whether setup had run and which thread the call arrived
  // on, and it answers ping and emit_tick from new worker threads so that replies and emits cross
  // threads. Unknown names return false, which the shell answers as not found.
  bool command(const Call& call) {
    std::lock_guard lock(mutex);
    if (!setup_ran) call_before_setup = true;
    calls.push_back(call.name + (std::this_thread::get_id() == main_thread ? " main" : " worker"));
    if (call.name == "ping") {
      workers.emplace_back([reply = call.reply] { reply.resolve("pong"); });
    } else if (call.name == "fail") {
      call.reply.reject("invalid symbol");
    } else if (call.name == "emit_tick") {
      workers.emplace_back([this, reply = call.reply] {
        shell->emit("tick", {{"n", 1}});
        reply.resolve(nullptr);
      });
    } else if (call.name == "hold") {
      // Held replies wait here, under the mutex, until a test answers them.
      held.push_back(call.reply);
    } else {
      return false;
    }
    return true;
  }

  // Captured when the harness is built, on the same thread that later calls run, so calls can be
  // checked as main-thread ones.
  const std::thread::id main_thread = std::this_thread::get_id();
  std::unique_ptr<Shell> shell;
  tw::Result<void> setup_result;
  std::mutex mutex;
  std::vector<std::string> calls;  // "name main|worker"
  std::vector<Reply> held;
  std::vector<std::string> run_events;
  std::vector<std::thread> workers;
  bool setup_ran = false, call_before_setup = false;
  guint watchdog = 0;
};

}  // namespace

// On load, the page script runs the checks and returns a report; a snapshot follows, and only
// after it comes exit(0). A script error exits with 3, and its message fails the test first.
TEST(GtkShell, TheWindowShowsThePageWhichAnswersPing) {
  NEED_DISPLAY();
  json report;
  std::string script_error;
  const auto png = std::filesystem::current_path() / "gtk_window.png";
  std::filesystem::remove(png);
  tw::Result<void> snapped = tw::fail("no snapshot taken");
  // Filled in once the harness exists; the callbacks that use it run only inside run().
  Harness* h = nullptr;

  gtk::Options options;
  options.on_page_loaded = [&](gtk::PageProbe& page) {
    page.run_script(kPageChecks, [&](tw::Result<std::string> result) {
      if (!result) {
        script_error = result.error().message;
        return h->shell->exit(3);
      }
      report = *tw::base::parse_json(*result);
      page.snapshot(png, [&](tw::Result<void> done) {
        snapped = done;
        h->shell->exit(0);
      });
    });
  };
  Harness harness(options);
  h = &harness;

  const int code = harness.shell->run();
  ASSERT_TRUE(script_error.empty()) << script_error;
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(harness.call_before_setup);
  EXPECT_EQ(report["pong"], "pong");
  EXPECT_EQ(report["missing"], "Command pingx not found");
  EXPECT_EQ(report["failed"], "invalid symbol");
  EXPECT_EQ(report["badArgs"], "the arguments of `ping` are not a JSON object");
  EXPECT_EQ(report["deep"], "call nested too deeply (more than 512 levels)");
  const std::string surrogate = report["surrogate"].is_string() ? report["surrogate"].get<std::string>() : "";
  EXPECT_NE(surrogate.find("surrogate"), std::string::npos) << report["surrogate"];
  EXPECT_EQ(report["got"], json::array({{{"n", 1}}}));
  EXPECT_EQ(report["startup"], true);  // the page drew its frame through the bridge
  EXPECT_EQ(report["evalBlocked"], true);                                 // the security policy is in force
  EXPECT_EQ(report["url"], "tarnwick://app/index.html");
  // Every command, including ping and emit_tick, whose answers come from workers, must have been
  // handled on the main thread.
  for (const auto& c : harness.calls) EXPECT_TRUE(c.ends_with(" main")) << c;
  // Exit 0 is requested from the snapshot callback and the exit event follows after the loop ends.
  // No window events appear, since close_window does not report.
  EXPECT_EQ(harness.run_events, (std::vector<std::string>{"exit requested 0", "exit"}));

  ASSERT_TRUE(snapped) << snapped.error().message;
  // The snapshot must match the window's default size from the test context.
  EXPECT_EQ(png_size(png), std::make_pair(1600u, 960u));
  std::printf("window snapshot: %s\n", png.c_str());
}

TEST(GtkShell, ClosingTheWindowEndsTheApplication) {
  NEED_DISPLAY();
  gtk::Options options;
  options.on_page_loaded = [](gtk::PageProbe&) {
    // What the window manager's close button does.
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next)
      if (gtk_widget_get_visible(GTK_WIDGET(w->data))) gtk_window_close(GTK_WINDOW(w->data));
    g_list_free(windows);
  };
  Harness harness(options);
  EXPECT_EQ(harness.shell->run(), 0);
  EXPECT_EQ(harness.run_events,
            (std::vector<std::string>{"close requested main", "destroyed main", "exit requested", "exit"}));
}

// Setup fails before the page is made, so no load callback and no command ever happens, and run
// returns 1 with the message on stderr.
TEST(GtkShell, AFailedSetUpStopsBeforeThePageLoads) {
  NEED_DISPLAY();
  bool loaded = false;
  gtk::Options options;
  options.on_page_loaded = [&](gtk::PageProbe&) { loaded = true; };
  Harness harness(options);
  harness.setup_result = tw::fail("no data folder");
  ::testing::internal::CaptureStderr();
  const int code = harness.shell->run();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 1);
  EXPECT_NE(err.find("Failed to setup app: error encountered during setup hook: no data folder"), std::string::npos) << err;
  EXPECT_FALSE(loaded);
  EXPECT_TRUE(harness.calls.empty());
}

// An answer that arrives after the page was reloaded must not resolve a call of the new page.
TEST(GtkShell, AnswersForAReloadedPageAreDropped) {
  NEED_DISPLAY();
  int loads = 0;
  json report;
  Harness* h = nullptr;
  gtk::Options options;
  options.on_page_loaded = [&](gtk::PageProbe& page) {
    // First load: one hold call is kept as held[0], and the page reloads 50 ms later.
    if (++loads == 1) {
      // Call 2 of the first page is held; then the page reloads.
      page.run_script("window.__TARNWICK_SHELL__.invoke('hold'); setTimeout(() => location.reload(), 50); return 1;",
                      [](tw::Result<std::string>) {});
      return;
    }
    // The new page's call 2 is held too; the stale answer goes out first.
    page.run_script(
        "const p = window.__TARNWICK_SHELL__.invoke('hold');"
        "await new Promise((r) => setTimeout(r, 50));"
        "return await p;",
        [&](tw::Result<std::string> result) {
          report = result ? *tw::base::parse_json(*result) : json(result.error().message);
          h->shell->exit(0);
        });
    // A detached thread waits up to about five seconds for both held replies. It answers the first
    // page's call before the second, and only "fresh" may reach the new page's promise.
    std::thread([&] {
      for (int i = 0; i < 500; ++i) {
        {
          std::lock_guard lock(h->mutex);
          if (h->held.size() == 2) {
            h->held[0].resolve("stale");
            h->held[1].resolve("fresh");
            return;
          }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }).detach();
  };
  Harness harness(options);
  h = &harness;
  EXPECT_EQ(harness.shell->run(), 0);
  EXPECT_EQ(loads, 2);
  EXPECT_EQ(report, "fresh");
}

TEST(GtkShell, ASecondCopyHandsOverToTheFirst) {
  // No display is needed, since only the single-instance claim is exercised and neither shell
  // runs. The first claim owns the identifier, so the second finds a running copy and prints the
  // message.
  Context c = test_context();
  auto first = gtk::make_gtk_shell(c, {});
  auto second = gtk::make_gtk_shell(c, {});
  ASSERT_TRUE(first->claim_single_instance());
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(second->claim_single_instance());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Tarnwick is already running.\n");
}
