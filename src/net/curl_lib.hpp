#pragma once
// libcurl, opened on first use rather than linked: a program that makes no
// outbound call (the headless API, the bridge) never loads it and the two
// dozen libraries it pulls in.
#include <curl/curl.h>

#include <string>

namespace ovt::net::curl_lib {

struct Api {
    CURLcode (*global_init)(long flags);
    CURL* (*easy_init)();
    void (*easy_cleanup)(CURL*);
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
    const char* (*easy_strerror)(CURLcode);
    CURLM* (*multi_init)();
    CURLMcode (*multi_cleanup)(CURLM*);
    CURLMcode (*multi_add_handle)(CURLM*, CURL*);
    CURLMcode (*multi_remove_handle)(CURLM*, CURL*);
    CURLMcode (*multi_perform)(CURLM*, int*);
    CURLMcode (*multi_poll)(CURLM*, curl_waitfd[], unsigned int, int, int*);
    CURLMsg* (*multi_info_read)(CURLM*, int*);
    curl_slist* (*slist_append)(curl_slist*, const char*);
    void (*slist_free_all)(curl_slist*);
    CURLU* (*url)();
    void (*url_cleanup)(CURLU*);
    CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int);
    CURLUcode (*url_get)(const CURLU*, CURLUPart, char**, unsigned int);
    const char* (*url_strerror)(CURLUcode);
    void (*free)(void*);
};

// The library, opened and initialised once; nullptr when it cannot be opened,
// with the reason in `load_error()`.
const Api* api();
const std::string& load_error();

}  // namespace ovt::net::curl_lib
