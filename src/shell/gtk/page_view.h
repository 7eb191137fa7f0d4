// The web view that shows the page, and the page interface it carries.
//
// The page is served from the program's embedded files under tarnwick://app/ with the page's
// security policy as a response header; the view never navigates anywhere else (an http or https
// link the user follows opens in the user's browser instead). The page interface script
// (bridge.js) is put into every page the view loads. Calls arrive through the script-message
// handler "tarnwick"; answers and events go back as frames in one script call per batch, always
// on the main thread. An answer to a page that has since been reloaded is dropped.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "base/error.h"
#include "shell/context.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/shell.h"

typedef struct _GtkWidget GtkWidget;

namespace tw::shell::gtk {

class MainQueue;

class PageView final : public PageProbe {
 public:
  struct Handlers {
    std::function<void(Call call)> on_call;  // main thread
    std::function<void()> on_loaded;         // main thread, when a page has finished loading
  };

  // Main thread. `storage`: where the view keeps local storage and cache; empty keeps nothing.
  PageView(const Context& context, const std::filesystem::path& storage, std::shared_ptr<MainQueue> queue,
           Handlers handlers);
  ~PageView() override;
  PageView(const PageView&) = delete;
  PageView& operator=(const PageView&) = delete;

  GtkWidget* widget() const;
  void load();  // the page's start address

  // Thread-safe, never waits.
  void emit(std::string_view event, const nlohmann::json& payload);
  // emit, as a function that may outlive the view (it then does nothing). Thread-safe.
  using Port = std::function<void(std::string_view event, const nlohmann::json& payload)>;
  Port port() const;

  void run_script(std::string body, std::function<void(tw::Result<std::string>)> done) override;
  void snapshot(std::filesystem::path png, std::function<void(tw::Result<void>)> done) override;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// The start address of the page.
inline constexpr const char* kPageUrl = "tarnwick://app/index.html";

}  // namespace tw::shell::gtk
