// What a venue's acknowledgement and error frames say about a stream's subscriptions. Each venue answers
// a refused subscription its own way; these readers turn such a frame into the symbols it refuses and
// the venue's own text, so the session can mark those rows instead of letting them read "live". A frame
// that is not an answer to a subscription gives nothing, and a cheap text check keeps trade frames from
// being parsed twice.
//
// Where an answer names its subscription (HTX and KuCoin by the id we sent, Bitget by its "arg", OKX and
// Bybit in their message text) that symbol is refused; where it names nothing (MEXC, Gate), the answers
// come in the order of the subscribe messages, so the n-th answer is about the n-th symbol. A batched
// subscription refused without naming any symbol refuses them all.
#pragma once

#include "adapters/subscriptions.h"
#include "types/market.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tw::adapters {

struct Refusal {
  std::string symbol;  // canonical
  std::string note;    // "<venue>: <the venue's text>"

  friend bool operator==(const Refusal&, const Refusal&) = default;
};

// The canonical symbols of `subs` whose venue code stands in `text` as a whole word (not followed or
// preceded by a letter, digit, '-' or '_').
std::vector<std::string> symbols_named_in(const StreamSymbolMap& subs, std::string_view text);

// The answers of a venue that answers every subscribe message in order without naming it: counts them
// and says which symbol (in the map's order, the order the messages were sent in) each is about.
class AnswerOrder {
 public:
  explicit AnswerOrder(const StreamSymbolMap& subs);
  // The symbol of the next answer; empty once there are more answers than messages.
  std::string next();

 private:
  std::vector<std::string> symbols_;
  size_t answered_ = 0;
};

// One reader per venue. `subs` maps the venue's codes to canonical symbols as the session subscribed them.
std::vector<Refusal> okx_refusals(std::string_view text, const StreamSymbolMap& subs);
std::vector<Refusal> bitget_refusals(std::string_view text, const StreamSymbolMap& subs);
std::vector<Refusal> bybit_refusals(std::string_view text, const StreamSymbolMap& subs);
std::vector<Refusal> htx_refusals(std::string_view text, const StreamSymbolMap& subs);
std::vector<Refusal> kucoin_refusals(std::string_view text, const StreamSymbolMap& subs);
// Gate and MEXC name nothing: `order` is the session's own.
std::vector<Refusal> gate_refusals(std::string_view text, AnswerOrder& order);
std::vector<Refusal> mexc_refusals(std::string_view text, AnswerOrder& order);

}  // namespace tw::adapters
