/*
 * Defines the libcurl functions that the program calls as thin forwarders into a library opened at
 * run time, so the program needs no link-time dependency on libcurl for them. One macro list is
 * expanded three times, into slot numbers, symbol names and function definitions, which keeps the
 * three in step. A forwarder looks its function up by slot and, when there is none, answers with a
 * failure value. curl_library() loads the library first and then runs libcurl's global set-up, and
 * keeps the outcome for the whole process.
 */
#include "observability/curl_library.hpp"

#include <curl/curl.h>

#include <cstdarg>
#include <cstddef>

#include "base/system_library.hpp"

// The libcurl functions the code calls, with fixed arguments: name, result, parameters, arguments.
// The two variadic ones, curl_easy_setopt and curl_easy_getinfo, are written out below.
#define ZN_CURL_FUNCTIONS(X)                                                                                           \
  X(curl_global_init, CURLcode, (long flags), (flags))                                                                 \
  X(curl_free, void, (void* p), (p))                                                                                   \
  X(curl_easy_init, CURL*, (void), ())                                                                                 \
  X(curl_easy_cleanup, void, (CURL * curl), (curl))                                                                    \
  X(curl_easy_perform, CURLcode, (CURL * curl), (curl))                                                                \
  X(curl_easy_strerror, const char*, (CURLcode code), (code))                                                          \
  X(curl_slist_append, curl_slist*, (curl_slist * list, const char* data), (list, data))                               \
  X(curl_slist_free_all, void, (curl_slist * list), (list))                                                            \
  X(curl_mime_init, curl_mime*, (CURL * easy), (easy))                                                                 \
  X(curl_mime_free, void, (curl_mime * mime), (mime))                                                                  \
  X(curl_mime_addpart, curl_mimepart*, (curl_mime * mime), (mime))                                                     \
  X(curl_mime_name, CURLcode, (curl_mimepart * part, const char* name), (part, name))                                  \
  X(curl_mime_filename, CURLcode, (curl_mimepart * part, const char* filename), (part, filename))                      \
  X(curl_mime_type, CURLcode, (curl_mimepart * part, const char* mimetype), (part, mimetype))                          \
  X(curl_mime_data, CURLcode, (curl_mimepart * part, const char* data, size_t size), (part, data, size))               \
  X(curl_multi_init, CURLM*, (void), ())                                                                               \
  X(curl_multi_cleanup, CURLMcode, (CURLM * multi), (multi))                                                           \
  X(curl_multi_add_handle, CURLMcode, (CURLM * multi, CURL * easy), (multi, easy))                                     \
  X(curl_multi_remove_handle, CURLMcode, (CURLM * multi, CURL * easy), (multi, easy))                                  \
  X(curl_multi_perform, CURLMcode, (CURLM * multi, int* running), (multi, running))                                    \
  X(curl_multi_poll, CURLMcode,                                                                                        \
    (CURLM * multi, curl_waitfd extra_fds[], unsigned int extra_nfds, int timeout_ms, int* ret),                       \
    (multi, extra_fds, extra_nfds, timeout_ms, ret))                                                                   \
  X(curl_multi_info_read, CURLMsg*, (CURLM * multi, int* msgs_in_queue), (multi, msgs_in_queue))                       \
  X(curl_url, CURLU*, (void), ())                                                                                      \
  X(curl_url_dup, CURLU*, (CURLU * in), (in))                                                                          \
  X(curl_url_cleanup, void, (CURLU * handle), (handle))                                                                \
  X(curl_url_get, CURLUcode, (CURLU * handle, CURLUPart what, char** part, unsigned int flags),                        \
    (handle, what, part, flags))                                                                                       \
  X(curl_url_set, CURLUcode, (CURLU * handle, CURLUPart what, const char* part, unsigned int flags),                   \
    (handle, what, part, flags))

