#include "update/installer.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <optional>
#include <vector>

#include "base/child_process.h"
#include "base/durable_file.h"
#include "base/i18n.h"
#include "update/read_to_end.h"
#include "update/scratch_path.h"

namespace corvane::update {
namespace fs = std::filesystem;
namespace {

constexpr const char* TAR = "/usr/bin/tar";
constexpr std::uint64_t MIB = 1024 * 1024;

Result<std::string> run_tar(const std::vector<std::string>& argv) {
    auto child = spawn_child(argv, {.out = Stream::Pipe, .err = Stream::Null, .new_process_group = false});
    if (!child) return Error{"could not start tar: " + child.error()};
    std::string output = read_to_end(child.value().out.get());
    child.value().out.reset();
    if (wait_and_reap(child.value().pid) != 0) return Error{"tar could not read the archive"};
    return output;
}

// An entry that is absolute or climbs with ".." would land outside the folder it is unpacked in.
bool escapes(const std::string& entry) {
    fs::path path(entry);
    if (path.is_absolute()) return true;
    return std::any_of(path.begin(), path.end(), [](const fs::path& part) { return part == ".."; });
}

Result<void> check_entries(const fs::path& archive) {
    auto listing = run_tar({TAR, "-tzf", archive.string()});
    if (!listing) return Error{listing.error()};
    std::size_t entries = 0;
    std::string_view rest = listing.value();
    while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        std::string entry(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (entry.empty()) continue;
        if (escapes(entry)) return Error{"the archive has an entry outside its folder: " + entry};
        ++entries;
    }
    if (entries == 0) return Error{"the archive is empty"};
    return {};
}

// Links inside the new bundle may only point within it.
Result<void> check_links(const fs::path& root) {
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; it != end && !error; it.increment(error)) {
        if (!it->is_symlink()) continue;
        fs::path target = fs::read_symlink(it->path(), error);
        if (error) break;
        fs::path resolved = (it->path().parent_path() / target).lexically_normal();
        auto relative = resolved.lexically_relative(root);
        if (target.is_absolute() || relative.empty() || *relative.begin() == "..")
            return Error{"the archive has a link outside the bundle: " + it->path().lexically_relative(root).string()};
    }
    if (error) return Error{"could not read the unpacked update: " + error.message()};
    return {};
}

// The one folder the archive holds, checked to be a bundle.
Result<fs::path> unpacked_bundle(const fs::path& staging) {
    std::vector<fs::path> entries;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(staging, error)) entries.push_back(entry.path());
    if (error || entries.size() != 1 || !fs::is_directory(fs::symlink_status(entries.front())))
        return Error{"the archive does not hold one app bundle"};
    const fs::path& bundle = entries.front();
    if (!fs::is_regular_file(fs::symlink_status(bundle / BUNDLE_EXECUTABLE)))
        return Error{"the archive's bundle has no program at " + std::string(BUNDLE_EXECUTABLE)};
    if (auto links = check_links(bundle); !links) return Error{links.error()};
    return bundle;
}

// The size of the unpacked tar stream, from the gzip trailer (its last four bytes), with room for
// the file system's own blocks.
std::uint64_t unpacked_size(const fs::path& archive) {
    std::ifstream file(archive, std::ios::binary);
    unsigned char trailer[4] = {};
    file.seekg(-4, std::ios::end);
    file.read(reinterpret_cast<char*>(trailer), 4);
    std::uint64_t size = trailer[0] | (trailer[1] << 8) | (trailer[2] << 16) | (std::uint64_t{trailer[3]} << 24);
    return size + size / 16 + MIB;
}

std::uint64_t size_of(const fs::path& file) {
    std::error_code error;
    auto size = fs::file_size(file, error);
    return error ? 0 : size;
}

bool is_space_error(const std::error_code& error) {
    return error.value() == ENOSPC || error.value() == EDQUOT;
}

// A file system that has no RENAME_EXCHANGE answers one of these.
bool exchange_unsupported(const std::error_code& error) {
    return error.value() == EINVAL || error.value() == ENOSYS || error.value() == EOPNOTSUPP;
}

// Two renames back to back, where the file system cannot trade the folders: the old bundle goes
// aside first, named so that tidy_beside puts it back when a cut comes between the two.
Result<void> swap_by_renames(const fs::path& fresh, const fs::path& bundle, const SwapCalls& calls) {
    // An empty folder that the old bundle replaces, so its name cannot be taken in between.
    auto aside = make_scratch_dir(bundle.parent_path(), "." + bundle.filename().string() + ".old-");
    if (!aside) return Error{aside.error()};
    if (auto error = calls.rename(bundle, aside.value().path()))
        return Error{"could not move the old app aside: " + error.message()};
    if (auto error = calls.rename(fresh, bundle)) {
        if (auto back = calls.rename(aside.value().path(), bundle)) {
            // Keep the old bundle where it is rather than delete the only copy.
            fs::path kept = aside.value().release();
            return Error{"could not put the new app in place (" + error.message() + ") nor the old one back (" +
                         back.message() + "); it is at " + kept.string()};
        }
        return Error{"could not put the new app in place: " + error.message()};
    }
    (void)sync_path(bundle.parent_path());
    return {};  // the old bundle goes with `aside`
}

