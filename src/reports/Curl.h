#pragma once

#include <curl/curl.h>
#include <mutex>

// What every libcurl user of the program shares: the one global set-up, which
// is not safe to race with other threads' first use (mail and the version
// check run on workers), and owners for its handles.

inline void InitCurl()
{
    static std::once_flag Once;
    std::call_once(Once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct TCurlCleanup
{
    void operator()(CURL* Handle) const { curl_easy_cleanup(Handle); }
};

struct TSlistCleanup
{
    void operator()(curl_slist* List) const { curl_slist_free_all(List); }
};
