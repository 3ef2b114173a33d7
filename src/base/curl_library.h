#pragma once
// libcurl, loaded the first time a request needs it. It brings some thirty libraries (TLS,
// Kerberos, LDAP, SSH) that the app's start and its requests to the engine on loopback do without;
// only requests to other hosts (update checks, downloads) load it.
#include <curl/curl.h>

#include <string>

namespace corvane::http {

// The few functions of libcurl the client calls.
struct CurlLibrary {
    decltype(&curl_easy_init) easy_init;
    decltype(&curl_easy_setopt) easy_setopt;
    decltype(&curl_easy_perform) easy_perform;
    decltype(&curl_easy_getinfo) easy_getinfo;
    decltype(&curl_easy_cleanup) easy_cleanup;
    decltype(&curl_easy_strerror) easy_strerror;
    decltype(&curl_slist_append) slist_append;
    decltype(&curl_slist_free_all) slist_free_all;
};

// libcurl.so.4, loaded and initialised once; nullptr when it cannot be loaded, with the reason
// in `why`.
const CurlLibrary* curl_library(std::string& why);

}  // namespace corvane::http
