/*
 * Checks three things. First, that read_transfer_logs gives exactly what TransferLogs::add gives,
 * entry by entry, from the parsed document. Second, that it refuses anything but a plain success
 * and leaves its target untouched. Third, that append keeps each log's texts pointing at the right
 * bytes.
 */
#include "feeds/onchain/transfer_logs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tw::feeds::onchain {
namespace {

using nlohmann::json;

// Every text of every log, and the counts, in one comparable list.
std::vector<std::string> dump(const TransferLogs& logs) {
  // The first line is the entry count, so entries that are no objects are compared too.
  std::vector<std::string> out{std::to_string(logs.entries())};
  for (const TransferLogs::Log& log : logs.logs()) {
    out.push_back(std::to_string(log.topics) + (log.removed ? " removed" : ""));
    for (int f = 0; f < TransferLogs::kFields; ++f) out.emplace_back(logs.text(log, static_cast<TransferLogs::Field>(f)));
  }
  return out;
}

// The answer read as a document, entry by entry.
TransferLogs from_document(const std::string& body) {
  TransferLogs out;
  const json doc = json::parse(body);
  // json::parse throws on bad text, so only bodies that parse are given to this helper.
  for (const json& entry : doc["result"]) out.add(entry);
  return out;
}

TEST(TransferLogs, AnAnswerReadsAsItsDocumentWould) {
  const std::vector<std::string> bodies = {
      R"({"jsonrpc":"2.0","id":1,"result":[]})",
      R"({"id":1,"result":[{"address":"0xAbC","blockTimestamp":"0x65","data":"0x10","logIndex":"0x1","removed":false,
          "topics":["0xddf2","0x0000000000000000000000000000000000000000000000000000000000000001","0x02"],
          "transactionHash":"0xaa"}],"jsonrpc":"2.0"})",
      // removed, two topics, a topic that is no text, members that are no texts, nested values
      R"({"result":[{"removed":true,"topics":["a","b","c"]},{"topics":["a","b"],"data":"0x1"},
          {"topics":["a",5,{"x":"y"},"d"],"address":["0x1"],"data":{"v":"0x2"},"logIndex":3,"meta":{"address":"0xno"}}]})",
      // entries that are no objects, a member named twice (the last counts)
      R"({"result":[1,"x",null,[{"address":"0xinner"}],{"data":"0x1","data":"0x2","topics":["a"],"topics":["a","b","c"],
          "removed":true,"removed":"yes"}]})",
      // an escaped text
      R"({"result":[{"transactionHash":"0x\u0061b","topics":["a","b","c"]}]})",
  };
  for (const std::string& body : bodies) {
    TransferLogs read;
    ASSERT_TRUE(read_transfer_logs(body, read)) << body;
    EXPECT_EQ(dump(read), dump(from_document(body))) << body;
  }
  TransferLogs read;
  ASSERT_TRUE(read_transfer_logs(bodies[1], read));
  // The from topic keeps its full 66-character text and the address its case: the reader neither
  // shortens nor lowers them.
  EXPECT_EQ(read.text(read.logs()[0], TransferLogs::kFrom), "0x0000000000000000000000000000000000000000000000000000000000000001");
  EXPECT_EQ(read.text(read.logs()[0], TransferLogs::kAddress), "0xAbC");
}

TEST(TransferLogs, AnythingButAPlainSuccessIsLeftToTheDocument) {
  for (const char* body : {R"({"error":{"message":"boom"},"result":[]})", R"({"result":{"logs":[]}})", R"({"result":null})",
                           R"({"id":1})", R"({"result":[],"result":[]})", R"([{"result":[]}])", "not json",
                           R"({"result":[{"address":"0x1"})"}) {
    TransferLogs read;
    // One entry put in beforehand shows whether a refused body left out as it was.
    read.add(json::object());
    EXPECT_FALSE(read_transfer_logs(body, read)) << body;
    EXPECT_EQ(read.entries(), 1u) << body;  // left as it was
  }
}

TEST(TransferLogs, AppendingKeepsEachLogsTexts) {
  TransferLogs a;
  TransferLogs b;
  // The 2 is an entry that is no object: a holds one log and two entries.
  ASSERT_TRUE(read_transfer_logs(R"({"result":[{"address":"0xa","transactionHash":"0x1"},2]})", a));
  ASSERT_TRUE(read_transfer_logs(R"({"result":[{"address":"0xb","transactionHash":"0x2"}]})", b));
  // a is not empty, so b's spans are shifted by a's buffer length; reading a's second log checks
  // that shift.
  a.append(std::move(b));
  ASSERT_EQ(a.logs().size(), 2u);
  EXPECT_EQ(a.entries(), 3u);
  EXPECT_EQ(a.text(a.logs()[1], TransferLogs::kAddress), "0xb");
  EXPECT_EQ(a.text(a.logs()[1], TransferLogs::kTx), "0x2");
  // a's own first log keeps its spans after the append.
  EXPECT_EQ(a.text(a.logs()[0], TransferLogs::kTx), "0x1");
}

}  // namespace
}  // namespace tw::feeds::onchain
