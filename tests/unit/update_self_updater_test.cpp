/*
 * Runs the updater from check to installed bundle against a local fake server, with an archive
 * signed by a key made for the test. The fixture starts each test with an old bundle installed, a
 * new one on offer as 1.1.0 and a manifest that points to it; a test then replaces the one answer
 * or option it is about. An Updater is made from options, check fetches the manifest, confirm
 * judges the signature's comment, and download_and_install fetches the archive and swaps the
 * bundle. Failures come back as values whose text the tests compare.
 */
#include "update/self_updater.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/fake_engine.h"
#include "support/temp_home.h"
#include "support/update_signing.h"
#include "update/release_comment.h"

namespace corvane::update {
namespace {

namespace fs = std::filesystem;
using testing::FakeEngine;
using testing::read_file;
using testing::Scripted;
using testing::SigningKey;
using testing::to_base64;

// Both platforms get the same entry, so tests that use this manifest do not show which platform's
// entry was picked.
std::string manifest(const std::string& version, const std::string& url, const std::string& signature) {
    nlohmann::json entry = {{"url", url}, {"signature", signature}};
    return nlohmann::json{{"version", version},
                          {"notes", "Notes"},
                          {"pub_date", "2025-05-01T12:00:00Z"},
                          {"platforms", {{"linux-x86_64", entry}, {"darwin-aarch64", entry}}}}
        .dump();
}

// Google Test builds a new fixture for each test, so answers, request logs and bundles do not
// carry over between tests. Within one test they do: a loop that installs must put the old bundle
// back itself.
class SelfUpdater : public ::testing::Test {
protected:
    void SetUp() override {
        program = testing::make_installed_bundle(dir.path() / "Applications", "old");
        // The archive must exist before the next two steps, which serve its bytes and sign them.
        archive = testing::make_bundle_archive(dir.path(), "new");
        server.answer("GET", "/Corvane.app.tar.gz", {200, archive, "application/gzip"});
        serve_manifest(manifest("1.1.0", archive_url(), to_base64(signer.sign_release(archive, "1.1.0"))));
    }

    std::string archive_url() const { return server.base() + "/Corvane.app.tar.gz"; }
    void serve_manifest(const std::string& body, int status = 200) {
        // Answering the same path again replaces the earlier answer, which lets a test swap the
        // manifest after SetUp.
        server.answer("GET", "/update.json", {status, body, "application/json"});
    }

    UpdaterOptions options() const { return testing::updater_options(signer, server.base() + "/update.json"); }

    Updater updater(UpdaterOptions given) const {
        auto made = Updater::make(std::move(given));
        EXPECT_TRUE(made) << made.error();
        return std::move(made.value());
    }

    // Checks, then downloads and installs what was found.
    Result<void> check_and_install(const UpdaterOptions& given) {
        // Three outcomes are kept apart: an error from check is passed on, an empty result becomes
        // the error "no update", and otherwise the result of the installation is returned.
        Updater made = updater(given);
        auto found = made.check();
        if (!found) return Error{found.error()};
        if (!found.value()) return Error{"no update"};
        return made.download_and_install(*found.value(), bundle());
    }

    fs::path bundle() const { return dir.path() / "Applications" / "Corvane.app"; }

    // The old bundle runs on, and nothing was left beside it.
    void expect_untouched() {
        EXPECT_NE(read_file(program).find("old"), std::string::npos);
        // Counts the entries of Applications. One means that only Corvane.app is there, with no
        // leftover download or set-aside bundle.
        EXPECT_EQ(std::distance(fs::directory_iterator(bundle().parent_path()), fs::directory_iterator()), 1);
    }

    int downloads() {
        int count = 0;
        // The comparison adds 0 or 1, so manifest requests are not counted. The total covers the
        // whole test so far; a loop has to compare it with an earlier reading.
        for (const auto& request : server.requests()) count += request.path == "/Corvane.app.tar.gz";
        return count;
    }

