// The compiler's check of printf-style arguments. On Windows the C++ runtime formats with
// mingw's own printf, which knows %zu and %lld, rather than msvcrt's, which the plain
// "printf" check would hold the code to.
#pragma once

#ifdef _WIN32
#define VESP_PRINTF_FORMAT(text, first) __attribute__((format(gnu_printf, text, first)))
#else
#define VESP_PRINTF_FORMAT(text, first) __attribute__((format(printf, text, first)))
#endif
