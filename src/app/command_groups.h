// The commands of each live-side module, declared in a file of their own and joined into the one
// table of commands.cpp.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "app/command.h"

namespace tw::app {

std::vector<Command> hub_commands();    // watchlist, views, settings, health (hub_commands.cpp)
std::vector<Command> alert_commands();  // alert rules and their log (alert_commands.cpp)
std::vector<Command> book_commands();   // order-book samples (book_commands.cpp)
std::vector<Command> stats_commands();  // the statistics card (stats_commands.cpp)
std::vector<Command> chart_commands();  // the chart and data commands of src/ipc (chart_commands.cpp)
std::vector<Command> feed_commands();   // overview feeds: board, rules, history, news, links (feed_commands.cpp)
std::vector<Command> unlock_commands();  // the token-unlock calendar (feed_commands.cpp)
std::vector<Command> remote_commands();  // the phone-access settings (remote_commands.cpp)
std::vector<Command> bt_commands();      // the replay trainer (bt_commands.cpp)
std::vector<Command> bt_pack_commands();  // random starts, coin lists and the case pack (bt_pack_commands.cpp)
std::vector<Command> bt_recorder_commands();  // the trainer's snapshot recorder (bt_recorder_commands.cpp)
std::vector<Command> bt_stats_commands();  // the trainer's statistics and exports (bt_stats_commands.cpp)
std::vector<Command> analyzer_commands();  // the move analyzer's runs (analyzer_commands.cpp)
std::vector<Command> tool_commands();    // the market tools: routed fetch, scanner and analysis jobs (tool_commands.cpp)

// The document reader's folder as a phone is told it: relative to the data folder (or its own name
// when it lies outside), so a phone never learns the computer's home folder. Used by
// for_caller, which rewrites the "folder" of a remote caller's reply (feed_commands.cpp).
std::string phone_folder(const std::filesystem::path& data_dir, const std::string& folder);
Reply for_caller(const State& s, base::ArgStyle style, Reply reply);

}  // namespace tw::app
