/*
 * Runs the app's update check against fake HTTP servers, from the first request to the replaced
 * bundle. By default a test starts with an installed bundle marked "old", a signed archive marked
 * "new", two public hosts that fail and a local engine as the last resort. Tests call check or
 * run_check directly, or go through the user's command with ask_as_user, and then compare the
 * notifications the shell recorded. An InstallGate carries state from one run_check to the next,
 * and server answers stay until replaced, so the order of steps within a test matters.
 */
#include "update/check.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>

#include "support/fake_engine.h"
#include "support/temp_home.h"
#include "support/test_app.h"
#include "support/update_signing.h"
#include "tray/check_updates.h"

namespace corvane::update {
namespace {

namespace fs = std::filesystem;
using testing::FakeEngine;
using testing::read_file;
using Notes = std::vector<std::pair<std::string, std::string>>;

// The names in double braces are filled in for each request. With target linux, arch x86_64 and
// version 0.4.60 the query becomes target=linux&arch=x86_64&current_version=0.4.60, which the
// first test below compares exactly.
constexpr const char* LOCAL_PATH =
    "/api/app/update?target={{target}}&arch={{arch}}&current_version={{current_version}}";

// Lists a single platform, linux-x86_64, so it is an offer just for an updater with that target
// and arch. A dummy signature is enough where the version is the current one, since the check then
// ends as up to date.
std::string manifest(const std::string& version, const std::string& url, const std::string& signature) {
    nlohmann::json entry = {{"url", url}, {"signature", signature}};
    return nlohmann::json{{"version", version}, {"platforms", {{"linux-x86_64", entry}}}}.dump();
}

// Members are destroyed in reverse order of declaration: the app in test goes first, while the
// servers and folders it points to still exist. A new member that the app uses belongs above it.
class UpdateCheck : public ::testing::Test {
protected:
    void SetUp() override {
        home.write(".corvane/token", "tok-123\n");
        program = testing::make_installed_bundle(dir.path() / "Applications", "old");
        archive = testing::make_bundle_archive(dir.path(), "new");
        test = testing::make_test_app(engine.base());
        test->shell.executable = program.string();
        App& app = *test->app;
        // Two ways for a public host to fail: an address where none of the fake servers listens,
        // and one that answers 502. With both in place a check goes on to the local engine unless
        // a test sets other endpoints.
        app.updater.public_endpoints = {"http://127.0.0.1:9/update.json", broken.base() + "/update.json"};
        app.updater.local_endpoint = engine.base() + LOCAL_PATH;
        app.updater.pubkey = signer.pubkey_setting();
        broken.answer("GET", "/update.json", {502, "bad gateway", "text/plain"});
    }

    App& app() { return *test->app; }
    Notes notes() { return test->shell.notifications(); }

    // A user's check through the command, as the router runs it: the answer, and the notices
    // already shown when the page had it.
    struct Asked {
        // Two layers: an empty optional means the callback was not called at all, a Result without
        // a value means the check answered with an error. Tests therefore check the optional
        // before they look inside.
        std::optional<Result<std::string>> answer;
        Notes notes_at_answer;
    };
    // The callback writes into a local variable by reference, so this relies on check_updates
    // answering before it returns. It copies the notifications at that very moment, which lets a
    // test tell a notice shown before the answer from one shown after. A test can pass its own
    // check as how to force an outcome.
    Asked ask_as_user(const tray::UpdateCheck& how = update::check_asked) {
        Asked asked;
        tray::check_updates(app(), how, [&](const Result<std::string>& answer) {
            asked.answer = answer;
            asked.notes_at_answer = notes();
        });
        return asked;
    }