    // Declared first and so destroyed last, after the server and the other members.
    testing::TempDir dir;
    SigningKey signer;
    FakeEngine server;
    fs::path program;
    std::string archive;
};

TEST_F(SelfUpdater, NoNewerVersionIsNoUpdate) {
    // The signature "x" does no harm here, because the version alone decides that there is no
    // update. Status 204 means no update whatever the body holds, so its text must not be parsed.
    const std::pair<int, std::string> answers[] = {
        {200, manifest("1.0.0", archive_url(), "x")},
        {200, manifest("0.9.0", archive_url(), "x")},
        {200, manifest("1.0.0-rc.1", archive_url(), "x")},
        {204, ""},
        {204, "not even JSON"},
    };
    for (const auto& [status, body] : answers) {
        SCOPED_TRACE(body);
        serve_manifest(body, status);
        auto found = updater(options()).check();
        ASSERT_TRUE(found) << found.error();
        EXPECT_FALSE(found.value());
    }
    EXPECT_EQ(downloads(), 0);
}

TEST_F(SelfUpdater, InstallsANewerSignedVersionInPlace) {
    // Both forms of signature must be accepted: over a hash of the archive and over the archive
    // itself.
    for (bool prehashed : {true, false}) {
        SCOPED_TRACE(prehashed ? "prehashed" : "legacy");
        // The first pass leaves the new bundle in place. Without this reset the second pass would
        // find "new" in the program even if it had installed nothing.
        testing::make_installed_bundle(dir.path() / "Applications", "old");
        serve_manifest(manifest("1.1.0", archive_url(),
                                to_base64(signer.sign(archive, prehashed, release_comment("1.1.0", "linux-x86_64")))));
        Updater made = updater(options());
        auto found = made.check();
        ASSERT_TRUE(found && found.value()) << (found ? "no update" : found.error());
        EXPECT_EQ(found.value()->version, "1.1.0");
        EXPECT_EQ(found.value()->current_version, "1.0.0");
        EXPECT_EQ(found.value()->release.notes, "Notes");

        auto installed = made.download_and_install(*found.value(), bundle());
        ASSERT_TRUE(installed) << installed.error();
        EXPECT_NE(read_file(program).find("new"), std::string::npos);
        EXPECT_TRUE(fs::exists(bundle() / "Contents/Resources/resources/node-setup.sh"));
        EXPECT_EQ(std::distance(fs::directory_iterator(bundle().parent_path()), fs::directory_iterator()), 1)
            << "the old bundle and the download are gone";
    }
}

TEST_F(SelfUpdater, NothingUnsignedOrWronglySignedIsInstalled) {
    std::string good = signer.sign_release(archive, "1.1.0");
    std::string tampered = archive;
    // Flips one bit in the middle and keeps the size, so a check of the length alone would not
    // notice.
    tampered[tampered.size() / 2] ^= 0x01;
    std::string comment_changed = good;
    // Both texts have 12 characters, so only the platform name inside the signed comment changes.
    // If the name were not found, replace would throw and the test would fail instead of going on
    // with an unchanged signature.
    comment_changed.replace(comment_changed.find("linux-x86_64"), 12, "linux-x86-64");

    struct Case {
        const char* name;
        std::string signature;  // Base64 in the manifest
        std::string served;     // the archive the server hands out
        const char* error_part;
    };
    // Each case breaks one thing and expects the message for it, so a refusal for some other
    // reason fails the test. "%%%" is not Base64 at all, while the encoded "hello" decodes well
    // but is no signature.
    const Case cases[] = {
        {"signed by another key", to_base64(SigningKey().sign_release(archive, "1.1.0")), archive, "another key"},
        {"tampered archive", to_base64(good), tampered, "does not match the file"},
        {"tampered trusted comment", to_base64(comment_changed), archive, "trusted comment"},
        {"signature not Base64", "%%%", archive, "not valid Base64"},
        {"signature not minisign", to_base64("hello"), archive, "could not be read"},
        {"signature of nothing", "", archive, "could not be read"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        serve_manifest(manifest("1.1.0", archive_url(), each.signature));
        server.answer("GET", "/Corvane.app.tar.gz", {200, each.served, "application/gzip"});
        auto installed = check_and_install(options());
        ASSERT_FALSE(installed);
        EXPECT_NE(installed.error().find(each.error_part), std::string::npos) << installed.error();
        // Checked after each case, so a bundle that was changed is reported under the case that
        // changed it.
        expect_untouched();
    }
}

TEST_F(SelfUpdater, TheSignatureMustNameTheOfferedVersionAndThisPlatform) {
    // A comment edited after signing, so that it names the version the manifest offers.
    std::string edited = signer.sign_release(archive, "1.0.5");
    // The replaced text has 13 characters, 7 for the name, 1 space and 5 for the version. The
    // comment now matches the offer, so comparing names would pass; only the signature over the
    // comment can reveal the edit.
    edited.replace(edited.find("Corvane 1.0.5"), 13, "Corvane 1.1.0");

    struct Case {
        const char* name;
        std::string manifest_version;
        std::string signature;  // the signature file's text
        const char* error;      // empty: the update is confirmed and installs
    };
    // The signed version must equal the offered one, so an offer above or below it is refused.
    // Equal precedence is not enough: 1.1.0+build.1 and 1.1.0+build.2 rank the same in SemVer
    // ordering but count as different releases here.
    const Case cases[] = {
        {"as scripts/release signs", "1.1.0", signer.sign_release(archive, "1.1.0"), ""},
        {"manifest above its archive", "9.0.5", signer.sign_release(archive, "1.1.0"),
         "the update's signature is for version 1.1.0, not for version 9.0.5 that the update server offers"},
        {"manifest below its archive", "1.1.0", signer.sign_release(archive, "2.0.0"),
         "the update's signature is for version 2.0.0, not for version 1.1.0 that the update server offers"},
        {"other build of the version", "1.1.0+build.2", signer.sign_release(archive, "1.1.0+build.1"),
         "the update's signature is for version 1.1.0+build.1, not for version 1.1.0+build.2 that the update server "
         "offers"},
        {"another platform", "1.1.0", signer.sign_release(archive, "1.1.0", "linux-aarch64"),
         "the update's signature is for linux-aarch64, not for this computer (linux-x86_64)"},
        {"comment edited after signing", "1.1.0", edited,
         "the update's signature does not verify: the trusted comment of the signature was changed or the signature "
         "is damaged"},
    };
    // These comments are signed correctly, so only their form can be refused. The form is strict:
    // exact case, single spaces, three parts and nothing after them. "v1.1.0" fails here although
    // parse_semver accepts a leading v.
    const char* const malformed[] = {
        "timestamp:1700000000\tfile:Corvane.app.tar.gz",  // minisign's own comment
        "Corvane 1.1.0",
        "Corvane 1.1.0 linux-x86_64 extra",
        "Corvane 1.1.0 linux-x86_64 ",
        "Corvane  1.1.0 linux-x86_64",
        "corvane 1.1.0 linux-x86_64",
        "Corvane v1.1.0 linux-x86_64",
        "Corvane 1.1 linux-x86_64",
        "Corvane 1.1.0 linux/x86_64",
        "",
    };
    // The fixed cases are copied into a vector so that the malformed comments can join them and
    // run through the same loop, each using its comment as its name.
    std::vector<Case> all(std::begin(cases), std::end(cases));
    for (const char* comment : malformed)
        all.push_back({comment, "1.1.0", signer.sign(archive, true, comment),
                       "the update's signature does not name the release it was made for"});

    for (const auto& each : all) {
        SCOPED_TRACE(each.name);
        // The first case installs the new bundle, and the later ones look for the old one in
        // expect_untouched.
        testing::make_installed_bundle(dir.path() / "Applications", "old");
        serve_manifest(manifest(each.manifest_version, archive_url(), to_base64(each.signature)));
        Updater made = updater(options());
        auto found = made.check();
        ASSERT_TRUE(found && found.value()) << (found ? "no update" : found.error());
        // Read after check and before confirm, so the comparison below covers both confirm and
        // download_and_install.
        int downloads_before = downloads();
        auto confirmed = made.confirm(*found.value());
        // Called even when confirm has refused the release: the installation has to reach the same
        // error by itself and not rely on its caller having asked first.
        auto installed = made.download_and_install(*found.value(), bundle());
        if (std::string(each.error).empty()) {
            EXPECT_TRUE(confirmed) << confirmed.error();
            EXPECT_TRUE(installed) << installed.error();
            EXPECT_NE(read_file(program).find("new"), std::string::npos);
            continue;
        }
        ASSERT_FALSE(confirmed);
        EXPECT_EQ(confirmed.error(), each.error);
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error(), each.error);
        EXPECT_EQ(downloads(), downloads_before) << "nothing is downloaded for a release the manifest misnames";
        expect_untouched();
    }
}

TEST_F(SelfUpdater, AnEntryWithoutUrlOrSignatureFailsTheCheck) {
    // Version 2.0.0 is newer than the running one, so the entry is really read and the missing
    // field surfaces in check, before anything is downloaded.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"version":"2.0.0","platforms":{"linux-x86_64":{"signature":"c2ln"}}})",
         "the `url` field was not set on the updater response"},
        {R"({"version":"2.0.0","platforms":{"linux-x86_64":{"url":"http://127.0.0.1:9/a"}}})",
         "the `signature` field was not set on the updater response"},
    };
    for (const auto& [body, error] : cases) {
        SCOPED_TRACE(body);
        serve_manifest(body);
        auto found = updater(options()).check();
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error(), error);
    }
    EXPECT_EQ(downloads(), 0);
    expect_untouched();
}

