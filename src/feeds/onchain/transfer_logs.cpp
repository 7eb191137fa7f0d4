/*
 * Fills a TransferLogs in one of two ways: from an already parsed entry (add), or straight from an
 * eth_getLogs body through a SAX reader that keeps only the seven texts, the topic count and the
 * removed flag of each log. Both paths must give the same result for the same answer. The reader
 * clears a field when its key appears, so a repeated key keeps its last value, and it counts
 * entries that are no objects just as add does. read_transfer_logs reads into a fresh object and
 * appends it to the caller's only when the body parsed and was a plain success.
 */
#include "feeds/onchain/transfer_logs.h"

#include <limits>
#include <optional>

namespace tw::feeds::onchain {

namespace {

using nlohmann::json;

// Maps a log member's key to the field it fills; topics and removed are handled apart in key().
std::optional<TransferLogs::Field> log_field(std::string_view key) {
  if (key == "address") return TransferLogs::kAddress;
  if (key == "transactionHash") return TransferLogs::kTx;
  if (key == "data") return TransferLogs::kData;
  if (key == "logIndex") return TransferLogs::kLogIndex;
  if (key == "blockTimestamp") return TransferLogs::kBlockTime;
  return std::nullopt;
}

// A value's depth is the number of containers around it: 0 the answer, 1 its members, 2 the
// result's entries, 3 a log's members, 4 its topics.
class LogsReader final : public nlohmann::json_sax<json> {
 public:
  explicit LogsReader(TransferLogs& out) : out_(out) {}

  // A plain success is an object with no "error" member and exactly one "result" member, which is
  // an array; an answer with no "result" leaves results_ at 0 and fails.
  bool clean() const { return plain_ && results_ == 1; }

