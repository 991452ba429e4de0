// libcurl for the test host's HTTP transport. The library and its chain of
// TLS, name and directory libraries are opened on the first request rather
// than linked, so a game that makes no request never maps them.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <string>

// The few libcurl functions the transport calls.
struct CurlLibrary {
    CURLcode (*global_init)(long flags) = nullptr;
    CURL* (*easy_init)() = nullptr;
    CURLcode (*easy_setopt)(CURL* curl, CURLoption option, ...) = nullptr;
    CURLcode (*easy_perform)(CURL* curl) = nullptr;
    CURLcode (*easy_getinfo)(CURL* curl, CURLINFO info, ...) = nullptr;
    const char* (*easy_strerror)(CURLcode code) = nullptr;
    void (*easy_cleanup)(CURL* curl) = nullptr;
    curl_slist* (*slist_append)(curl_slist* list, const char* text) = nullptr;
    void (*slist_free_all)(curl_slist* list) = nullptr;
};

// The versioned name the transport opens.
inline constexpr const char* kCurlSoname = "libcurl.so.4";

// Opens the shared library `soname` and finds every function of *out in it.
// On failure returns false, leaves *out empty and puts the reason (the
// library or the function that is missing) in *error. The library stays
// open for the life of the process.
bool CurlLibrary_Open(const char* soname, CurlLibrary* out, std::string* error);

// The Content-Length of raw response headers ("Key: value" lines, each ended
// by CRLF): the last such header whose value begins with a digit, or -1.
int64_t HttpCurl_ContentLength(const std::string& raw);
