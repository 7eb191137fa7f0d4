// The build's check of the built-in exchange-wallet list: one JSON object of chain -> (address ->
// label), keys ascending at both levels, no white space outside strings, EVM addresses "0x" and 40
// lower-case hex digits, Solana addresses base58 of 43 or 44 characters, labels of at most 40
// characters. A list that breaks the format stops the build with the entry named.
//
//   tw_wallet_check <list.json>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

bool evm_address(const std::string& a) {
  if (a.size() != 42 || !a.starts_with("0x")) return false;
  for (size_t i = 2; i < a.size(); ++i) {
    const char c = a[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool sol_address(const std::string& a) {
  constexpr std::string_view alphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
  if (a.size() < 43 || a.size() > 44) return false;
  for (char c : a) {
    if (alphabet.find(c) == std::string_view::npos) return false;
  }
  return true;
}

// White space outside strings, with its offset; -1 when there is none.
long blank_outside_strings(const std::string& text) {
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      return static_cast<long>(i);
    }
  }
  return -1;
}

int refuse(const std::string& path, const std::string& why) {
  std::fprintf(stderr, "wallet list %s: %s\n", path.c_str(), why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return refuse("?", "usage: tw_wallet_check <list.json>");
  const std::string path = argv[1];
  std::ifstream in(path, std::ios::binary);
  if (!in) return refuse(path, "cannot be read");
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();
  if (const long at = blank_outside_strings(text); at >= 0)
    return refuse(path, "white space outside a string at byte " + std::to_string(at));

  // Keys must ascend strictly at both levels (which also refuses a key named twice).
  std::vector<std::string> last_key;
  std::string order_error;
  auto ordered = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    if (event == nlohmann::json::parse_event_t::object_start) last_key.emplace_back();
    if (event == nlohmann::json::parse_event_t::object_end && !last_key.empty()) last_key.pop_back();
    if (event == nlohmann::json::parse_event_t::key && !last_key.empty() && order_error.empty()) {
      const std::string key = parsed.get<std::string>();
      if (!last_key.back().empty() && key <= last_key.back())
        order_error = "key \"" + key + "\" after \"" + last_key.back() + "\" (keys ascend, each once)";
      last_key.back() = key;
    }
    (void)depth;
    return true;
  };
  nlohmann::json list = nlohmann::json::parse(text, ordered, false);
  if (list.is_discarded()) return refuse(path, "not JSON");
  if (!order_error.empty()) return refuse(path, order_error);
  if (!list.is_object()) return refuse(path, "not an object of chain -> (address -> label)");
  for (const auto& [chain, entries] : list.items()) {
    if (!entries.is_object()) return refuse(path, chain + ": not an object of address -> label");
    for (const auto& [address, label] : entries.items()) {
      const std::string entry = chain + " " + address;
      if (chain == "sol" ? !sol_address(address) : !evm_address(address))
        return refuse(path, entry + ": " + (chain == "sol" ? "not a base58 address of 43 or 44 characters"
                                                            : "not \"0x\" and 40 lower-case hex digits"));
      if (!label.is_string()) return refuse(path, entry + ": the label is not a text");
      if (label.get<std::string>().size() > 40) return refuse(path, entry + ": a label of more than 40 characters");
    }
  }
  return 0;
}
