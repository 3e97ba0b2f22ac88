#pragma once

// libjpeg's error handling for the JPEG encoder and decoder: errors jump back to the caller's
// setjmp instead of ending the process, and every message goes to the log, never to stderr.

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

struct YJPEGErrorManager {
    jpeg_error_mgr manager;
    jmp_buf jump;
    const char* tag;
};

// Points cinfo->err at errors. Call before jpeg_create_*; the caller's setjmp on errors->jump
// catches every error.
void yInstallJPEGErrorManager(j_common_ptr cinfo, YJPEGErrorManager* errors, const char* tag);
