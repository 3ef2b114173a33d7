/*
 * Finds, confirms, downloads and installs an app update. Updater::make validates the options once;
 * check then asks the endpoints in order and hands out an Update, which download_and_install takes
 * to the installed bundle. The signed trusted comment is checked before the download and the
 * archive itself after it, so install_bundle is reached only with a file that the configured key
 * signed for the offered version and this platform.
 */
#include "update/self_updater.h"

#include <algorithm>
#include <cstdint>

#include "base/http.h"
#include "base/origin.h"
#include "update/desktop_refresh.h"
#include "update/installer.h"
#include "update/release_comment.h"
#include "update/scratch_path.h"
#include "update/url.h"

namespace corvane::update {
namespace fs = std::filesystem;
namespace {

// The search resumes behind the inserted text, so a value that itself contains `from` is not
// replaced again and cannot loop.
void replace_all(std::string& text, std::string_view from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Fills the placeholders in a copy of each address, percent-encoded so that a "+" in a version
// cannot change the URL's meaning. The origin is judged on the finished address; an endpoint that
// fails is dropped without an error.
std::vector<std::string> usable_endpoints(const UpdaterOptions& options) {
    std::vector<std::string> usable;
    for (std::string endpoint : options.endpoints) {
        replace_all(endpoint, "{{target}}", percent_encode(options.target));
        replace_all(endpoint, "{{arch}}", percent_encode(options.arch));
        replace_all(endpoint, "{{current_version}}", percent_encode(options.current_version));
        if (is_web_origin(origin_of(endpoint))) usable.push_back(std::move(endpoint));
    }
    return usable;
}

// Less than this free after a failed write: the disk is full.
constexpr std::uint64_t MIN_FREE = 1024 * 1024;

bool is_success(long status) {
    return status >= 200 && status < 300;
}

// Two layers of Base64: the manifest's text decodes to a whole signature file, whose own lines
// hold Base64 again for parse_signature to decode.
Result<minisign::Signature> signature_of(const Release& release) {
    auto text = minisign::decode_base64(release.signature);
    if (!text) return Error{"the update's signature is not valid Base64"};
    auto signature = minisign::parse_signature(text.value());
    if (!signature) return Error{"the update's signature could not be read: " + signature.error()};
    return signature;
}

}  // namespace

// The key is wrapped like the signatures, as Base64 of the whole key file. A bad version or key
// fails here, so later calls can count on both being parsed.
Result<Updater> Updater::make(UpdaterOptions options) {
    auto current = parse_semver(options.current_version);
    if (!current) return Error{"the app's version is not a semantic version: " + options.current_version};
    auto key_file = minisign::decode_base64(options.pubkey);
    if (!key_file) return Error{"the update public key is not valid Base64"};
    auto key = minisign::parse_public_key(key_file.value());
    if (!key) return Error{"the update public key could not be read: " + key.error()};
    // Has to come before the move below, which empties `options`. If no endpoint is left, making
    // the updater still succeeds and check() reports that none is set.
    options.endpoints = usable_endpoints(options);
    return Updater(std::move(options), std::move(current.value()), key.value());
}

Result<std::optional<Update>> Updater::check() const {
    std::string last_error = "no update endpoint is set";
    for (const auto& endpoint : options_.endpoints) {
        auto answer = ask(endpoint);
        // Success includes "no update", so the first endpoint that answers properly settles the
        // matter and the later ones are not asked. Only errors lead on to the next, and the last
        // error is the one returned.
        if (answer) return answer;
        last_error = answer.error();
    }
    return Error{last_error};
}

Result<std::optional<Update>> Updater::ask(const std::string& endpoint) const {
    http::Request request;
    request.url = endpoint;
    request.headers = options_.headers;
    request.headers.emplace_back("Accept", "application/json");
    request.limit = options_.timeout;
    request.max_body = options_.max_manifest;
    request.follow_redirects = true;
    auto outcome = http::perform(request);
    if (!outcome.response) return Error{"could not reach the update server: " + outcome.error};
    long status = outcome.response->status;
    // 204 is the server's way to say there is no update. It has no body to parse, so it must be
    // caught before the general success test.
    if (status == 204) return std::optional<Update>();
    if (!is_success(status)) return Error{"the update server answered with status " + std::to_string(status)};

    auto release = read_manifest(outcome.response->body, current_, platform_key(options_.target, options_.arch));
    if (!release) return Error{release.error()};
    if (!release.value()) return std::optional<Update>();
    // Values in braces are evaluated left to right, so the version is read before the release is
    // moved from. The endpoint is kept because download() compares origins with it.
    Update update{release.value()->version, options_.current_version, std::move(*release.value()), endpoint};
    return std::optional<Update>(std::move(update));
}

// The order matters: the comment's content counts only once its global signature verifies. A
// manifest that offers 1.5.0 with a signature commented "Corvane 1.4.0 linux-x86_64" passes the
// first check and fails on the version.
Result<minisign::Signature> Updater::confirmed_signature(const Update& update) const {
    auto signature = signature_of(update.release);
    if (!signature) return Error{signature.error()};
    if (auto verified = minisign::verify_trusted_comment(key_, signature.value()); !verified)
        return Error{"the update's signature does not verify: " + verified.error()};
    auto release = read_release_comment(signature.value().trusted_comment);
    if (!release) return Error{"the update's signature does not name the release it was made for"};
    // Compares the texts, not parsed versions, so the manifest has to spell the version just as it
    // was signed.
    if (release->version != update.version)
        return Error{"the update's signature is for version " + release->version + ", not for version " +
                     update.version + " that the update server offers"};
    std::string platform = platform_key(options_.target, options_.arch);
    if (release->platform != platform)
        return Error{"the update's signature is for " + release->platform + ", not for this computer (" + platform +
                     ")"};
    return signature;
}

// The same checks as before a download, for a caller that needs only the verdict.
Result<void> Updater::confirm(const Update& update) const {
    auto signature = confirmed_signature(update);
    if (!signature) return Error{signature.error()};
    return {};
}

Result<void> Updater::download(const Update& update, std::FILE* sink, const fs::path& folder) const {
    http::Request request;
    request.url = update.release.url;
    // Endpoint headers (the engine token) go only back to the origin that asked for them.
    auto origin = origin_of(update.release.url);
    if (!is_web_origin(origin)) return Error{"the update's address is not an http or https URL"};
    if (origin == origin_of(update.endpoint)) request.headers = options_.headers;
    request.limit = options_.timeout;
    request.max_body = options_.max_download;
    request.follow_redirects = true;
    request.sink = sink;
    auto outcome = http::perform(request);
    // Small writes may wait in the stream's buffer, so a full disk can show up only at the flush.
    // This is tested before the HTTP outcome, because a failed write may also have ended the
    // transfer and would otherwise look like a network error.
    bool unwritten = std::ferror(sink) || (outcome.response && std::fflush(sink) != 0);
    // A write that failed on a full disk: the archive as announced is what it needs at least.
    if (unwritten && lacks_space(folder, MIN_FREE)) {
        auto written = std::ftell(sink);
        // With 80 MB announced and 10 MB written the text names 80 MB; with no announced length it
        // names 10 MB. A failed ftell gives -1 and counts as 0.
        return Error{no_space_text(std::max<std::uint64_t>(outcome.length.value_or(0), written > 0 ? written : 0))};
    }
    if (unwritten) return Error{"could not write the downloaded update"};
    if (!outcome.response) return Error{"could not download the update: " + outcome.error};
    if (!is_success(outcome.response->status))
        return Error{"could not download the update: the server answered with status " +
                     std::to_string(outcome.response->status)};
    return {};
}

// `bundle` is the installed app. The lock, the scratch file and the free-space test all use its
// parent folder.
Result<void> Updater::download_and_install(const Update& update, const fs::path& bundle) const {
    // Done before the lock and the download, so an offer with a wrong signature comment costs
    // neither.
    auto signature = confirmed_signature(update);
    if (!signature) return Error{signature.error()};

    Result<void> installed;
    {
        // Nothing else installs here meanwhile, nor tidies this download away.
        InstallLock lock(bundle.parent_path());
        if (!lock.held()) return Error{INSTALL_BUSY};
        auto file = make_scratch_file(bundle.parent_path(), "." + bundle.filename().string() + ".download-");
        if (!file) {
            if (lacks_space(bundle.parent_path(), MIN_FREE)) return Error{no_space_text(0)};
            return Error{file.error()};
        }
        if (auto downloaded = download(update, file.value().stream.get(), bundle.parent_path()); !downloaded)
            return downloaded;
        // Closes the file before it is opened again by path. The scratch path stays in place and
        // deletes the archive when the block ends.
        file.value().stream.reset();

        // Runs on the complete file on disk, and nothing is unpacked until it succeeds.
        if (auto verified = minisign::verify_file(key_, signature.value(), file.value().path.path()); !verified)
            return Error{"the update's signature does not verify: " + verified.error()};
        installed = install_bundle(file.value().path.path(), bundle);
    }
    // By now the block has removed the archive and then released the lock, in reverse order of
    // their creation. A failed install leaves the desktop entries alone.
    if (installed) refresh_desktop_entries(bundle, options_.user_install);
    return installed;
}

}  // namespace corvane::update
