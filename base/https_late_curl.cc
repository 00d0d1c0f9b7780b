// libcurl's functions that base/https.cc calls, loaded with the library on
// their first call (base/late_load.h): only the verbs that make HTTPS
// requests pay for libcurl and the libraries it pulls in.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>

#include <cstdarg>

#include "base/late_load.h"

namespace {

constexpr char kCurl[] = VANTEL_CURL_SONAME;

template <typename F>
F Resolve(const char* soname, const char* name) {
  // libcurl's TLS stands on libcrypto, set up as the program sets it up.
  vantel::base::LoadLibcrypto();
  return vantel::base::LateFunction<F>(soname, name);
}

}  // namespace

// curl's variadic calls take an enum before their "...": its values are
// ints, which is what it is passed and promoted as here, but clang warns of
// va_start after a parameter that undergoes promotion all the same. The
// signatures are curl's own, so they cannot change.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wvarargs"
#endif

extern "C" {

void curl_easy_cleanup(CURL* a0) {
  static const auto fn = Resolve<void (*)(CURL*)>(kCurl, "curl_easy_cleanup");
  fn(a0);
}

CURLcode curl_easy_getinfo(CURL* a0, CURLINFO a1, ...) {
  va_list ap;
  va_start(ap, a1);
  // Every value these take is of one word: a long, a pointer or a
  // curl_off_t.
  void* value = va_arg(ap, void*);
  va_end(ap);
  static const auto fn = Resolve<CURLcode (*)(CURL*, CURLINFO, ...)>(kCurl, "curl_easy_getinfo");
  return fn(a0, a1, value);
}

CURL* curl_easy_init(void) {
  static const auto fn = Resolve<CURL* (*)(void)>(kCurl, "curl_easy_init");
  return fn();
}

CURLcode curl_easy_setopt(CURL* a0, CURLoption a1, ...) {
  va_list ap;
  va_start(ap, a1);
  // Every value these take is of one word: a long, a pointer or a
  // curl_off_t.
  void* value = va_arg(ap, void*);
  va_end(ap);
  static const auto fn = Resolve<CURLcode (*)(CURL*, CURLoption, ...)>(kCurl, "curl_easy_setopt");
  return fn(a0, a1, value);
}

const char* curl_easy_strerror(CURLcode a0) {
  static const auto fn = Resolve<const char* (*)(CURLcode)>(kCurl, "curl_easy_strerror");
  return fn(a0);
}

void curl_free(void* a0) {
  static const auto fn = Resolve<void (*)(void*)>(kCurl, "curl_free");
  fn(a0);
}

CURLcode curl_global_init(long a0) {
  static const auto fn = Resolve<CURLcode (*)(long)>(kCurl, "curl_global_init");
  return fn(a0);
}

CURLMcode curl_multi_add_handle(CURLM* a0, CURL* a1) {
  static const auto fn = Resolve<CURLMcode (*)(CURLM*, CURL*)>(kCurl, "curl_multi_add_handle");
  return fn(a0, a1);
}

CURLMcode curl_multi_cleanup(CURLM* a0) {
  static const auto fn = Resolve<CURLMcode (*)(CURLM*)>(kCurl, "curl_multi_cleanup");
  return fn(a0);
}

CURLMsg* curl_multi_info_read(CURLM* a0, int* a1) {
  static const auto fn = Resolve<CURLMsg* (*)(CURLM*, int*)>(kCurl, "curl_multi_info_read");
  return fn(a0, a1);
}

CURLM* curl_multi_init(void) {
  static const auto fn = Resolve<CURLM* (*)(void)>(kCurl, "curl_multi_init");
  return fn();
}

CURLMcode curl_multi_perform(CURLM* a0, int* a1) {
  static const auto fn = Resolve<CURLMcode (*)(CURLM*, int*)>(kCurl, "curl_multi_perform");
  return fn(a0, a1);
}

CURLMcode curl_multi_poll(CURLM* a0, struct curl_waitfd* a1, unsigned int a2, int a3, int* a4) {
  static const auto fn = Resolve<CURLMcode (*)(CURLM*, struct curl_waitfd*, unsigned int, int, int*)>(kCurl, "curl_multi_poll");
  return fn(a0, a1, a2, a3, a4);
}

CURLMcode curl_multi_remove_handle(CURLM* a0, CURL* a1) {
  static const auto fn = Resolve<CURLMcode (*)(CURLM*, CURL*)>(kCurl, "curl_multi_remove_handle");
  return fn(a0, a1);
}

const char* curl_multi_strerror(CURLMcode a0) {
  static const auto fn = Resolve<const char* (*)(CURLMcode)>(kCurl, "curl_multi_strerror");
  return fn(a0);
}

CURLMcode curl_multi_wakeup(CURLM* a0) {
  static const auto fn = Resolve<CURLMcode (*)(CURLM*)>(kCurl, "curl_multi_wakeup");
  return fn(a0);
}

struct curl_slist* curl_slist_append(struct curl_slist* a0, const char* a1) {
  static const auto fn = Resolve<struct curl_slist* (*)(struct curl_slist*, const char*)>(kCurl, "curl_slist_append");
  return fn(a0, a1);
}

void curl_slist_free_all(struct curl_slist* a0) {
  static const auto fn = Resolve<void (*)(struct curl_slist*)>(kCurl, "curl_slist_free_all");
  fn(a0);
}

CURLU* curl_url(void) {
  static const auto fn = Resolve<CURLU* (*)(void)>(kCurl, "curl_url");
  return fn();
}

void curl_url_cleanup(CURLU* a0) {
  static const auto fn = Resolve<void (*)(CURLU*)>(kCurl, "curl_url_cleanup");
  fn(a0);
}

CURLUcode curl_url_get(CURLU* a0, CURLUPart a1, char ** a2, unsigned int a3) {
  static const auto fn = Resolve<CURLUcode (*)(CURLU*, CURLUPart, char **, unsigned int)>(kCurl, "curl_url_get");
  return fn(a0, a1, a2, a3);
}

CURLUcode curl_url_set(CURLU* a0, CURLUPart a1, const char* a2, unsigned int a3) {
  static const auto fn = Resolve<CURLUcode (*)(CURLU*, CURLUPart, const char*, unsigned int)>(kCurl, "curl_url_set");
  return fn(a0, a1, a2, a3);
}

const char* curl_url_strerror(CURLUcode a0) {
  static const auto fn = Resolve<const char* (*)(CURLUcode)>(kCurl, "curl_url_strerror");
  return fn(a0);
}

}  // extern "C"
