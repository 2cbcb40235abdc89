// The library's exceptions, thrown by value for stream, file and parse failures (misuse is an
// assertion instead). Every exception class derives from cException, so one handler catches
// them all, and Message() gives the text to show or log. cMessageException carries a ready
// text; cLastErrorException carries an error code in the Windows numbering and yields its text.
// An exception object belongs to one thread at a time; its message text may be shared.
#pragma once

#include <cstdint>

#include "Base/String.h"
#include "Platform/Platform.h"

namespace Quenstrel::Common
{

// No virtual destructor: an exception object is always destroyed as the class that was thrown.
class QUENSTREL_COMMON_API cException
{
public:
    cException() = default;
    cException(const cException&) = default;
    cException(cException&&) = default;
    cException& operator=(const cException&) = default;
    cException& operator=(cException&&) = default;

    // The empty string.
    virtual cString Message() const;
};

class QUENSTREL_COMMON_API cMessageException : public cException
{
public:
    // Keeps the message; the buffer is shared, not copied.
    cMessageException(const cString& pMessage) : mMessage(pMessage) {}
    cMessageException(const cMessageException&) = default;
    cMessageException(cMessageException&&) = default;
    cMessageException& operator=(const cMessageException&) = default;
    cMessageException& operator=(cMessageException&&) = default;

    cString Message() const override;

private:
    cString mMessage;
};

class QUENSTREL_COMMON_API cLastErrorException : public cException
{
public:
    // A negative code takes the calling thread's last error now, so a default-constructed object
    // holds the error of the call that just failed. A null module gives the empty name.
    cLastErrorException(int pCode = -1, const char16_t* pModule = nullptr);
    cLastErrorException(const cLastErrorException&) = default;
    cLastErrorException(cLastErrorException&&) = default;
    cLastErrorException& operator=(const cLastErrorException&) = default;
    cLastErrorException& operator=(cLastErrorException&&) = default;

    // cUtils::LastErrorStr of the code and module: the text without trailing line breaks, empty
    // when there is none.
    cString Message() const override;

private:
    uint32_t mCode;
    cString mModule;
};

}  // namespace Quenstrel::Common