namespace zandrel::observability {
namespace {

// Slot numbers follow the order of the macro list: k_curl_global_init is 0, k_curl_url_set is 26,
// and the two variadic functions written by hand take 27 and 28.
enum Slot : std::size_t {
#define ZN_CURL_SLOT(name, ...) k_##name,
  ZN_CURL_FUNCTIONS(ZN_CURL_SLOT)
#undef ZN_CURL_SLOT
  k_curl_easy_setopt,
  // A further handwritten function needs its slot here and its name at the same place in kNames;
  // otherwise a lookup would return a different function, which would then be called through the
  // wrong type.
  k_curl_easy_getinfo,
};

// Must list the names in exactly the order of Slot, hence the same macro list followed by the same
// two entries.
constexpr const char* kNames[] = {
#define ZN_CURL_NAME(name, ...) #name,
    ZN_CURL_FUNCTIONS(ZN_CURL_NAME)
#undef ZN_CURL_NAME
        "curl_easy_setopt",
    "curl_easy_getinfo",
};

// Built on first use, and the language makes that construction thread-safe. The forwarders and
// curl_library() all share this one object.
SystemLibrary& library() {
  static SystemLibrary lib("libcurl.so.4", kNames);
  return lib;
}

}  // namespace

// The function-local static runs the lambda once, while other threads that arrive meanwhile wait
// for it. A failure is kept as well: later calls return the same error and do not try again.
const Status& curl_library() {
  // The first user may come when other threads run: libcurl's set-up is thread-safe (7.84 and later),
  // and this runs once anyway.
  static const Status outcome = []() -> Status {
    const Status& loaded = library().load();
    if (!loaded) return fail(loaded.error());
    // curl_global_init and curl_easy_strerror are themselves forwarders of this file, so the load
    // above has to succeed before either gives a real answer.
    if (const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK)
      return fail(std::string("libcurl could not be set up: ") + curl_easy_strerror(rc), ErrorKind::Unavailable);
    return ok();
  }();
  return outcome;
}

void use_curl_soname_for_testing(const char* soname) { library().use_soname_for_testing(soname); }

namespace {

// What a forwarder answers without the library: libcurl's own answers to a failure.
template <class R>
R unavailable() {
  // For the pointer results this is null, which callers of libcurl already have to check for.
  return R{};
}
template <>
void unavailable<void>() {}
// The code types need their own answers because a value-initialised one is zero, and zero is
// CURLE_OK: a missing library would look like success. The same holds for CURLM_OK and CURLUE_OK
// below.
template <>
CURLcode unavailable<CURLcode>() {
  return CURLE_FAILED_INIT;
}
template <>
CURLMcode unavailable<CURLMcode>() {
  return CURLM_INTERNAL_ERROR;
}
template <>
CURLUcode unavailable<CURLUcode>() {
  return CURLUE_OUT_OF_MEMORY;
}
// A real text rather than null, because callers put the result of curl_easy_strerror straight into
// strings, as curl_library() does.
template <>
const char* unavailable<const char*>() {
  return "libcurl is not available";
}

}  // namespace
}  // namespace zandrel::observability

namespace zo = zandrel::observability;

extern "C" {

// The variable arguments carry the rest of a row: result type, parameter list and argument list.
// The forwarders are defined at global scope with C linkage, so they reach the slots and helpers
// through the zo alias.
#define ZN_CURL_FORWARD(name, ...) ZN_SYSTEM_LIBRARY_FORWARD(zo, name, __VA_ARGS__)
ZN_CURL_FUNCTIONS(ZN_CURL_FORWARD)
#undef ZN_CURL_FORWARD

// libcurl reads the one argument after the option by the option's type range, and so does this.
// Hidden, as the forwarders above.
__attribute__((visibility("hidden"))) CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  // decltype takes the type from libcurl's own header, so the pointer is called with the variadic
  // convention the real function expects.
  const auto f = reinterpret_cast<decltype(&::curl_easy_setopt)>(zo::library().function(zo::k_curl_easy_setopt));
  if (!f) return CURLE_FAILED_INIT;
  std::va_list args;
  va_start(args, option);
  CURLcode rc;
  // Option numbers are grouped by type: CURLOPT_TIMEOUT_MS (155) lies below 10000 and is read as
  // long, CURLOPT_URL (10002) as a pointer, CURLOPT_INFILESIZE_LARGE (30115) as curl_off_t, and
  // blob options from 40000 as a pointer again. Callers must pass exactly that type: a plain int
  // where a long is read is undefined behaviour.
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    rc = f(curl, option, va_arg(args, long));
  } else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) {
    rc = f(curl, option, va_arg(args, curl_off_t));
  } else {
    // Data and function pointers alike travel as a pointer.
    rc = f(curl, option, va_arg(args, void*));
  }
  va_end(args);
  return rc;
}

__attribute__((visibility("hidden"))) CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  const auto f = reinterpret_cast<decltype(&::curl_easy_getinfo)>(zo::library().function(zo::k_curl_easy_getinfo));
  if (!f) return CURLE_FAILED_INIT;
  std::va_list args;
  va_start(args, info);
  // No split by type is needed here: libcurl writes each result through a pointer the caller
  // passes, whether to a long, a double or a string.
  const CURLcode rc = f(curl, info, va_arg(args, void*));
  va_end(args);
  return rc;
}

}  // extern "C"
