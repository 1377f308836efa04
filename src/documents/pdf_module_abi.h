#pragma once

// The boundary between the program and its PDF module (parlenza_pdf.so), which holds the
// PDF reader and its libraries and is loaded on the first PDF read. Plain C only: no C++
// types and no exceptions cross it.

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Results of the entry point. */
enum {
  PARLENZA_PDF_READ = 0,       /* every page went to the sink (or the sink stopped it) */
  PARLENZA_PDF_UNOPENABLE = 1, /* damaged, or locked by a password */
  PARLENZA_PDF_FAILED = 2,     /* the reader failed (out of memory, ...) */
};

/** Receives the UTF-8 text of one page, untrimmed; returns non-zero to stop reading.
 *  Must not throw. */
typedef int (*ParlenzaPdfPageSink)(void* context, const char* utf8, size_t size);

/** Reads the file at `path` (UTF-8) page by page into `sink`, skipping pages the reader
 *  cannot make. Not safe to call from several threads at once. */
typedef int (*ParlenzaPdfReadPages)(const char* path, ParlenzaPdfPageSink sink, void* context);

/** The name the entry point is exported under; a new contract gets a new name. */
#define PARLENZA_PDF_READ_PAGES_SYMBOL "parlenza_pdf_read_pages_v1"

#ifdef __cplusplus
}
#endif