TEST_F(SelfUpdater, AFailedEndpointPassesToTheNext) {
    FakeEngine broken;
    broken.answer("GET", "/500.json", {500, "{}", "application/json"});
    broken.answer("GET", "/html.json", {200, "<html>", "text/html"});
    UpdaterOptions given = options();
    // Only the last endpoint gives a usable manifest. Those before it fail in different ways: no
    // URL, no connection, status 500, a body that is not JSON, and a path without an answer.
    given.endpoints = {"not a url",
                       "http://127.0.0.1:9/update.json",
                       broken.base() + "/500.json",
                       broken.base() + "/html.json",
                       broken.base() + "/404.json",
                       server.base() + "/update.json"};
    auto found = updater(given).check();
    ASSERT_TRUE(found) << found.error();
    ASSERT_TRUE(found.value());
    EXPECT_EQ(found.value()->endpoint, server.base() + "/update.json");
    // Of the six endpoints three belong to this server, and each must have been asked exactly
    // once. The first two entries do not reach it.
    EXPECT_EQ(broken.requests().size(), 3u);

    const std::pair<std::string, std::string> last_errors[] = {
        {broken.base() + "/500.json", "the update server answered with status 500"},
        {broken.base() + "/404.json", "the update server answered with status 404"},
        {broken.base() + "/html.json", "the updater response is not a JSON object"},
        {"http://127.0.0.1:9/update.json", "could not reach the update server: "},
    };
    for (const auto& [endpoint, error] : last_errors) {
        SCOPED_TRACE(endpoint);
        // The first endpoint fails too, with a path the server has no answer for. When all fail,
        // the error reported is that of the last one: the first row expects 500 although the
        // endpoint before it failed differently.
        given.endpoints = {server.base() + "/500.json", endpoint};
        auto failed = updater(given).check();
        ASSERT_FALSE(failed);
        // Searching backwards from position 0 tests for a prefix. The connection error needs this
        // because its ending depends on the system.
        EXPECT_EQ(failed.error().rfind(error, 0), 0u) << failed.error();
    }

    // Neither entry is an endpoint the updater can use, so the list counts as empty and the
    // message differs from that of a server that failed.
    given.endpoints = {"ftp://127.0.0.1/update.json", "no url"};
    auto none = updater(given).check();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "no update endpoint is set");
}

