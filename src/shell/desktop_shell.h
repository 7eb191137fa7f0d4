// The part of a Linux shell that does not depend on how the page is shown: notifications, the
// application-data and downloads folders, opening links and keeping the machine awake. The browser
// shell and the native window derive from it and add their page, their event loop and their
// single-instance behaviour.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "shell/context.h"
#include "shell/desktop.h"
#include "shell/notifier.h"
#include "shell/platform_dirs.h"
#include "shell/shell.h"

namespace tw::shell {

class DesktopShell : public Shell {
 public:
  void notify(std::string_view title, std::string_view body) override {
    notifier_.show(std::string(title), std::string(body));
  }
  tw::Result<std::filesystem::path> app_data_dir() const override { return app_data_dir_of(context_.identifier); }
  tw::Result<std::filesystem::path> downloads_dir() const override { return shell::downloads_dir(); }
  tw::Result<void> open_link(std::string_view url) override { return open_in_browser(url); }
  tw::Result<void> keep_awake(bool on) override { return awake_.set(on); }

 protected:
  explicit DesktopShell(Context context)
      : context_(std::move(context)), notifier_(context_.product_name), awake_(context_.product_name) {}

  Context context_;

 private:
  Notifier notifier_;
  SleepInhibitor awake_;
};

}  // namespace tw::shell
