/*
 * Pins down the translation of Linux errno values into Windows error numbers, the last error kept
 * for each thread, and the texts that belong to the numbers. Files and sockets have separate
 * mappings, since one errno can need a different number for each. The final test looks at the
 * loaded shared library itself, to see which of these functions it exports.
 */
#include "Platform/LastError.h"

#include <cerrno>
#include <dlfcn.h>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "Platform/LastError_Linux.h"

using namespace Quenstrel::Platform;

TEST(LastError, IsPerThreadAndMappedFromErrno)
{
    EXPECT_EQ(SetLastErrorFromErrno(ENOENT), 2u);
    EXPECT_EQ(LastError(), 2u);
    // Starts at 99, so the 0 seen afterwards must have been read by the other thread, whose last
    // error was never set.
    uint32_t seenByOther = 99;
    std::thread([&] { seenByOther = LastError(); }).join();
    EXPECT_EQ(seenByOther, 0u);
    EXPECT_EQ(LastError(), 2u);
}

TEST(LastError, MapsErrnoOfFilesAndSocketsToWindowsNumbers)
{
    // Pairs one errno with its number for files and its number for sockets: EACCES is 5 for a file
    // but 10013 for a socket, while ECONNRESET is 10054 for both.
    struct Case
    {
        int errnoValue;
        uint32_t code;
        uint32_t socketCode;
    };
    const Case cases[] = {
        {0, 0, 0},
        {ENOENT, 2, 2},
        {ENOTDIR, 3, 3},
        {EACCES, 5, 10013},
        {EBADF, 6, 10009},
        {ENOMEM, 8, 10055},
        {EINVAL, 87, 10022},
        {EPIPE, 109, 10058},
        {ENOSPC, 112, 112},
        {ENOTEMPTY, 145, 10066},
        {EEXIST, 183, 183},
        {ENAMETOOLONG, 206, 10063},
        {ETIMEDOUT, 1460, 10060},
        {ECONNRESET, 10054, 10054},
        {ECONNREFUSED, 10061, 10061},
        {EAGAIN, 170, 10035},
        {EINTR, 1223, 10004},
        {EADDRINUSE, 10048, 10048},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(ErrorCodeFromErrno(c.errnoValue), c.code) << c.errnoValue;
        EXPECT_EQ(SocketErrorCodeFromErrno(c.errnoValue), c.socketCode) << c.errnoValue;
    }
    EXPECT_EQ(SetLastErrorFromSocketErrno(ECONNRESET), 10054u);
    EXPECT_EQ(LastError(), 10054u);
    EXPECT_EQ(ErrorCodeFromErrno(100000), 31u);  // unknown errnos still fail visibly
}

// Every code the mapping can produce has a text, so no failure is ever reported without one.
TEST(LastError, EveryProducibleCodeHasAText)
{
    // Linux errno values all lie below 200, so the loop covers them together with unused numbers
    // that take the fallback.
    for (int e = 0; e < 200; ++e)
    {
        ASSERT_NE(KnownErrorText(ErrorCodeFromErrno(e)), nullptr) << e;
        ASSERT_NE(KnownErrorText(SocketErrorCodeFromErrno(e)), nullptr) << e;
    }
    for (uint32_t code : {32u, 122u, 12002u, 12029u, 11001u})
        EXPECT_NE(KnownErrorText(code), nullptr) << code;
    EXPECT_EQ(std::u16string(ErrorText(32)), u"The process cannot access the file because it is being used by another process.");
    EXPECT_EQ(KnownErrorText(987654), nullptr);
    EXPECT_EQ(std::u16string(ErrorText(987654)), u"Unknown error 987654.");
}

// The errno mapping is the layer's own business: the library exports the Windows-numbered last
// error and its texts, and no function that takes an errno.
TEST(LastError, LibraryExportsNoErrnoMapping)
{
    // RTLD_NOLOAD returns a handle only if the library is already in the process, so the test
    // cannot load a copy by itself. The handle still counts as a reference, which dlclose gives
    // back.
    void* library = dlopen("libQuenstrelEngine.Common.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr) << dlerror();
    // Finding these two first shows that the lookup works; without them, the missing names below
    // would prove nothing.
    EXPECT_NE(dlsym(library, "_ZN9Quenstrel8Platform12SetLastErrorEj"), nullptr);
    EXPECT_NE(dlsym(library, "_ZN9Quenstrel8Platform14KnownErrorTextEj"), nullptr);
    for (const char* name : {"_ZN9Quenstrel8Platform21SetLastErrorFromErrnoEi", "_ZN9Quenstrel8Platform18ErrorCodeFromErrnoEi",
                             "_ZN9Quenstrel8Platform24SocketErrorCodeFromErrnoEi",
                             "_ZN9Quenstrel8Platform27SetLastErrorFromSocketErrnoEi"})
        EXPECT_EQ(dlsym(library, name), nullptr) << name;
    dlclose(library);
}