TEST_F(SelfUpdater, LimitsCutOffSlowAndHugeAnswers) {
    UpdaterOptions small = options();
    // One byte less than the archive, the tightest limit that must still refuse it.
    small.max_download = archive.size() - 1;
    auto too_large = check_and_install(small);
    ASSERT_FALSE(too_large);
    EXPECT_NE(too_large.error().find("answer too large"), std::string::npos) << too_large.error();
    expect_untouched();

    small = options();
    // The manifest's version field alone is longer than 10 bytes, so check fails before there is a
    // release to look at.
    small.max_manifest = 10;
    auto huge_manifest = updater(small).check();
    ASSERT_FALSE(huge_manifest);
    EXPECT_NE(huge_manifest.error().find("answer too large"), std::string::npos) << huge_manifest.error();

    UpdaterOptions quick = options();
    // The server waits 1500 ms, well past these 200 ms. A timeout is reported with the same words
    // as a server that cannot be reached.
    quick.timeout = std::chrono::milliseconds(200);
    server.answer("GET", "/update.json",
                  {200, manifest("1.1.0", archive_url(), "x"), "application/json", std::chrono::milliseconds(1500)});
    auto slow = updater(quick).check();
    ASSERT_FALSE(slow);
    EXPECT_EQ(slow.error().rfind("could not reach the update server: ", 0), 0u) << slow.error();
}

