/*
 * Tests the minisign reader and verifier against signatures made by DevSigner and, when it is
 * installed, by the minisign tool. check parses a key and a signature, verifies the data and
 * passes on the first error, so each refusal can be told apart by the start of its message.
 */
#include "update/minisign.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "update/dev_signer.h"

using namespace tw::update;
using tw::update::testing::DevSigner;

namespace {

const std::string kFile = "#!/bin/sh\necho new version\n";

tw::Result<void> check(const std::string& key_text, const std::string& sig_text, std::string_view data) {
  auto key = minisign::parse_public_key(key_text);
  if (!key) return std::unexpected(key.error());
  auto sig = minisign::parse_signature(sig_text);
  if (!sig) return std::unexpected(sig.error());
  return minisign::verify(*key, *sig, data);
}

std::string b64(std::string_view s) {
  return minisign::base64_encode(std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
}

}  // namespace

TEST(Minisign, BothSignatureFormsVerifyInEveryKeyForm) {
  DevSigner signer;
  // Two signature forms, three key forms and two signature encodings make twelve checks.
  for (bool prehashed : {true, false}) {
    const std::string sig = signer.sign(kFile, prehashed);
    for (const std::string& key : {signer.public_key_line(), signer.public_key_file(), b64(signer.public_key_file())}) {
      SCOPED_TRACE(std::string(prehashed ? "ED " : "Ed ") + key);
      EXPECT_TRUE(check(key, sig, kFile));
      EXPECT_TRUE(check(key, b64(sig), kFile));  // the signature's base64 form, as manifests often carry it
    }
  }
}

TEST(Minisign, RefusesWhatDoesNotCheckOut) {
  DevSigner signer, stranger;
  const std::string good = signer.sign(kFile);
  std::string forged_comment = good;
  // Changes one character of the trusted comment, which must contain "timestamp:0", so the main
  // signature still matches and only the global one fails.
  forged_comment.replace(forged_comment.find("timestamp:0"), 11, "timestamp:1");
  // A key with the signer's id but other key bytes.
  auto raw = *minisign::base64_decode(signer.public_key_line());
  // Byte 20 lies inside the 32 key bytes at offsets 10 to 41, so the key id at offsets 2 to 9
  // still matches and the failure comes from the signature check.
  raw[20] ^= 1;
  const std::string same_id_other_key =
      minisign::base64_encode(std::span(reinterpret_cast<const uint8_t*>(raw.data()), raw.size()));

  // Each case expects the error prefix of the first check it should fail. The cut-short signature
  // keeps fewer than four lines, and "RWQ=" has 4 characters, so it decodes to at most 3 bytes,
  // far short of the 42 a key needs.
  struct Case {
    const char* what;
    std::string key, sig, data, error;
  } cases[] = {
      {"tampered file", signer.public_key_line(), good, kFile + " ", "the signature does not match the file"},
      {"tampered legacy file", signer.public_key_line(), signer.sign(kFile, false), "x" + kFile,
       "the signature does not match the file"},
      {"another key", stranger.public_key_line(), good, kFile, "the signature was made with another key"},
      {"same id, other key", same_id_other_key, good, kFile, "the signature does not match the file"},
      {"changed trusted comment", signer.public_key_line(), forged_comment, kFile,
       "the signature's trusted comment does not match"},
      {"not a signature", signer.public_key_line(), "hello", kFile, "not a minisign signature"},
      {"cut short", signer.public_key_line(), good.substr(0, good.find("\ntrusted comment")), kFile,
       "the signature is incomplete"},
      {"not a key", "RWQ=", good, kFile, "not a minisign public key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = check(c.key, c.sig, c.data);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with(c.error)) << r.error().message;
  }
}

TEST(Minisign, Base64IsStrict) {
  EXPECT_EQ(*minisign::base64_decode("aGk="), "hi");
  EXPECT_EQ(*minisign::base64_decode("aGVsbG8h"), "hello!");
  // In order, these have a length that is not a multiple of 4, '=' in second place, a space,
  // padding before the last group, and a character outside the alphabet.
  for (const char* bad : {"aGk", "a=Gk", "aG k", "aGk=aGk=", "aGk*"}) EXPECT_FALSE(minisign::base64_decode(bad)) << bad;
}

// The minisign tool itself signs; we verify. Catches any drift from the real file formats.
TEST(Minisign, VerifiesWhatTheMinisignToolSigns) {
  // std::system returns non-zero when the tool cannot run, so the test is skipped rather than
  // failed.
  if (std::system("minisign -v >/dev/null 2>&1") != 0) GTEST_SKIP() << "minisign is not installed";
  const auto dir = std::filesystem::temp_directory_path() / ("tw-minisign-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "f") << kFile;
  const std::string d = dir.string();
  // Generates a key pair without a password, signs f with the trusted comment checked below, and
  // writes a legacy signature made with -l to f.legacy.
  ASSERT_EQ(std::system(("cd '" + d + "' && minisign -G -W -p k.pub -s k.sec >/dev/null 2>&1 && "
                         "minisign -S -s k.sec -m f -t 'build 0.3.0' >/dev/null 2>&1 && "
                         "minisign -S -l -s k.sec -m f -x f.legacy >/dev/null 2>&1")
                            .c_str()),
            0);
  auto read = [&](const char* name) {
    std::ifstream in(dir / name);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  const std::string pub = read("k.pub");
  // The settings form of the key is one line. Its length is not fixed: the tool writes the key id
  // in the comment line without leading zeros.
  EXPECT_EQ(b64(pub).find_first_of("\r\n "), std::string::npos);
  // Checks the key in its settings form with the default prehashed signature, then the .pub text
  // with the legacy one.
  EXPECT_TRUE(check(b64(pub), read("f.minisig"), kFile));
  EXPECT_TRUE(check(pub, read("f.legacy"), kFile));
  EXPECT_EQ(minisign::parse_signature(read("f.minisig"))->trusted_comment, "build 0.3.0");
  // The same data with one extra byte must fail.
  EXPECT_FALSE(check(pub, read("f.minisig"), kFile + "!"));
  std::filesystem::remove_all(dir);
}
