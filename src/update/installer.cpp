#include "update/installer.h"

#include <algorithm>
#include <vector>

#include "base/child_process.h"
#include "update/read_to_end.h"
#include "update/scratch_path.h"

namespace corvane::update {
namespace fs = std::filesystem;
namespace {

constexpr const char* TAR = "/usr/bin/tar";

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

Result<void> swap_in(const fs::path& fresh, const fs::path& bundle, const Rename& rename) {
    // An empty folder that the old bundle replaces, so its name cannot be taken in between.
    auto aside = make_scratch_dir(bundle.parent_path(), "." + bundle.filename().string() + ".old-");
    if (!aside) return Error{aside.error()};
    if (auto error = rename(bundle, aside.value().path()))
        return Error{"could not move the old app aside: " + error.message()};
    if (auto error = rename(fresh, bundle)) {
        if (auto back = rename(aside.value().path(), bundle)) {
            // Keep the old bundle where it is rather than delete the only copy.
            fs::path kept = aside.value().release();
            return Error{"could not put the new app in place (" + error.message() + ") nor the old one back (" +
                         back.message() + "); it is at " + kept.string()};
        }
        return Error{"could not put the new app in place: " + error.message()};
    }
    return {};  // the old bundle goes with `aside`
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

Result<void> install_bundle(const fs::path& archive, const fs::path& bundle, const Rename& rename) {
    if (auto entries = check_entries(archive); !entries)
        return Error{"could not unpack the update: " + entries.error()};
    auto staging = make_scratch_dir(bundle.parent_path(), "." + bundle.filename().string() + ".new-");
    if (!staging) return Error{staging.error()};
    auto unpacked = run_tar({TAR, "-xzf", archive.string(), "-C", staging.value().path().string(), "--no-same-owner"});
    if (!unpacked) return Error{"could not unpack the update: " + unpacked.error()};
    auto fresh = unpacked_bundle(staging.value().path());
    if (!fresh) return Error{"could not unpack the update: " + fresh.error()};
    return swap_in(fresh.value(), bundle, rename);
}

}  // namespace corvane::update