TEST_F(SelfUpdater, EndpointHeadersGoOnlyToTheEndpointsOrigin) {
    UpdaterOptions given = options();
    given.headers = {{"Authorization", "Bearer test-token"}};
    ASSERT_TRUE(check_and_install(given));
    // Here the archive lies on the same origin as the manifest, so both requests must carry the
    // header.
    for (const auto& request : server.requests()) {
        SCOPED_TRACE(request.path);
        EXPECT_EQ(request.header("Authorization"), "Bearer test-token");
    }

    // The same manifest pointing at another host: that host never sees the header.
    testing::make_installed_bundle(dir.path() / "Applications", "old");
    // A second server running beside the first has a different base address and so another origin.
    // The installation must still succeed there without the header.
    FakeEngine elsewhere;
    elsewhere.answer("GET", "/Corvane.app.tar.gz", {200, archive, "application/gzip"});
    serve_manifest(
        manifest("1.1.0", elsewhere.base() + "/Corvane.app.tar.gz", to_base64(signer.sign_release(archive, "1.1.0"))));
    auto installed = check_and_install(given);
    ASSERT_TRUE(installed) << installed.error();
    ASSERT_EQ(elsewhere.requests().size(), 1u);
    EXPECT_EQ(elsewhere.requests()[0].header("Authorization"), "");
}

// Needs no fixture, since make refuses these options before any request. The public key is wrong
// in two ways first, as Base64 and then as a key; after that a good key leaves the version as the
// only thing to refuse.
TEST(SelfUpdaterMake, RefusesABadKeyOrVersion) {
    UpdaterOptions options;
    options.current_version = "1.0.0";
    options.pubkey = "not base64!";
    auto made = Updater::make(options);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), "the update public key is not valid Base64");

    options.pubkey = to_base64("untrusted comment: x\nAAAA\n");
    made = Updater::make(options);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().rfind("the update public key could not be read", 0), 0u);

    options.pubkey = SigningKey().pubkey_setting();
    options.current_version = "dev";
    made = Updater::make(options);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), "the app's version is not a semantic version: dev");
}

}  // namespace
}  // namespace corvane::update