// `fresh` is flushed to disk. After the exchange the old bundle sits at `fresh`, and goes with
// its staging folder.
Result<void> swap_in(const fs::path& fresh, const fs::path& bundle, const SwapCalls& calls) {
    auto error = calls.exchange(fresh, bundle);
    if (!error) {
        (void)sync_path(bundle.parent_path());
        return {};
    }
    if (is_space_error(error)) return Error{no_space_text(0)};
    if (!exchange_unsupported(error)) return Error{"could not put the new app in place: " + error.message()};
    return swap_by_renames(fresh, bundle, calls);
}

// A bundle whose program is there and not empty.
bool is_whole_bundle(const fs::path& folder) {
    std::error_code error;
    fs::path program = folder / BUNDLE_EXECUTABLE;
    return fs::is_regular_file(fs::symlink_status(program, error)) && fs::file_size(program, error) > 0 && !error;
}

// A bundle that a cut left beside an empty path: one moved aside (the app's own ".old-…" is the
// bundle, install.sh's holds it), or else one unpacked or copied in full.
std::optional<fs::path> bundle_to_restore(const std::vector<fs::path>& leftovers, const std::string& name) {
    for (const char* kind : {".old-", ".new-"}) {
        for (const auto& entry : leftovers) {
            if (entry.filename().string().find(name + kind) != 1) continue;
            for (const fs::path& candidate : {entry, entry / name})
                if (is_whole_bundle(candidate)) return candidate;
        }
    }
    return std::nullopt;
}

}  // namespace

Result<fs::path> bundle_of(const fs::path& executable) {
    fs::path macos = executable.parent_path();
    fs::path contents = macos.parent_path();
    if (macos.filename() != "MacOS" || contents.filename() != "Contents" || contents.parent_path().empty() ||
        contents.parent_path() == contents.parent_path().root_path())
        return Error{"the app does not run from an app bundle: " + executable.string()};
    return contents.parent_path();
}

std::error_code rename_path(const fs::path& from, const fs::path& to) {
    std::error_code error;
    fs::rename(from, to, error);
    return error;
}

std::error_code exchange_paths(const fs::path& one, const fs::path& other) {
    if (renameat2(AT_FDCWD, one.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) != 0)
        return {errno, std::system_category()};
    return {};
}

InstallLock::InstallLock(const fs::path& folder)
    : fd_(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
      held_(fd_.get() >= 0 && flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) {}

std::string no_space_text(std::uint64_t needed_bytes) {
    if (needed_bytes == 0) return tr("There is not enough free disk space for the update");
    return format_text(tr("There is not enough free disk space for the update (%s MB needed)"),
                       {locale_number(static_cast<long long>((needed_bytes + MIB - 1) / MIB))});
}

bool lacks_space(const fs::path& folder, std::uint64_t bytes) {
    struct statvfs info {};
    if (statvfs(folder.c_str(), &info) != 0) return false;
    return std::uint64_t{info.f_bavail} * info.f_frsize < bytes;
}

Result<void> install_bundle(const fs::path& archive, const fs::path& bundle, const SwapCalls& calls) {
    if (auto entries = check_entries(archive); !entries)
        return Error{"could not unpack the update: " + entries.error()};
    const fs::path folder = bundle.parent_path();
    // The whole update, download included, is what a user has to make room for.
    std::uint64_t unpacked = unpacked_size(archive);
    std::uint64_t needed = size_of(archive) + unpacked;
    if (lacks_space(folder, unpacked)) return Error{no_space_text(needed)};

    auto staging = make_scratch_dir(folder, "." + bundle.filename().string() + ".new-");
    if (!staging) return Error{staging.error()};
    auto unpacked_ok =
        run_tar({TAR, "-xzf", archive.string(), "-C", staging.value().path().string(), "--no-same-owner"});
    if (!unpacked_ok) {
        fs::path written = staging.value().release();
        std::error_code ignored;
        fs::remove_all(written, ignored);
        if (lacks_space(folder, unpacked)) return Error{no_space_text(needed)};
        return Error{"could not unpack the update: " + unpacked_ok.error()};
    }
    auto fresh = unpacked_bundle(staging.value().path());
    if (!fresh) return Error{"could not unpack the update: " + fresh.error()};
    // On disk before the switch: after a power cut the new bundle is whole, or the switch did not happen.
    auto synced = sync_tree(fresh.value());
    if (!synced) synced = sync_path(staging.value().path());
    if (is_space_error(synced)) return Error{no_space_text(needed)};
    if (synced) return Error{"could not write the update to disk: " + synced.message()};
    return swap_in(fresh.value(), bundle, calls);
}

void tidy_beside(const fs::path& bundle) {
    const fs::path folder = bundle.parent_path();
    const std::string name = bundle.filename().string();
    InstallLock lock(folder);
    if (!lock.held()) return;
    std::vector<fs::path> leftovers;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        if (entry.path().filename().string().starts_with("." + name + ".")) leftovers.push_back(entry.path());
    if (error || leftovers.empty()) return;
    if (!fs::exists(fs::symlink_status(bundle, error))) {
        if (auto whole = bundle_to_restore(leftovers, name); whole && !rename_path(*whole, bundle))
            (void)sync_path(folder);
    }
    for (const auto& leftover : leftovers) fs::remove_all(leftover, error);
    (void)sync_path(folder);
}

}  // namespace corvane::update