    // `server` offers version 1.0.0 at `path`, with the archive it serves signed by `key`.
    void offer(FakeEngine& server, const std::string& path, const testing::SigningKey& key) {
        server.answer("GET", "/Corvane.app.tar.gz", {200, archive, "application/gzip"});
        // The signature covers both the archive and the version, so tests can make an offer go
        // wrong in two ways: by serving other bytes or by naming another version in the manifest.
        server.answer("GET", path,
                      {200,
                       manifest("1.0.0", server.base() + "/Corvane.app.tar.gz",
                                testing::to_base64(key.sign_release(archive, "1.0.0"))),
                       "application/json"});
    }
    int update_requests(FakeEngine& server) {
        int count = 0;
        for (const auto& request : server.requests()) count += request.path.rfind("/api/app/update", 0) == 0;
        return count;
    }

    testing::TempHome home;
    testing::TempDir dir;
    testing::SigningKey signer;
    FakeEngine engine;     // the local engine, also the nudge source
    FakeEngine broken;     // a public host that answers badly
    FakeEngine publisher;  // a public host that answers well
    fs::path program;
    std::string archive;
    std::unique_ptr<testing::TestApp> test;
};

TEST_F(UpdateCheck, AsksTheEngineWithTokenAndPlaceholdersWhenPublicHostsFail) {
    const std::pair<std::pair<const char*, const char*>, const char*> platforms[] = {
        {{"linux", "x86_64"}, "/api/app/update?target=linux&arch=x86_64&current_version=0.4.60"},
        {{"darwin", "aarch64"}, "/api/app/update?target=darwin&arch=aarch64&current_version=0.4.60"},
    };
    engine.answer("GET", "/api/app/update", {204, "", "application/json"});
    for (const auto& [platform, path] : platforms) {
        SCOPED_TRACE(path);
        app().updater.target = platform.first;
        app().updater.arch = platform.second;
        auto requests_before = engine.requests().size();
        auto checked = check(app());
        ASSERT_TRUE(checked) << checked.error();
        EXPECT_EQ(checked.value(), tray::CheckFound::NoUpdate);
        ASSERT_EQ(engine.requests().size(), requests_before + 1);
        const auto request = engine.requests().back();
        EXPECT_EQ(request.path, path);
        EXPECT_TRUE(request.header("Authorization") == "Bearer tok-123");
    }
    // The token is for the local engine alone and must not reach a public host.
    for (const auto& request : broken.requests()) EXPECT_EQ(request.header("Authorization"), "");
    EXPECT_TRUE(notes().empty()) << "an automatic check that finds nothing says nothing";
}

// The engine offers 1.0.0 here, yet it must not be asked: once a public host has answered
// properly, its word counts, even when that means staying on 0.4.60. The fallback is for hosts
// that fail.
TEST_F(UpdateCheck, APublicNoUpdateIsFinal) {
    publisher.answer("GET", "/update.json", {200, manifest("0.4.60", "http://x/a", "s"), "application/json"});
    offer(engine, "/api/app/update", signer);
    app().updater.public_endpoints = {"http://127.0.0.1:9/update.json", publisher.base() + "/update.json"};
    auto asked = ask_as_user();
    ASSERT_TRUE(asked.answer && *asked.answer) << (asked.answer ? asked.answer->error() : "no answer");
    EXPECT_EQ(asked.answer->value(), "up to date");
    EXPECT_EQ(update_requests(engine), 0);
    EXPECT_EQ(notes(), (Notes{{"Corvane is up to date", "Version 0.4.60"}}));
}

TEST_F(UpdateCheck, WhenEverythingFailsTheEnginesErrorIsReported) {
    std::filesystem::remove(home.path() / ".corvane/token");
    engine.answer("GET", "/api/app/update", {503, "", "text/plain"});
    // The hosts fail in three different ways; the error kept is that of the engine, asked last,
    // and not the 502 of the public host.
    const std::string error = "the update server answered with status 503";

    auto automatic = check(app());
    ASSERT_FALSE(automatic);
    EXPECT_EQ(automatic.error(), error);
    EXPECT_TRUE(notes().empty());
    // "Bearer " and an empty token; a header value's trailing blank is not part of it in HTTP.
    EXPECT_EQ(engine.requests().back().header("Authorization"), "Bearer");

    auto asked = ask_as_user();
    ASSERT_TRUE(asked.answer && !*asked.answer);
    EXPECT_EQ(asked.answer->error(), error);
    EXPECT_EQ(notes(), (Notes{{"Could not check for updates", error}}));
}

TEST_F(UpdateCheck, ARunningScriptKeepsTheCheckFromRunningAndAUserIsToldSo) {
    offer(engine, "/api/app/update", signer);
    // A pid in this slot stands for a script that is running. The slot is looked at before any
    // host is asked, which is why neither server sees a request.
    ASSERT_TRUE(app().running.pid.with([](std::optional<std::uint32_t>& pid) { pid = 4242; }));
    auto automatic = check(app());
    ASSERT_FALSE(automatic);
    EXPECT_EQ(automatic.error(), tray::CHECK_NOT_NOW);
    EXPECT_TRUE(notes().empty()) << "an automatic check says nothing";

    auto asked = ask_as_user();
    ASSERT_TRUE(asked.answer);
    ASSERT_FALSE(*asked.answer) << "not \"" << asked.answer->value() << "\"";
    EXPECT_EQ(asked.answer->error(), tray::CHECK_NOT_NOW);
    EXPECT_EQ(notes(), (Notes{{"Could not check for updates", tray::CHECK_NOT_NOW}}));
    EXPECT_TRUE(engine.requests().empty());
    EXPECT_TRUE(broken.requests().empty());
}

TEST_F(UpdateCheck, APoisonedLockIsReported) {
    // An exception thrown inside with marks the lock as poisoned and still reaches the caller, so
    // it is swallowed here. From then on the slot's content cannot be relied on, and the check
    // answers with an error instead of guessing that no script runs.
    try {
        (void)app().running.pid.with([](std::optional<std::uint32_t>&) -> int { throw std::runtime_error("x"); });
    } catch (const std::runtime_error&) {
    }
    auto asked = ask_as_user();
    ASSERT_TRUE(asked.answer && !*asked.answer);
    EXPECT_EQ(asked.answer->error(), POISONED_LOCK);
    EXPECT_TRUE(engine.requests().empty());
}

TEST_F(UpdateCheck, AnUpdateIsInstalledThenTheAppRestarts) {
    offer(publisher, "/update.json", signer);
    app().updater.public_endpoints = {publisher.base() + "/update.json"};
    InstallGate gate;
    CheckOutcome outcome = run_check(app(), /*manual=*/false, gate);
    ASSERT_EQ(outcome.kind, CheckOutcome::Installed) << outcome.error;
    EXPECT_EQ(fs::path(outcome.executable), fs::canonical(program));
    EXPECT_EQ(read_file(program), "#!/bin/sh\necho new\n");
    EXPECT_EQ(notes(), (Notes{{"Updating Corvane", "Installing version 1.0.0 (was 0.4.60)"},
                              {"Corvane updated", "Restarting the app; the engine follows between jobs"}}));

    // The restart is on its way: another check in this process does not install again.
    CheckOutcome again = run_check(app(), /*manual=*/false, gate);
    // The gate stays shut after a successful install, so the second run neither downloads nor
    // installs; the count below confirms a single download.
    EXPECT_EQ(again.kind, CheckOutcome::BeingInstalled);
    int downloads = 0;
    for (const auto& request : publisher.requests()) downloads += request.path == "/Corvane.app.tar.gz";
    EXPECT_EQ(downloads, 1);
}

TEST_F(UpdateCheck, OnAMeteredConnectionAnUpdateIsAnnouncedOnceAndInstallsLater) {
    offer(publisher, "/update.json", signer);
    app().updater.public_endpoints = {publisher.base() + "/update.json"};
    app().downloads_wait = true;
    auto downloads = [&] {
        int count = 0;
        for (const auto& request : publisher.requests()) count += request.path == "/Corvane.app.tar.gz";
        return count;
    };
    const Notes announced{{"Corvane 1.0.0 is available",
                           "It installs when the connection is no longer metered, or now if you check for updates."}};
    InstallGate gate;
    for (int check = 0; check < 2; ++check) {
        EXPECT_EQ(run_check(app(), /*manual=*/false, gate).kind, CheckOutcome::Held);
        EXPECT_EQ(notes(), announced) << "announced once";
    }
    EXPECT_EQ(downloads(), 0);
    EXPECT_TRUE(app().held_downloads.any()) << "the status line says it waits";
    EXPECT_EQ(read_file(program), "#!/bin/sh\necho old\n");

    // The connection is free again: the next automatic check installs.
    app().downloads_wait = false;
    EXPECT_EQ(run_check(app(), /*manual=*/false, gate).kind, CheckOutcome::Installed);
    EXPECT_EQ(downloads(), 1);
    EXPECT_FALSE(app().held_downloads.any());
    EXPECT_EQ(read_file(program), "#!/bin/sh\necho new\n");
}

TEST_F(UpdateCheck, OnAMeteredConnectionTheUsersCheckInstallsAtOnce) {
    offer(engine, "/api/app/update", signer);
    app().downloads_wait = true;
    InstallGate gate;
    ASSERT_EQ(run_check(app(), /*manual=*/false, gate).kind, CheckOutcome::Held);
    // Taken after the held check, so the difference of one belongs to the user's check. That check
    // overrides the wait for the app at once and also records a request that a held engine
    // download can act on.
    auto asked_before = app().held_downloads.times_asked();
    EXPECT_EQ(run_check(app(), /*manual=*/true, gate).kind, CheckOutcome::Installed);
    EXPECT_EQ(app().held_downloads.times_asked(), asked_before + 1) << "a waiting engine download may go too";
    EXPECT_EQ(read_file(program), "#!/bin/sh\necho new\n");
}

TEST_F(UpdateCheck, OnAMeteredConnectionAnOfferForAnotherReleaseIsNotAnnounced) {
    engine.answer("GET", "/api/app/update",
                  {200,
                   manifest("9.0.5", engine.base() + "/Corvane.app.tar.gz",
                            testing::to_base64(signer.sign_release(archive, "1.0.0"))),
                   "application/json"});
    app().downloads_wait = true;
    InstallGate gate;
    // Failed rather than Held: the signed version is compared before the hold, so the user is not
    // told of a 9.0.5 that could not be installed anyway.
    EXPECT_EQ(run_check(app(), /*manual=*/false, gate).kind, CheckOutcome::Failed);
    EXPECT_TRUE(notes().empty());
    EXPECT_FALSE(app().held_downloads.any());
}

TEST_F(UpdateCheck, AFailedInstallLeavesTheAppAsItWas) {
    // The archive served is not the one that was signed.
    offer(engine, "/api/app/update", signer);
    std::string tampered = archive;
    tampered[tampered.size() / 2] ^= 0x01;
    engine.answer("GET", "/Corvane.app.tar.gz", {200, tampered, "application/gzip"});
    InstallGate gate;
    CheckOutcome outcome = run_check(app(), /*manual=*/false, gate);
    ASSERT_EQ(outcome.kind, CheckOutcome::Failed);
    EXPECT_NE(outcome.error.find("does not match the file"), std::string::npos) << outcome.error;
    // The mismatch shows up only after the download, when the first notice is already out.
    // run_check returns the failure without a notice of its own; notice_for turns it into one.
    EXPECT_EQ(notes(), (Notes{{"Updating Corvane", "Installing version 1.0.0 (was 0.4.60)"}}));
    auto told = notice_for(app(), outcome);
    ASSERT_TRUE(told);
    EXPECT_EQ(std::make_pair(told->title, told->body),
              std::make_pair(std::string("Could not check for updates"), outcome.error));
    EXPECT_EQ(read_file(program), "#!/bin/sh\necho old\n");
    // Four levels above the program lies the folder that holds the bundle. A single entry there
    // shows that the failed install left no unpacked or set-aside copy next to it.
    EXPECT_EQ(std::distance(fs::directory_iterator(program.parent_path().parent_path().parent_path().parent_path()),
                            fs::directory_iterator()),
              1);
    EXPECT_TRUE(test->shell.calls().empty()) << "no restart";

    // A program outside a bundle is never replaced.
    offer(engine, "/api/app/update", signer);
    test->shell.executable = "/usr/bin/corvane";
    // This goes through the same gate as the failed run before. A different error, and not
    // BeingInstalled, shows that the failure opened the gate again.
    CheckOutcome outside = run_check(app(), /*manual=*/false, gate);
    ASSERT_EQ(outside.kind, CheckOutcome::Failed);
    EXPECT_EQ(outside.error, "the app does not run from an app bundle: /usr/bin/corvane");
}

TEST_F(UpdateCheck, AManifestThatMisnamesItsArchiveInstallsNothingAndSaysWhyOnce) {
    // The engine offers 9.0.5, but the archive is signed as the release 1.0.0.
    engine.answer("GET", "/Corvane.app.tar.gz", {200, archive, "application/gzip"});
    engine.answer("GET", "/api/app/update",
                  {200,
                   manifest("9.0.5", engine.base() + "/Corvane.app.tar.gz",
                            testing::to_base64(signer.sign_release(archive, "1.0.0"))),
                   "application/json"});
    const std::string error =
        "the update's signature is for version 1.0.0, not for version 9.0.5 that the update server offers";
    InstallGate gate;
    // Unlike a damaged archive, a wrong version is known from the manifest and its signature
    // alone, so the check stops before the first notice and before any download.
    CheckOutcome automatic = run_check(app(), /*manual=*/false, gate);
    ASSERT_EQ(automatic.kind, CheckOutcome::Failed);
    EXPECT_EQ(automatic.error, error);
    EXPECT_TRUE(notes().empty()) << "an automatic check says nothing, not even \"Updating Corvane\"";

    auto asked = ask_as_user();
    ASSERT_TRUE(asked.answer && !*asked.answer);
    EXPECT_EQ(asked.answer->error(), error);
    EXPECT_EQ(notes(), (Notes{{"Could not check for updates", error}}));
    for (const auto& request : engine.requests()) EXPECT_NE(request.path, "/Corvane.app.tar.gz");
    EXPECT_EQ(read_file(program), "#!/bin/sh\necho old\n");
    EXPECT_TRUE(gate.try_enter()) << "the gate is left open for the next check";
}

TEST_F(UpdateCheck, AnInstallUnderWayIsWhatAnOverlappingCheckReports) {
    offer(engine, "/api/app/update", signer);
    InstallGate gate;
    ASSERT_TRUE(gate.try_enter());  // another check is downloading
    CheckOutcome outcome = run_check(app(), /*manual=*/false, gate);
    EXPECT_EQ(outcome.kind, CheckOutcome::BeingInstalled);
    EXPECT_TRUE(notes().empty()) << "only the user's check says so";
    auto told = notice_for(app(), outcome);
    ASSERT_TRUE(told);
    EXPECT_EQ(std::make_pair(told->title, told->body),
              std::make_pair(std::string("Updating Corvane"),
                             std::string("An update is being installed; Corvane restarts when it is done.")));
    for (const auto& request : engine.requests()) EXPECT_NE(request.path, "/Corvane.app.tar.gz");

    gate.leave(/*installed=*/false);  // it failed: the next check may install
    EXPECT_EQ(run_check(app(), /*manual=*/false, gate).kind, CheckOutcome::Installed);
}

TEST_F(UpdateCheck, TheCommandTellsAnInstallUnderWayApartFromUpToDate) {
    const std::pair<tray::CheckFound, const char*> cases[] = {
        {tray::CheckFound::NoUpdate, "up to date"},
        {tray::CheckFound::BeingInstalled, "an update is being installed"},
    };
    for (const auto& [found, answer] : cases) {
        // The stub replaces the real check, so no server takes part. The capture is written found
        // = found because a structured binding cannot be captured by its plain name before C++20.
        auto asked = ask_as_user([found = found](App&) { return tray::CheckReport{found, std::nullopt}; });
        ASSERT_TRUE(asked.answer && *asked.answer) << (asked.answer ? asked.answer->error() : "no answer");
        EXPECT_EQ(asked.answer->value(), answer);
    }
}

// The page has its answer before the notice goes to the shell, whatever the outcome: a
// notification service that hangs never holds up "Check for updates".
TEST_F(UpdateCheck, TheUserHasTheAnswerBeforeTheNotice) {
    // Each case's arrangement stays for the next.
    const std::pair<std::string, std::function<void()>> cases[] = {
        {"failed",
         [this] {
             engine.answer("GET", "/api/app/update", {503, "", "text/plain"});
         }},
        {"up to date",
         [this] {
             publisher.answer("GET", "/update.json", {200, manifest("0.4.60", "http://x/a", "s"), "application/json"});
             app().updater.public_endpoints = {publisher.base() + "/update.json"};
         }},
        {"a script runs",
         [this] { ASSERT_TRUE(app().running.pid.with([](std::optional<std::uint32_t>& pid) { pid = 4242; })); }},
    };
    for (const auto& [what, arrange] : cases) {
        SCOPED_TRACE(what);
        std::size_t before = notes().size();
        arrange();
        auto asked = ask_as_user();
        ASSERT_TRUE(asked.answer) << "no answer";
        EXPECT_EQ(asked.notes_at_answer.size(), before) << "a notice went out before the answer";
        EXPECT_EQ(notes().size(), before + 1) << "the notice follows the answer";
    }
}

// An exception from the check must not escape the command: it becomes the answer, with its text
// after a fixed prefix. No notice follows, unlike for a check that reports a failure itself.
TEST_F(UpdateCheck, AFailingCheckIsAnsweredAndNotNotified) {
    auto asked = ask_as_user([](App&) -> tray::CheckReport { throw std::runtime_error("broken"); });
    ASSERT_TRUE(asked.answer && !*asked.answer);
    EXPECT_EQ(asked.answer->error(), "the update check failed: broken");
    EXPECT_TRUE(notes().empty());
}

TEST_F(UpdateCheck, AScriptThatStartsWhileTheHostsAreAskedKeepsTheAppAsItIs) {
    // The engine sync's script claims the slot while the check waits for the engine's manifest.
    offer(engine, "/api/app/update", signer);
    // Replaces the answer that offer set with the same one held back for a second. That delay is
    // the window in which the script below starts.
    engine.answer("GET", "/api/app/update",
                  {200,
                   manifest("1.0.0", engine.base() + "/Corvane.app.tar.gz",
                            testing::to_base64(signer.sign_release(archive, "1.0.0"))),
                   "application/json", std::chrono::milliseconds(1000)});
    // Waiting for the request to arrive first makes sure the check has passed its first look at
    // the slot. Claiming it earlier would just repeat the case of a script already running.
    std::thread sync([this] {
        while (update_requests(engine) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(app().running.pid.with([](std::optional<std::uint32_t>& pid) { pid = 4242; }));
    });
    InstallGate gate;
    // The slot is looked at again once the manifest is in, so the offer, though valid, ends in
    // CHECK_NOT_NOW before a notice or an install.
    CheckOutcome outcome = run_check(app(), /*manual=*/false, gate);
    sync.join();
    EXPECT_EQ(outcome.kind, CheckOutcome::Failed);
    EXPECT_EQ(outcome.error, tray::CHECK_NOT_NOW);
    EXPECT_EQ(read_file(program), "#!/bin/sh\necho old\n");
    EXPECT_TRUE(notes().empty());
    EXPECT_TRUE(gate.try_enter()) << "the gate is left open for the next check";
}

}  // namespace
}  // namespace corvane::update
