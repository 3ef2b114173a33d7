/*
 * Opens libcurl at run time and hands out one shared table of its functions. curl_library runs
 * load once per process and keeps the outcome, so a failed load is not tried again and later
 * callers get the same reason. The table is filled completely and libcurl initialised before the
 * pointer is given out.
 */
#include "base/curl_library.h"

#include <dlfcn.h>

#include <mutex>

namespace corvane::http {
namespace {

constexpr const char* SONAME = "libcurl.so.4";

// The field passed in gives dlsym's untyped address its type; false ends the chain of lookups at
// the first missing name.
template <typename Function>
bool find(void* handle, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(handle, name));
    return function != nullptr;
}

// Loads libcurl and finds its functions; nullptr and the reason when it cannot.
const CurlLibrary* load(std::string& why) {
    void* handle = dlopen(SONAME, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* error = dlerror();
        why = std::string("could not load ") + SONAME + (error ? std::string(": ") + error : "");
        return nullptr;
    }
    static CurlLibrary library;
    decltype(&curl_global_init) global_init = nullptr;
    bool found = find(handle, "curl_global_init", global_init) && find(handle, "curl_easy_init", library.easy_init) &&
                 find(handle, "curl_easy_setopt", library.easy_setopt) &&
                 find(handle, "curl_easy_perform", library.easy_perform) &&
                 find(handle, "curl_easy_getinfo", library.easy_getinfo) &&
                 find(handle, "curl_easy_cleanup", library.easy_cleanup) &&
                 find(handle, "curl_easy_strerror", library.easy_strerror) &&
                 find(handle, "curl_slist_append", library.slist_append) &&
                 find(handle, "curl_slist_free_all", library.slist_free_all);
    if (!found) {
        why = std::string(SONAME) + " lacks a function the app needs";
        return nullptr;
    }
    // Has to succeed before the first easy_init; running inside call_once keeps two threads from
    // initialising at the same time.
    if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        why = std::string("could not initialise ") + SONAME;
        return nullptr;
    }
    return &library;  // the handle stays open for the life of the process
}

}  // namespace

const CurlLibrary* curl_library(std::string& why) {
    static std::once_flag once;
    static const CurlLibrary* library = nullptr;
    static std::string failure;
    std::call_once(once, [] { library = load(failure); });
    // Needs no lock: call_once returns only after load has finished, and nothing writes these two
    // afterwards.
    if (!library) why = failure;
    return library;
}

}  // namespace corvane::http