  bool null() override { return value(Kind::other); }
  bool boolean(bool v) override {
    if (depth_ == 3 && in_log_ && member_ == Member::removed) out_.back().removed = v;
    return value(Kind::other);
  }
  bool number_integer(number_integer_t) override { return value(Kind::other); }
  bool number_unsigned(number_unsigned_t) override { return value(Kind::other); }
  bool number_float(number_float_t, const string_t&) override { return value(Kind::other); }
  bool binary(binary_t&) override { return value(Kind::other); }
  bool string(string_t& v) override {
    if (depth_ == 3 && in_log_ && field_) out_.set(*field_, v);
    if (depth_ == 4 && in_topics_) {
      // The count still holds this topic's index here, because value() runs after and raises it:
      // index 1, the second topic, is from, and index 2 is to.
      const uint32_t index = out_.back().topics;
      if (index == 1) out_.set(TransferLogs::kFrom, v);
      if (index == 2) out_.set(TransferLogs::kTo, v);
    }
    return value(Kind::other);
  }
  bool start_object(std::size_t) override {
    value(Kind::object);
    ++depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    value(Kind::array);
    ++depth_;
    return true;
  }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    if (depth_ == 1) {
      if (k == "error") plain_ = false;
      at_result_ = k == "result";
      if (at_result_ && ++results_ > 1) plain_ = false;
    }
    // The in_log_ test keeps depth-3 keys inside other members, such as an object nested in
    // "error", from touching the last log.
    if (depth_ == 3 && in_log_) {
      field_ = log_field(k);
      member_ = k == "topics" ? Member::topics : k == "removed" ? Member::removed : Member::other;
      // A member named twice counts with its last value, as in a document.
      if (field_) out_.clear(*field_);
      // removed resets to false, so a later value that is no boolean leaves it false, as a
      // document's last value would.
      if (member_ == Member::removed) out_.back().removed = false;
      if (member_ == Member::topics) {
        // A second "topics" member recounts from 0 and refills from and to.
        out_.back().topics = 0;
        out_.clear(TransferLogs::kFrom);
        out_.clear(TransferLogs::kTo);
      }
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  enum class Kind { object, array, other };
  enum class Member { other, topics, removed };

  // Called for every value before a container it opens is entered.
  bool value(Kind kind) {
    switch (depth_) {
      case 0:
        if (kind != Kind::object) plain_ = false;
        break;
      case 1:
        if (at_result_) {
          if (kind == Kind::array) in_result_ = true;
          else plain_ = false;
        }
        break;
      case 2:
        if (!in_result_) break;
        if (kind == Kind::object) {
          out_.begin_log();
          in_log_ = true;
        } else {
          // A result entry that is no object, including a nested array, is only counted; its
          // contents sit at depth 3 or deeper with in_log_ false and are ignored.
          out_.count_other();
        }
        break;
      case 3:
        if (in_log_ && member_ == Member::topics && kind == Kind::array) in_topics_ = true;
        break;
      case 4:
        if (in_topics_) ++out_.back().topics;  // after string() has read its index
        break;
      default: break;
    }
    return true;
  }
  bool close() {
    --depth_;
    // Closing a container ends what was open at the depth it returns to: the topics array, a log,
    // or the result array.
    if (depth_ == 3) in_topics_ = false;
    if (depth_ == 2) in_log_ = false;
    if (depth_ == 1) in_result_ = false;
    return true;
  }

  TransferLogs& out_;
  int depth_ = 0;
  bool plain_ = true;
  int results_ = 0;
  bool at_result_ = false;
  bool in_result_ = false;
  bool in_log_ = false;
  bool in_topics_ = false;
  Member member_ = Member::other;
  std::optional<TransferLogs::Field> field_;
};

}  // namespace

void TransferLogs::begin_log() { logs_.emplace_back(); }

void TransferLogs::set(Field f, std::string_view value) {
  if (value.size() > std::numeric_limits<uint32_t>::max() || text_.size() > std::numeric_limits<uint32_t>::max() - value.size())
    return;  // past 4 GB of texts a poll reads the rest as ""
  logs_.back().texts[f] = {static_cast<uint32_t>(text_.size()), static_cast<uint32_t>(value.size())};
  text_.append(value);
}

void TransferLogs::add(const json& entry) {
  if (!entry.is_object()) {
    ++others_;
    return;
  }
  begin_log();
  auto text = [&](std::string_view key) -> std::string_view {
    auto it = entry.find(key);
    return it != entry.end() && it->is_string() ? std::string_view(it->get_ref<const std::string&>()) : std::string_view();
  };
  set(kAddress, text("address"));
  set(kTx, text("transactionHash"));
  set(kData, text("data"));
  set(kLogIndex, text("logIndex"));
  set(kBlockTime, text("blockTimestamp"));
  if (auto removed = entry.find("removed"); removed != entry.end() && removed->is_boolean()) back().removed = removed->get<bool>();
  if (auto topics = entry.find("topics"); topics != entry.end() && topics->is_array()) {
    // The count includes topics that are no text, as the reader's count does.
    back().topics = static_cast<uint32_t>(topics->size());
    if (topics->size() > 1 && (*topics)[1].is_string()) set(kFrom, (*topics)[1].get_ref<const std::string&>());
    if (topics->size() > 2 && (*topics)[2].is_string()) set(kTo, (*topics)[2].get_ref<const std::string&>());
  }
}

void TransferLogs::append(TransferLogs&& more) {
  // An empty receiver takes the other object whole, so its spans need no shift.
  if (logs_.empty() && others_ == 0) {
    *this = std::move(more);
    return;
  }
  const size_t shift = text_.size();
  // A batch whose texts would carry the buffer past a uint32_t offset is not added at all, and its
  // entries are not counted.
  if (shift + more.text_.size() > std::numeric_limits<uint32_t>::max()) return;
  text_.append(more.text_);
  logs_.reserve(logs_.size() + more.logs_.size());
  for (Log log : more.logs_) {
    // Each copied log's spans move by the receiver's old buffer length, e.g. offset 5 after a
    // 100-byte buffer becomes 105.
    for (Log::Span& s : log.texts) s.at += static_cast<uint32_t>(shift);
    logs_.push_back(log);
  }
  others_ += more.others_;
}

bool read_transfer_logs(std::string_view body, TransferLogs& out) {
  // Reading into a fresh object leaves out untouched when the body proves not to be a plain
  // success.
  TransferLogs read;
  LogsReader reader(read);
  // strict makes any text after the answer fail the parse.
  const bool parsed = json::sax_parse(body.begin(), body.end(), &reader, nlohmann::detail::input_format_t::json,
                                      /*strict=*/true, /*ignore_comments=*/false);
  if (!parsed || !reader.clean()) return false;
  out.append(std::move(read));
  return true;
}

}  // namespace tw::feeds::onchain
