/*
 * Reads minisign public keys and signatures, given as file text, the base64 of that text or a bare
 * key line, and verifies data with Ed25519 through OpenSSL. The parsers normalise input through
 * file_text and lines_of, decode the base64 lines and slice fixed-size fields out of the raw
 * bytes. verify checks the key id, then the main signature over the data or its BLAKE2b-512
 * digest, then the global signature over the main signature and the trusted comment.
 */
#include "update/minisign.h"

#include <openssl/evp.h>

#include <memory>
#include <vector>

namespace tw::update::minisign {

namespace {

// file_text recognises minisign file text by this prefix at its start.
constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  // A trailing newline ends the loop without adding an empty last line, while a blank line inside
  // the text is kept as an empty entry, so indices match the file's lines.
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

// The file text itself, or the file text inside its base64 form; empty when it is neither.
std::string file_text(std::string_view text) {
  text = trim(text);
  if (text.starts_with(kUntrusted)) return std::string(text);
  // A bare key line also reaches this point; it decodes to raw key bytes rather than file text, so
  // the result is empty and parse_public_key uses the line itself.
  auto decoded = base64_decode(text);
  if (decoded && std::string_view(*decoded).starts_with(kUntrusted)) return *decoded;
  return {};
}

// Maps one character of the standard base64 alphabet to its 6-bit value, and returns -1 for
// anything else, including '=' and whitespace.
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// These deleters let the OpenSSL objects be freed on every return path of ed25519_verify.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

bool ed25519_verify(const std::array<uint8_t, 32>& key, const std::array<uint8_t, 64>& sig,
                    std::span<const uint8_t> message) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return false;
  // Ed25519 runs in one-shot mode, so the init call takes no digest and the whole message goes to
  // a single EVP_DigestVerify.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), message.data(), message.size()) == 1;
}

bool blake2b512(std::span<const uint8_t> data, std::array<uint8_t, 64>& out) {
  unsigned int len = 0;
  // Fails unless OpenSSL reports exactly 64 output bytes.
  return EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_blake2b512(), nullptr) == 1 && len == 64;
}

template <size_t N>
void copy_into(std::array<uint8_t, N>& out, std::string_view from) {
  for (size_t i = 0; i < N; ++i) out[i] = static_cast<uint8_t>(from[i]);
}

}  // namespace

tw::Result<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return tw::fail("not base64: length is not a multiple of 4");
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int j = 0; j < 4; ++j) {
      const char c = text[i + j];
      // Padding is accepted only in the last group and only in its third and fourth places, and
      // any non-padding character after a '=' fails. Example: "aGk=" gives sextets 26, 6 and 36
      // with one pad, n is 0x686900, and the two bytes 0x68 and 0x69 are written.
      if (c == '=' && i + 4 == text.size() && j >= 2) {
        v[j] = 0;
        ++pad;
        continue;
      }
      if (pad > 0 || (v[j] = sextet(c)) < 0) return tw::fail("not base64: unexpected character");
    }
    const uint32_t n = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
    out.push_back(static_cast<char>(n >> 16));
    if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xff));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xff));
  }
  return out;
}

std::string base64_encode(std::span<const uint8_t> bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t n = uint32_t(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= uint32_t(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= uint32_t(bytes[i + 2]);
    out.push_back(alphabet[(n >> 18) & 63]);
    out.push_back(alphabet[(n >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? alphabet[(n >> 6) & 63] : '=');
    out.push_back(i + 2 < bytes.size() ? alphabet[n & 63] : '=');
  }
  return out;
}

std::string key_id_text(const std::array<uint8_t, 8>& key_id) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // Counts down so the last byte is printed first, with two hex digits per byte.
  for (size_t i = key_id.size(); i-- > 0;) {
    out.push_back(hex[key_id[i] >> 4]);
    out.push_back(hex[key_id[i] & 15]);
  }
  return out;
}

tw::Result<PublicKey> parse_public_key(std::string_view text) {
  std::string_view line = trim(text);
  const std::string file = file_text(line);
  // For file text the key is on the second line, after the untrusted comment; otherwise the
  // trimmed input itself is taken as the key line.
  if (!file.empty()) {
    auto lines = lines_of(file);
    if (lines.size() < 2) return tw::fail("the public key file has no key line");
    line = trim(lines[1]);
  }
  auto raw = base64_decode(line);
  // The 42 raw bytes are the 2 algorithm bytes "Ed", an 8-byte key id and a 32-byte Ed25519 key,
  // sliced at offsets 2 and 10 below.
  if (!raw || raw->size() != 42 || !raw->starts_with("Ed")) return tw::fail("not a minisign public key");
  PublicKey key;
  copy_into(key.key_id, std::string_view(*raw).substr(2, 8));
  copy_into(key.key, std::string_view(*raw).substr(10, 32));
  return key;
}

tw::Result<Signature> parse_signature(std::string_view text) {
  const std::string file = file_text(text);
  if (file.empty()) return tw::fail("not a minisign signature");
  auto lines = lines_of(file);
  // The lines are the untrusted comment, the signature, the trusted comment and the global
  // signature; anything after the fourth line is ignored.
  if (lines.size() < 4) return tw::fail("the signature is incomplete");
  auto sig = base64_decode(trim(lines[1]));
  // The 74 bytes are 2 algorithm bytes, the 8-byte key id and the 64-byte signature.
  if (!sig || sig->size() != 74) return tw::fail("the signature line is malformed");
  Signature out;
  const std::string_view alg = std::string_view(*sig).substr(0, 2);
  if (alg == "ED") out.prehashed = true;
  else if (alg != "Ed") return tw::fail("unsupported signature algorithm");
  copy_into(out.key_id, std::string_view(*sig).substr(2, 8));
  copy_into(out.signature, std::string_view(*sig).substr(10, 64));
  if (!lines[2].starts_with(kTrusted)) return tw::fail("the signature has no trusted comment");
  // The comment is kept untrimmed because its exact bytes are what the global signature covers.
  out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = base64_decode(trim(lines[3]));
  if (!global || global->size() != 64) return tw::fail("the trusted comment's signature is malformed");
  copy_into(out.global_signature, *global);
  return out;
}

tw::Result<void> verify(const PublicKey& key, const Signature& signature, std::span<const uint8_t> data) {
  // The key id is compared first, so a signature made with another key gets its own error naming
  // both ids.
  if (signature.key_id != key.key_id)
    return tw::fail("the signature was made with another key (key " + key_id_text(signature.key_id) +
                    ", expected " + key_id_text(key.key_id) + ")");
  std::array<uint8_t, 64> digest{};
  std::span<const uint8_t> message = data;
  if (signature.prehashed) {
    if (!blake2b512(data, digest)) return tw::fail("could not hash the file");
    message = digest;
  }
  if (!ed25519_verify(key.key, signature.signature, message)) return tw::fail("the signature does not match the file");
  // The global signature's message is the 64 signature bytes followed by the trusted comment's
  // bytes.
  std::vector<uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (!ed25519_verify(key.key, signature.global_signature, global))
    return tw::fail("the signature's trusted comment does not match");
  return {};
}

tw::Result<void> verify(const PublicKey& key, const Signature& signature, std::string_view data) {
  // Views the characters as bytes, without copying them.
  return verify(key, signature, std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
}

}  // namespace tw::update::minisign
