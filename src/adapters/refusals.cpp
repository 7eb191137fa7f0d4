/*
 * Turns a venue's subscribe answers into lists of refusals. Each reader first calls answer_of,
 * which parses only when the frame text contains a marker token. It then checks the frame's event
 * or status field, takes the venue's message, and resolves symbols in one of three ways: an id in
 * the frame looked up among the map's keys, a whole-word search of the message for venue codes, or
 * the AnswerOrder counter. When nothing is named, OKX, Bitget and Bybit refuse every subscribed
 * symbol, while HTX and KuCoin refuse only what they can name.
 */
#include "adapters/refusals.h"

#include "adapters/helpers.h"
#include "json/json.h"

#include <cctype>

namespace tw::adapters {

namespace {

using nlohmann::json;

// These characters can continue a venue code, so a match bordered by one of them is part of a
// longer code, e.g. BTC-USDT inside BTC-USDT-SWAP.
bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; }

// The frame as JSON when `text` holds `token` at all (trade frames never do), else null.
json answer_of(std::string_view text, std::string_view token) {
  if (text.find(token) == std::string_view::npos) return json();
  // With exceptions off, malformed text gives a discarded value instead of throwing; is_object
  // rejects it, so a bad frame yields null.
  json frame = json::parse(text, nullptr, false);
  return frame.is_object() ? frame : json();
}

std::string text_of(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return {};
  // Objects and numbers are dumped compactly without ASCII escaping, and invalid UTF-8 is replaced
  // instead of throwing.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string note(std::string_view venue, const std::string& text) {
  // An empty venue text still yields a readable note, e.g. note("okx", "") gives "okx:
  // subscription refused".
  return std::string(venue) + ": " + (text.empty() ? std::string("subscription refused") : text);
}

std::vector<Refusal> refuse(const std::vector<std::string>& symbols, const std::string& why) {
  std::vector<Refusal> out;
  for (const std::string& s : symbols) out.push_back(Refusal{s, why});
  return out;
}

std::vector<std::string> all_of(const StreamSymbolMap& subs) {
  std::vector<std::string> out;
  // Symbols come out in the map's iteration order, which AnswerOrder and the KuCoin id lookup both
  // take as the send order.
  for (const auto& [_, entry] : subs) out.push_back(entry.canonical);
  return out;
}

// The symbols a batched refusal is about: those its text names, else every one of the session.
std::vector<std::string> named_or_all(const StreamSymbolMap& subs, std::string_view text) {
  std::vector<std::string> named = symbols_named_in(subs, text);
  return named.empty() ? all_of(subs) : named;
}

}  // namespace

std::vector<std::string> symbols_named_in(const StreamSymbolMap& subs, std::string_view text) {
  std::vector<std::string> out;
  for (const auto& [code, entry] : subs) {
    // An empty code would match at every position, so it is skipped.
    if (code.empty()) continue;
    // Searching again from at + 1 lets a later occurrence count after an embedded one, e.g. in
    // "BTC-USDT-SWAP BTC-USDT" only the second BTC-USDT stands whole. The break adds each symbol
    // at most once.
    for (size_t at = text.find(code); at != std::string_view::npos; at = text.find(code, at + 1)) {
      const size_t end = at + code.size();
      const bool starts = at == 0 || !word_char(text[at - 1]);
      const bool ends = end == text.size() || !word_char(text[end]);
      if (starts && ends) {
        out.push_back(entry.canonical);
        break;
      }
    }
  }
  return out;
}

AnswerOrder::AnswerOrder(const StreamSymbolMap& subs) : symbols_(all_of(subs)) {}

// answered_ stops advancing at the end, so every extra answer keeps returning empty.
std::string AnswerOrder::next() { return answered_ < symbols_.size() ? symbols_[answered_++] : std::string(); }

std::vector<Refusal> okx_refusals(std::string_view text, const StreamSymbolMap& subs) {
  // {"event":"error","code":"60018","msg":"... instId:XYZ-USDT-SWAP doesn't exist"}
  const json frame = answer_of(text, "error");
  // The token check only shows that "error" occurs somewhere, perhaps inside a message; the event
  // field decides.
  if (!text_is(field(frame, "event"), "error")) return {};
  const std::string msg = text_of(field(frame, "msg"));
  // When the message names no subscribed instrument, every symbol of the session is refused.
  return refuse(named_or_all(subs, msg), note("okx", msg));
}

