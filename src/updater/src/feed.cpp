/*
 * Turns an update feed's JSON into an UpdateInfo for one platform, and checks a signature's
 * trusted comment against that offer. parse_feed reads the feed's version and returns no update
 * unless it is newer than the running one; otherwise it gathers the notes, the date and the
 * platform's url and signature. release_comment and parse_release_comment write and read the
 * tab-separated comment that binds a signature to a file name and a version. check_signed_release
 * uses that comment, with url_file_name from the fetch code, to require that the signed release is
 * the one the feed offers and is newer than the running version.
 */
#include "vantor/updater/feed.hpp"

#include "vantor/updater/fetch.hpp"
#include "vantor/semver/version.hpp"

namespace vantor::updater {
namespace {

// A missing key and a JSON null both read as an empty string; any other value that is not a string
// is an error.
ErrorOr<std::string> optional_text(const json::Value& feed, std::string_view key) {
  const json::Value* v = feed.find(key);
  if (!v || v->is_null()) return std::string();
  if (!v->is_string()) return fail("feed field `" + std::string(key) + "` is not a string");
  return v->as_string();
}

// Unlike optional_text, a missing key, a value that is not a string and an empty string all fail,
// and `where` in the message tells the feed apart from a platform entry.
ErrorOr<std::string> required_text(const json::Value& obj, std::string_view key, std::string_view where) {
  const json::Value* v = obj.find(key);
  if (!v || !v->is_string() || v->as_string().empty())
    return fail(std::string(where) + " has no `" + std::string(key) + "` text");
  return v->as_string();
}

}  // namespace

ErrorOr<std::optional<UpdateInfo>> parse_feed(std::string_view text, std::string_view current_version,
                                              std::string_view platform) {
  // The running version is parsed first, so a bad current_version fails even when the feed itself
  // is fine.
  auto current = semver::parse_tag(current_version);
  if (current.is_error()) return fail("running version: " + current.message());

  auto doc = json::parse(text);
  if (doc.is_error()) return fail("feed is not JSON: " + doc.message());
  if (!doc->is_object()) return fail("feed is not a JSON object");

  auto version_text = required_text(*doc, "version", "feed");
  if (version_text.is_error()) return version_text.error();
  auto version = semver::parse_tag(*version_text);
  if (version.is_error()) return fail("feed version " + version.message());
  // The version test runs before any other field is read, so a feed that is not newer yields an
  // empty optional (no update) even if its platforms are missing or malformed.
  if (semver::compare(*version, *current) <= 0) return std::optional<UpdateInfo>();

  UpdateInfo info;
  info.version = *version_text;
  auto notes = optional_text(*doc, "notes");
  if (notes.is_error()) return notes.error();
  info.notes = *notes;
  auto date = optional_text(*doc, "pub_date");
  if (date.is_error()) return date.error();
  info.date = *date;

  const json::Value* platforms = doc->find("platforms");
  if (!platforms || !platforms->is_object()) return fail("feed has no `platforms` object");
  // Only the entry keyed by this exact platform string is used; the feed's other platforms are
  // never checked.
  const json::Value* entry = platforms->find(platform);
  if (!entry) return fail("feed has no archive for " + std::string(platform));
  if (!entry->is_object()) return fail("feed entry for " + std::string(platform) + " is not an object");
  const std::string where = "feed entry for " + std::string(platform);
  auto url = required_text(*entry, "url", where);
  if (url.is_error()) return url.error();
  auto signature = required_text(*entry, "signature", where);
  if (signature.is_error()) return signature.error();
  info.url = *url;
  info.signature = *signature;
  return std::optional<UpdateInfo>(std::move(info));
}

}  // namespace vantor::updater

namespace vantor::updater {

std::string release_comment(int64_t timestamp, std::string_view file, std::string_view version) {
  return "timestamp:" + std::to_string(timestamp) + "\tfile:" + std::string(file) + "\tversion:" +
         std::string(version);
}

ErrorOr<SignedRelease> parse_release_comment(std::string_view comment) {
  std::optional<std::string> file, version;
  size_t start = 0;
  // The loop runs while start <= size so that the field after the last tab is read. For
  // "timestamp:5\tfile:a.tgz\tversion:1.0.0" the timestamp is skipped, file becomes a.tgz and
  // version becomes 1.0.0; an empty comment gives one empty field and ends in "names no version".
  while (start <= comment.size()) {
    size_t tab = comment.find('\t', start);
    if (tab == std::string_view::npos) tab = comment.size();
    std::string_view field = comment.substr(start, tab - start);
    start = tab + 1;
    size_t colon = field.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view key = field.substr(0, colon);
    std::optional<std::string>* slot = key == "file" ? &file : key == "version" ? &version : nullptr;
    if (!slot) continue;
    if (*slot) return fail("the signature names more than one " + std::string(key));
    *slot = std::string(field.substr(colon + 1));
  }
  if (!version || version->empty()) return fail("the signature names no version");
  if (!file || file->empty()) return fail("the signature names no file");
  return SignedRelease{std::move(*file), std::move(*version)};
}

ErrorOr<void> check_signed_release(std::string_view trusted_comment, const UpdateInfo& info,
                                   std::string_view current_version) {
  auto signed_release = parse_release_comment(trusted_comment);
  if (signed_release.is_error()) return signed_release.error();
  auto version = semver::parse_tag(signed_release->version);
  if (version.is_error()) return fail("the signed version " + version.message());
  auto offered = semver::parse_tag(info.version);
  if (offered.is_error()) return fail("feed version " + offered.message());
  // Versions that compare as equal are not enough on their own: the build parts must match too.
  if (semver::compare(*version, *offered) != 0 || version->build != offered->build)
    return fail("the signature is for version " + signed_release->version + ", the feed offers " + info.version);
  auto current = semver::parse_tag(current_version);
  if (current.is_error()) return fail("running version: " + current.message());
  if (semver::compare(*version, *current) <= 0)
    return fail("the signed version " + signed_release->version + " is not newer than the running " +
                std::string(current_version));
  // The file name is taken from the feed's url and must equal the signed name, so a signature made
  // for one file does not pass for an archive with another name.
  auto file = url_file_name(info.url);
  if (file.is_error()) return file.error();
  if (*file != signed_release->file)
    return fail("the signature is for the file `" + signed_release->file + "`, the feed offers `" + *file + "`");
  return {};
}

}  // namespace vantor::updater
