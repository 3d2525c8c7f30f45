// msvcrt onto glibc. Most functions take the same arguments on both sides of
// i386 and are wrapped only so that glibc is entered with the 16-byte aligned
// stack it expects (this file is built with -mstackrealign, a Windows caller
// aligns to 4). What differs is rewritten: 16-bit wide characters, the
// runtime's own FILE array, the locale category numbers, _initterm.
#include "alloc_counter.h"
#include "pe_shims.h"

#include <cerrno>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qv::pe
{

namespace
{
// msvcrt's FILE is 32 bytes; the DLL names stdin, stdout and stderr by their
// addresses in _iob.
constexpr int kMsvcrtFileSize = 32;
// Only the addresses of these blocks matter. The DLL computes stream i as _iob plus 32*i, so each
// row must match msvcrt's FILE size for stdout and stderr to be recognised.
unsigned char gIob[3][kMsvcrtFileSize];
// Exported as data. A value of 1 declares single-byte characters to the DLL's runtime.
int gMbCurMax = 1;

// Matches only the three addresses in gIob; any other pointer stops the program, because
// stopInShim never returns.
FILE* hostFile(void* file)
{
    for (int i = 0; i < 3; ++i)
        if (file == gIob[i])
            return i == 0 ? stdin : i == 1 ? stdout : stderr;
    stopInShim("a stdio call on a FILE the DLL opened itself");
}

// Each allocating call is counted, realloc included, while free is not.
void* rtMalloc(size_t size)
{
    alloc::countLibraryAllocation();
    return std::malloc(size);
}
void* rtCalloc(size_t count, size_t size)
{
    alloc::countLibraryAllocation();
    return std::calloc(count, size);
}
void* rtRealloc(void* p, size_t size)
{
    alloc::countLibraryAllocation();
    return std::realloc(p, size);
}
void rtFree(void* p)
{
    std::free(p);
}
char* rtStrdup(const char* s)
{
    alloc::countLibraryAllocation();
    return strdup(s);
}

// The caller's va_list is passed to glibc unchanged; only the FILE pointer is translated.
int rtVfprintf(void* file, const char* format, va_list args)
{
    return std::vfprintf(hostFile(file), format, args);
}
int rtFprintf(void* file, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = std::vfprintf(hostFile(file), format, args);
    va_end(args);
    return n;
}
int rtPrintf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = std::vprintf(format, args);
    va_end(args);
    return n;
}
int rtFputc(int c, void* file)
{
    return std::fputc(c, hostFile(file));
}
int rtFputs(const char* s, void* file)
{
    return std::fputs(s, hostFile(file));
}
size_t rtFwrite(const void* p, size_t size, size_t count, void* file)
{
    return std::fwrite(p, size, count, hostFile(file));
}

// Windows wide characters are 16 bits and glibc's wchar_t is 32, so this counts 16-bit units up to
// the first zero: u"ab" gives 2.
size_t rtWcslen(const char16_t* s)
{
    size_t n = 0;
    while (s[n])
        ++n;
    return n;
}

using Initializer = void (*)();
// Runs each non-null pointer in [begin, end) in ascending address order. Null entries in the table
// are skipped.
void rtInitterm(Initializer* begin, Initializer* end)
{
    for (; begin < end; ++begin)
        if (*begin)
            (*begin)();
}

// msvcrt: LC_ALL 0, COLLATE 1, CTYPE 2, MONETARY 3, NUMERIC 4, TIME 5.
char* rtSetlocale(int category, const char* locale)
{
    // The msvcrt category number is the index here, so 2 selects LC_CTYPE. Out-of-range numbers
    // return null, as setlocale does on failure.
    static const int glibc[] = {LC_ALL, LC_COLLATE, LC_CTYPE, LC_MONETARY, LC_NUMERIC, LC_TIME};
    if (category < 0 || category > 5)
        return nullptr;
    return std::setlocale(glibc[category], locale);
}
lconv* rtLocaleconv()
{
    return std::localeconv(); // the char* fields lead in the same order
}

// Collects digits least significant first, then reverses them: 255 in radix 16 gives 'f', then
// 'f', so "ff". A 32-bit value needs at most 32 binary digits plus the terminator.
char* rtUltoa(unsigned long value, char* out, int radix)
{
    char digits[33];
    int n = 0;
    do
    {
        const unsigned long d = value % unsigned(radix);
        digits[n++] = char(d < 10 ? '0' + d : 'a' + d - 10);
        value /= unsigned(radix);
    } while (value != 0 && n < 32);
    for (int i = 0; i < n; ++i)
        out[i] = digits[n - 1 - i];
    out[n] = '\0';
    return out;
}

int* rtErrno()
{
    // Hands the DLL glibc's errno for the calling thread, so an error code set by a shimmed call
    // is visible to the DLL.
    return &errno;
}
void rtSetusermatherr(void*) {}
// Serves both _lock and _unlock and does nothing, so no runtime locking takes place.
void rtLock(int) {}
void rtAmsgExit(int code)
{
    char what[48];
    std::snprintf(what, sizeof what, "the DLL's runtime stopped (_amsg_exit %d)", code);
    stopInShim(what);
}
void rtAbort()
{
    stopInShim("the DLL called abort");
}
void rtExit(int code)
{
    // Ends the whole host process with the DLL's code; no error is reported.
    std::exit(code);
}

void* rtMemcpy(void* d, const void* s, size_t n)
{
    return std::memcpy(d, s, n);
}
void* rtMemmove(void* d, const void* s, size_t n)
{
    return std::memmove(d, s, n);
}
void* rtMemset(void* d, int c, size_t n)
{
    return std::memset(d, c, n);
}
int rtMemcmp(const void* a, const void* b, size_t n)
{
    return std::memcmp(a, b, n);
}
const void* rtMemchr(const void* p, int c, size_t n)
{
    return std::memchr(p, c, n);
}
size_t rtStrlen(const char* s)
{
    return std::strlen(s);
}
int rtStrcmp(const char* a, const char* b)
{
    return std::strcmp(a, b);
}
int rtStrncmp(const char* a, const char* b, size_t n)
{
    return std::strncmp(a, b, n);
}
const char* rtStrchr(const char* s, int c)
{
    return std::strchr(s, c);
}
char* rtStrerror(int e)
{
    return std::strerror(e);
}
int rtAtoi(const char* s)
{
    return std::atoi(s);
}
} // namespace

