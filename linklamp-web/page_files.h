// linklamp-web/page_files.h: the page's files, embedded into the program when it is built
// (embed_page.cmake writes their bytes into page_files.cpp).
#pragma once

#include <stddef.h>

struct PageFile {
    const char *name; // the path below "/", e.g. "app.js"
    const char *type; // its Content-Type
    const unsigned char *data;
    size_t size;
};

extern const PageFile PAGE_FILES[];
extern const size_t PAGE_FILE_COUNT;
