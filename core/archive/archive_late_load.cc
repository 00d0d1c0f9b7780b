// libarchive's functions that archive.cc calls, loaded with the library on
// their first call (base/late_load.h): only packing and unpacking pay for
// libarchive and the libraries it pulls in (libxml2 and ICU among them).
#include <archive.h>
#include <archive_entry.h>

#include "base/late_load.h"

namespace {

// Defines, with C linkage and under the library's own names, functions that the libarchive headers
// declare, so calling code reads as if it were linked to the library directly. Each function keeps
// the real address in a static local, which C++ initialises once, on that function's first call,
// even when threads race for it. Later calls go straight through the pointer, with the arguments
// passed on unchanged. The functions share nothing but the library name, and none checks its
// arguments or the order of calls: creating, opening, using and freeing a handle in the sequence
// libarchive demands stays with the caller.
constexpr char kArchive[] = VANTEL_ARCHIVE_SONAME;

// F cannot be deduced from the two strings, so every wrapper spells out the pointer type. Nothing
// ties that type or the name string to the wrapper around it: a name copied from a neighbour with
// the same signature still compiles and calls the wrong function.
template <typename F>
F Resolve(const char* soname, const char* name) {
  return vantel::base::LateFunction<F>(soname, name);
}

}  // namespace

extern "C" {

// The headers included above declare this same function, so a parameter list that drifts from
// theirs fails to compile instead of corrupting a call. That holds for the wrappers below too, but
// not for the name string.
void archive_entry_copy_gname(struct archive_entry* a0, const char* a1) {
  static const auto fn = Resolve<void (*)(struct archive_entry*, const char*)>(kArchive, "archive_entry_copy_gname");
  fn(a0, a1);
}

// The struct stat crosses into the library by pointer, so this program and the library must agree
// on its layout.
void archive_entry_copy_stat(struct archive_entry* a0, const struct stat* a1) {
  static const auto fn = Resolve<void (*)(struct archive_entry*, const struct stat*)>(kArchive, "archive_entry_copy_stat");
  fn(a0, a1);
}

void archive_entry_copy_uname(struct archive_entry* a0, const char* a1) {
  static const auto fn = Resolve<void (*)(struct archive_entry*, const char*)>(kArchive, "archive_entry_copy_uname");
  fn(a0, a1);
}

__LA_MODE_T archive_entry_filetype(struct archive_entry* a0) {
  static const auto fn = Resolve<__LA_MODE_T (*)(struct archive_entry*)>(kArchive, "archive_entry_filetype");
  return fn(a0);
}

// For entries from archive_entry_new. An entry obtained from archive_read_next_header belongs to
// its read handle and must not be freed here.
void archive_entry_free(struct archive_entry* a0) {
  static const auto fn = Resolve<void (*)(struct archive_entry*)>(kArchive, "archive_entry_free");
  fn(a0);
}

// Null unless the entry is a hard link, so a caller must test the result before using it as a
// string.
const char* archive_entry_hardlink(struct archive_entry* a0) {
  static const auto fn = Resolve<const char* (*)(struct archive_entry*)>(kArchive, "archive_entry_hardlink");
  return fn(a0);
}

struct archive_entry* archive_entry_new(void) {
  static const auto fn = Resolve<struct archive_entry* (*)(void)>(kArchive, "archive_entry_new");
  return fn();
}

const char* archive_entry_pathname(struct archive_entry* a0) {
  static const auto fn = Resolve<const char* (*)(struct archive_entry*)>(kArchive, "archive_entry_pathname");
  return fn(a0);
}

__LA_MODE_T archive_entry_perm(struct archive_entry* a0) {
  static const auto fn = Resolve<__LA_MODE_T (*)(struct archive_entry*)>(kArchive, "archive_entry_perm");
  return fn(a0);
}

// a1 holds whole seconds and a2 the nanoseconds within that second.
void archive_entry_set_mtime(struct archive_entry* a0, time_t a1, long a2) {
  static const auto fn = Resolve<void (*)(struct archive_entry*, time_t, long)>(kArchive, "archive_entry_set_mtime");
  fn(a0, a1, a2);
}

void archive_entry_set_nlink(struct archive_entry* a0, unsigned int a1) {
  static const auto fn = Resolve<void (*)(struct archive_entry*, unsigned int)>(kArchive, "archive_entry_set_nlink");
  fn(a0, a1);
}

void archive_entry_set_pathname(struct archive_entry* a0, const char* a1) {
  static const auto fn = Resolve<void (*)(struct archive_entry*, const char*)>(kArchive, "archive_entry_set_pathname");
  fn(a0, a1);
}

// The size must be set before the header is written, because a tar header precedes the data and
// states its length.
void archive_entry_set_size(struct archive_entry* a0, la_int64_t a1) {
  static const auto fn = Resolve<void (*)(struct archive_entry*, la_int64_t)>(kArchive, "archive_entry_set_size");
  fn(a0, a1);
}

void archive_entry_unset_atime(struct archive_entry* a0) {
  static const auto fn = Resolve<void (*)(struct archive_entry*)>(kArchive, "archive_entry_unset_atime");
  fn(a0);
}

void archive_entry_unset_birthtime(struct archive_entry* a0) {
  static const auto fn = Resolve<void (*)(struct archive_entry*)>(kArchive, "archive_entry_unset_birthtime");
  fn(a0);
}

void archive_entry_unset_ctime(struct archive_entry* a0) {
  static const auto fn = Resolve<void (*)(struct archive_entry*)>(kArchive, "archive_entry_unset_ctime");
  fn(a0);
}

// The text belongs to the handle, so it has to be copied before the handle is freed. It can be
// null when no error was recorded.
const char* archive_error_string(struct archive* a0) {
  static const auto fn = Resolve<const char* (*)(struct archive*)>(kArchive, "archive_error_string");
  return fn(a0);
}

int archive_filter_code(struct archive* a0, int a1) {
  static const auto fn = Resolve<int (*)(struct archive*, int)>(kArchive, "archive_filter_code");
  return fn(a0, a1);
}

int archive_filter_count(struct archive* a0) {
  static const auto fn = Resolve<int (*)(struct archive*)>(kArchive, "archive_filter_count");
  return fn(a0);
}

// Gives the number of bytes read, 0 at the end of the current member and a negative status on
// failure, so the result must stay signed until it has been tested.
la_ssize_t archive_read_data(struct archive* a0, void* a1, size_t a2) {
  static const auto fn = Resolve<la_ssize_t (*)(struct archive*, void*, size_t)>(kArchive, "archive_read_data");
  return fn(a0, a1, a2);
}

int archive_read_free(struct archive* a0) {
  static const auto fn = Resolve<int (*)(struct archive*)>(kArchive, "archive_read_free");
  return fn(a0);
}

struct archive* archive_read_new(void) {
  static const auto fn = Resolve<struct archive* (*)(void)>(kArchive, "archive_read_new");
  return fn();
}

// Stores the entry through a1. The library reuses that entry, so names and other pointers taken
// from it do not outlast the next call on the same handle.
int archive_read_next_header(struct archive* a0, struct archive_entry ** a1) {
  static const auto fn = Resolve<int (*)(struct archive*, struct archive_entry **)>(kArchive, "archive_read_next_header");
  return fn(a0, a1);
}

// a1 is handed back to the three callbacks as their client data, so what it points to must live
// until the handle is closed or freed.
int archive_read_open(struct archive* a0, void* a1, archive_open_callback* a2, archive_read_callback* a3, archive_close_callback* a4) {
  static const auto fn = Resolve<int (*)(struct archive*, void*, archive_open_callback*, archive_read_callback*, archive_close_callback*)>(kArchive, "archive_read_open");
  return fn(a0, a1, a2, a3, a4);
}

int archive_read_support_filter_gzip(struct archive* a0) {
  static const auto fn = Resolve<int (*)(struct archive*)>(kArchive, "archive_read_support_filter_gzip");
  return fn(a0);
}

int archive_read_support_format_tar(struct archive* a0) {
  static const auto fn = Resolve<int (*)(struct archive*)>(kArchive, "archive_read_support_format_tar");
  return fn(a0);
}

int archive_write_add_filter_gzip(struct archive* a0) {
  static const auto fn = Resolve<int (*)(struct archive*)>(kArchive, "archive_write_add_filter_gzip");
  return fn(a0);
}

int archive_write_close(struct archive* a0) {
  static const auto fn = Resolve<int (*)(struct archive*)>(kArchive, "archive_write_close");
  return fn(a0);
}

// Can accept fewer bytes than a2 when the member's declared size is used up, so comparing the
// result with a2 is what reveals a short write.
la_ssize_t archive_write_data(struct archive* a0, const void* a1, size_t a2) {
  static const auto fn = Resolve<la_ssize_t (*)(struct archive*, const void*, size_t)>(kArchive, "archive_write_data");
  return fn(a0, a1, a2);
}

int archive_write_finish_entry(struct archive* a0) {
  static const auto fn = Resolve<int (*)(struct archive*)>(kArchive, "archive_write_finish_entry");
  return fn(a0);
}

// Also closes a handle that is still open, which can call the write callback once more; the
// callback's data must therefore still exist at this point.
int archive_write_free(struct archive* a0) {
  static const auto fn = Resolve<int (*)(struct archive*)>(kArchive, "archive_write_free");
  return fn(a0);
}

int archive_write_header(struct archive* a0, struct archive_entry* a1) {
  static const auto fn = Resolve<int (*)(struct archive*, struct archive_entry*)>(kArchive, "archive_write_header");
  return fn(a0, a1);
}

struct archive* archive_write_new(void) {
  static const auto fn = Resolve<struct archive* (*)(void)>(kArchive, "archive_write_new");
  return fn();
}

int archive_write_open(struct archive* a0, void* a1, archive_open_callback* a2, archive_write_callback* a3, archive_close_callback* a4) {
  static const auto fn = Resolve<int (*)(struct archive*, void*, archive_open_callback*, archive_write_callback*, archive_close_callback*)>(kArchive, "archive_write_open");
  return fn(a0, a1, a2, a3, a4);
}

// With a1 at 1 the last block is written at its real length, without padding up to the block size.
int archive_write_set_bytes_in_last_block(struct archive* a0, int a1) {
  static const auto fn = Resolve<int (*)(struct archive*, int)>(kArchive, "archive_write_set_bytes_in_last_block");
  return fn(a0, a1);
}

int archive_write_set_filter_option(struct archive* a0, const char* a1, const char* a2, const char* a3) {
  static const auto fn = Resolve<int (*)(struct archive*, const char*, const char*, const char*)>(kArchive, "archive_write_set_filter_option");
  return fn(a0, a1, a2, a3);
}

int archive_write_set_format_pax_restricted(struct archive* a0) {
  static const auto fn = Resolve<int (*)(struct archive*)>(kArchive, "archive_write_set_format_pax_restricted");
  return fn(a0);
}

}  // extern "C"
