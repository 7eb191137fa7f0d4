#include "update/manifest.h"

#include "base/json.h"
#include "json/json.h"
#include "update/version.h"

namespace tw::update {

namespace {

using json = nlohmann::json;

tw::Result<std::string> text_field(const json& object, const char* key, std::string_view what) {
  auto it = object.find(key);
  // A key set to null gets the same error as a missing key, so optional-looking nulls cannot stand
  // in for required fields.
  if (it == object.end() || it->is_null()) return tw::fail("the manifest has no " + std::string(what));
  if (!it->is_string() || it->get_ref<const std::string&>().empty())
    return tw::fail("the manifest's " + std::string(what) + " is not a text");
  return it->get<std::string>();
}

}  // namespace

std::string_view this_platform() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-unknown";
#endif
}

tw::Result<Manifest> parse_manifest(std::string_view text, std::string_view platform) {
  // Duplicate keys are refused at parse time, so a field cannot carry two values.
  auto parsed = base::parse_json(text, base::Duplicates::refuse);
  if (!parsed) return tw::fail("the manifest is not JSON: " + parsed.error().message);
  const json& root = *parsed;
  if (!root.is_object()) return tw::fail("the manifest is not a JSON object");

  Manifest m;
  auto version = text_field(root, "version", "version");
  if (!version) return std::unexpected(version.error());
  if (!parse_version(*version)) return tw::fail("the manifest's version `" + *version + "` is not a version");
  m.version = std::move(*version);

  // Notes may be missing or null, but when present they must be a string; an empty string is kept.
  if (auto notes = root.find("notes"); notes != root.end() && !notes->is_null()) {
    if (!notes->is_string()) return tw::fail("the manifest's notes are not a text");
    m.notes = notes->get<std::string>();
  }

  const json* download = &root;
  // Example: if "platforms" holds only linux-aarch64 and the platform is linux-x86_64, the
  // top-level fields become the download when the top level has a "url"; otherwise the manifest is
  // refused here. When "platforms" is absent or null, the top level is always used.
  if (auto platforms = root.find("platforms"); platforms != root.end() && !platforms->is_null()) {
    if (!platforms->is_object()) return tw::fail("the manifest's platforms are not an object");
    auto entry = platforms->find(std::string(platform));
    if (entry != platforms->end()) {
      if (!entry->is_object()) return tw::fail("the manifest's download for " + std::string(platform) + " is not an object");
      download = &*entry;
    } else if (!root.contains("url")) {
      return tw::fail("the manifest has no download for " + std::string(platform));
    }
  }
  // Both url and signature are read from the same object, so a platform entry cannot mix with the
  // top-level fields.
  auto url = text_field(*download, "url", "download address");
  if (!url) return std::unexpected(url.error());
  if (!url->starts_with("https://") && !url->starts_with("http://"))
    return tw::fail("the manifest's download address is not an http or https address");
  m.url = std::move(*url);
  auto signature = text_field(*download, "signature", "signature");
  if (!signature) return std::unexpected(signature.error());
  m.signature = std::move(*signature);
  return m;
}

}  // namespace tw::update