// Turns a function into an untyped table entry. The entry's data flag keeps its default of false.
#define SHIM(name, f)                                                                              \
    {                                                                                              \
        name, reinterpret_cast<void*>(&f)                                                          \
    }
// importAddress searches this table by exact, case-sensitive name and stops at the closing null
// entry.
const Shim kMsvcrtShims[] = {{"_iob", gIob},
                             {"__mb_cur_max", &gMbCurMax},
                             SHIM("malloc", rtMalloc),
                             SHIM("calloc", rtCalloc),
                             SHIM("realloc", rtRealloc),
                             SHIM("free", rtFree),
                             SHIM("_strdup", rtStrdup),
                             SHIM("vfprintf", rtVfprintf),
                             SHIM("fprintf", rtFprintf),
                             SHIM("printf", rtPrintf),
                             SHIM("fputc", rtFputc),
                             SHIM("fputs", rtFputs),
                             SHIM("fwrite", rtFwrite),
                             SHIM("wcslen", rtWcslen),
                             SHIM("_initterm", rtInitterm),
                             SHIM("setlocale", rtSetlocale),
                             SHIM("localeconv", rtLocaleconv),
                             SHIM("_ultoa", rtUltoa),
                             SHIM("_errno", rtErrno),
                             SHIM("__setusermatherr", rtSetusermatherr),
                             SHIM("_lock", rtLock),
                             SHIM("_unlock", rtLock),
                             SHIM("_amsg_exit", rtAmsgExit),
                             SHIM("abort", rtAbort),
                             SHIM("exit", rtExit),
                             SHIM("memcpy", rtMemcpy),
                             SHIM("memmove", rtMemmove),
                             SHIM("memset", rtMemset),
                             SHIM("memcmp", rtMemcmp),
                             SHIM("memchr", rtMemchr),
                             SHIM("strlen", rtStrlen),
                             SHIM("strcmp", rtStrcmp),
                             SHIM("strncmp", rtStrncmp),
                             SHIM("strchr", rtStrchr),
                             SHIM("strerror", rtStrerror),
                             SHIM("atoi", rtAtoi),
                             {nullptr, nullptr}};
#undef SHIM

} // namespace qv::pe