std::vector<Refusal> bitget_refusals(std::string_view text, const StreamSymbolMap& subs) {
  // {"event":"error","arg":{"instType":..,"channel":"trade","instId":"XYZ"},"code":30001,"msg":".."}
  const json frame = answer_of(text, "error");
  if (!text_is(field(frame, "event"), "error")) return {};
  const std::string msg = text_of(field(frame, "msg"));
  const json& inst = field(field(frame, "arg"), "instId");
  // The arg's instId is the venue code itself, so a direct key lookup comes first. When it is
  // missing or unknown, the message text decides.
  if (inst.is_string()) {
    if (auto it = subs.find(inst.get_ref<const std::string&>()); it != subs.end()) {
      return {Refusal{it->second.canonical, note("bitget", msg)}};
    }
  }
  return refuse(named_or_all(subs, msg), note("bitget", msg));
}

std::vector<Refusal> bybit_refusals(std::string_view text, const StreamSymbolMap& subs) {
  // {"success":false,"ret_msg":"error:Invalid symbol :[publicTrade.XYZ]","op":"subscribe",...}
  const json frame = answer_of(text, "success");
  // Only an explicit false counts. A missing success field, or an answer whose op is not
  // subscribe, is no refusal.
  if (!text_is(field(frame, "op"), "subscribe") || field(frame, "success") != json(false)) return {};
  const std::string msg = text_of(field(frame, "ret_msg"));
  return refuse(named_or_all(subs, msg), note("bybit", msg));
}

std::vector<Refusal> htx_refusals(std::string_view text, const StreamSymbolMap& subs) {
  // {"id":"<our code>","status":"error","err-code":"bad-request","err-msg":"invalid topic ...","ts":..}
  const json frame = answer_of(text, "error");
  if (!text_is(field(frame, "status"), "error")) return {};
  const std::string msg = text_of(field(frame, "err-msg"));
  const json& id = field(frame, "id");
  if (id.is_string()) {
    // Our subscribe id is the venue code, so it finds the map entry directly.
    if (auto it = subs.find(id.get_ref<const std::string&>()); it != subs.end()) {
      return {Refusal{it->second.canonical, note("htx", msg)}};
    }
  }
  // There is no fallback to all symbols here: an HTX error that names none refuses nothing.
  return refuse(symbols_named_in(subs, msg), note("htx", msg));
}

std::vector<Refusal> kucoin_refusals(std::string_view text, const StreamSymbolMap& subs) {
  // {"id":"3","type":"error","code":404,"data":"topic /contractMarket/execution:XYZ is not found"}; our
  // subscribe ids count from 1 in the map's order.
  const json frame = answer_of(text, "error");
  if (!text_is(field(frame, "type"), "error")) return {};
  const std::string msg = text_of(field(frame, "data"));
  std::vector<std::string> named = symbols_named_in(subs, msg);
  if (named.empty()) {
    // Ids count from 1 in map order, so id 3 with three subscriptions picks the third symbol. An
    // id of 0, a negative id, or one past the map adds nothing.
    const int64_t id = iv(field(frame, "id"));
    const std::vector<std::string> all = all_of(subs);
    if (id >= 1 && static_cast<size_t>(id) <= all.size()) named.push_back(all[static_cast<size_t>(id - 1)]);
  }
  return refuse(named, note("kucoin", msg));
}

std::vector<Refusal> gate_refusals(std::string_view text, AnswerOrder& order) {
  // {"channel":"futures.trades","event":"subscribe","error":{"code":2,"message":".."},"result":{"status":"fail"}}
  const json frame = answer_of(text, "subscribe");
  if (!text_is(field(frame, "event"), "subscribe")) return {};
  // A symbol is taken for every subscribe answer, success or failure, which keeps the counter
  // aligned with the sent messages.
  const std::string symbol = order.next();
  const json& error = field(frame, "error");
  const bool failed = !error.is_null() || text_is(field(field(frame, "result"), "status"), "fail");
  // An answer past the subscribed count has no symbol and is dropped.
  if (!failed || symbol.empty()) return {};
  std::string msg = text_of(field(error, "message"));
  // When the error has no message field, the whole error value becomes the note text.
  if (msg.empty()) msg = text_of(error);
  return {Refusal{symbol, note("gate", msg)}};
}

std::vector<Refusal> mexc_refusals(std::string_view text, AnswerOrder& order) {
  // {"channel":"rs.sub.deal","data":"success"} or {"channel":"rs.error","data":"Contract doesn't exist!"}
  const json frame = answer_of(text, "rs.");
  const bool ack = text_is(field(frame, "channel"), "rs.sub.deal");
  const bool error = text_is(field(frame, "channel"), "rs.error");
  // Frames on any other channel return before next(), so they are not counted.
  if (!ack && !error) return {};
  const std::string symbol = order.next();
  // An ack whose data is anything but "success" is itself a refusal, with the data text as its
  // note.
  if (ack && !text_is(field(frame, "data"), "success") && !symbol.empty()) {
    return {Refusal{symbol, note("mexc", text_of(field(frame, "data")))}};
  }
  if (!error || symbol.empty()) return {};
  return {Refusal{symbol, note("mexc", text_of(field(frame, "data")))}};
}

}  // namespace tw::adapters
