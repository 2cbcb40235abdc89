/*
 * Remembers one error number per thread and turns numbers into fixed English sentences. LastError
 * and SetLastError only read and write the thread-local number; the text functions take the code
 * as an argument and never look at the stored one, so asking for a text leaves it as it was.
 * ErrorText first asks KnownErrorText, which scans a constant table, and composes a sentence with
 * the number in a per-thread buffer when the scan finds no row.
 */
#include "Platform/LastError.h"

#include <cstddef>

namespace Quenstrel::Platform
{

namespace
{

// Starts at zero in every thread, so a failure on one thread cannot overwrite the code another is
// about to read, and no lock is needed. The unnamed namespace leaves the two accessors below as
// the only way to it.
thread_local uint32_t tLastError = 0;

// Pairs a code with its text. The pointer refers to a string literal, so a row owns nothing and
// its text lasts as long as the program.
struct TextRow
{
    uint32_t code;
    const char16_t* text;
};

// The ascending order only helps the reader: the lookup compares row by row and would find a code
// anywhere. Codes must be unique, as the first match wins and a later duplicate would never be
// returned. Each code that kErrnoTable in LastError_Linux.h can yield has a row here, and so has
// its fallback 31; a new code there needs a row here too, or its text becomes the generic one.
constexpr TextRow kTexts[] = {
    {0, u"The operation completed successfully."},
    {1, u"Incorrect function."},
    {2, u"The system cannot find the file specified."},
    {3, u"The system cannot find the path specified."},
    {4, u"The system cannot open the file."},
    {5, u"Access is denied."},
    {6, u"The handle is invalid."},
    {8, u"Not enough memory resources are available to process this command."},
    {14, u"Not enough memory resources are available to complete this operation."},
    {17, u"The system cannot move the file to a different disk drive."},
    {18, u"There are no more files."},
    {19, u"The media is write protected."},
    {21, u"The device is not ready."},
    {31, u"A device attached to the system is not functioning."},
    {32, u"The process cannot access the file because it is being used by another process."},
    {33, u"The process cannot access the file because another process has locked a portion of the file."},
    {38, u"Reached the end of the file."},
    {50, u"The request is not supported."},
    {80, u"The file exists."},
    {87, u"The parameter is incorrect."},
    {109, u"The pipe has been ended."},
    {112, u"There is not enough space on the disk."},
    {122, u"The data area passed to a system call is too small."},
    {123, u"The filename, directory name, or volume label syntax is incorrect."},
    {128, u"There are no child processes to wait for."},
    {131, u"An attempt was made to move the file pointer before the beginning of the file."},
    {132, u"The file pointer cannot be set on the specified device or file."},
    {145, u"The directory is not empty."},
    {156, u"The recipient process has refused the signal."},
    {161, u"The specified path is invalid."},
    {170, u"The requested resource is in use."},
    {183, u"Cannot create a file when that file already exists."},
    {193, u"The file is not a valid application."},
    {206, u"The filename or extension is too long."},
    {223, u"The file size exceeds the limit allowed and cannot be saved."},
    {232, u"The pipe is being closed."},
    {233, u"No process is on the other end of the pipe."},
    {258, u"The wait operation timed out."},
    {267, u"The directory name is invalid."},
    {487, u"Attempt to access invalid address."},
    {534, u"Arithmetic result exceeded 32 bits."},
    {995, u"The I/O operation has been aborted because of either a thread exit or an application request."},
    {997, u"Overlapped I/O operation is in progress."},
    {998, u"Invalid access to memory location."},
    {1113, u"No mapping for the Unicode character exists in the target multi-byte code page."},
    {1117, u"The request could not be performed because of an I/O device error."},
    {1142, u"An attempt was made to create more links on a file than the file system supports."},
    {1168, u"Element not found."},
    {1223, u"The operation was canceled by the user."},
    {1444, u"The thread identifier is invalid."},
    {1460, u"This operation returned because the timeout period expired."},
    {1816, u"Not enough quota is available to process this command."},
    {1921, u"The name of the file cannot be resolved by the system."},
    {10004, u"A blocking operation was interrupted by a call to WSACancelBlockingCall."},
    {10009, u"The file handle supplied is not valid."},
    {10013, u"An attempt was made to access a socket in a way forbidden by its access permissions."},
    {10014, u"The system detected an invalid pointer address in attempting to use a pointer argument in a call."},
    {10022, u"An invalid argument was supplied."},
    {10024, u"Too many open sockets."},
    {10035, u"A non-blocking socket operation could not be completed immediately."},
    {10036, u"A blocking operation is currently executing."},
    {10037, u"An operation was attempted on a non-blocking socket that already had an operation in progress."},
    {10038, u"An operation was attempted on something that is not a socket."},
    {10039, u"A required address was omitted from an operation on a socket."},
    {10040, u"A message sent on a datagram socket was larger than the internal message buffer or some other network limit, or the buffer used to receive a datagram into was smaller than the datagram itself."},
    {10041, u"A protocol was specified in the socket function call that does not support the semantics of the socket type requested."},
    {10042, u"An unknown, invalid, or unsupported option or level was specified in a getsockopt or setsockopt call."},
    {10043, u"The requested protocol has not been configured into the system, or no implementation for it exists."},
    {10044, u"The support for the specified socket type does not exist in this address family."},
    {10045, u"The attempted operation is not supported for the type of object referenced."},
    {10046, u"The protocol family has not been configured into the system or no implementation for it exists."},
    {10047, u"An address incompatible with the requested protocol was used."},
    {10048, u"Only one usage of each socket address (protocol/network address/port) is normally permitted."},
    {10049, u"The requested address is not valid in its context."},
    {10050, u"A socket operation encountered a dead network."},
    {10051, u"A socket operation was attempted to an unreachable network."},
    {10052, u"The connection has been broken due to keep-alive activity detecting a failure while the operation was in progress."},
    {10053, u"An established connection was aborted by the software in your host machine."},
    {10054, u"An existing connection was forcibly closed by the remote host."},
    {10055, u"An operation on a socket could not be performed because the system lacked sufficient buffer space or because a queue was full."},
    {10056, u"A connect request was made on an already connected socket."},
    {10057, u"A request to send or receive data was disallowed because the socket is not connected and (when sending on a datagram socket using a sendto call) no address was supplied."},
    {10058, u"A request to send or receive data was disallowed because the socket had already been shut down in that direction with a previous shutdown call."},
    {10059, u"Too many references to some kernel object."},
    {10060, u"A connection attempt failed because the connected party did not properly respond after a period of time, or established connection failed because connected host has failed to respond."},
    {10061, u"No connection could be made because the target machine actively refused it."},
    {10063, u"Name component or name was too long."},
    {10064, u"A socket operation failed because the destination host was down."},
    {10065, u"A socket operation was attempted to an unreachable host."},
    {10066, u"Cannot remove a directory that is not empty."},
    {10093, u"Either the application has not called WSAStartup, or WSAStartup failed."},
    {11001, u"No such host is known."},
    {11002, u"This is usually a temporary error during hostname resolution and means that the local server did not receive a response from an authoritative server."},
    {11004, u"The requested name is valid, but no data of the requested type was found."},
    // The WinHTTP numbering of the HTTP and WebSocket clients.
    {12001, u"No more handles could be generated at this time."},
    {12002, u"The operation timed out."},
    {12004, u"An internal error occurred."},
    {12005, u"The URL is invalid."},
    {12006, u"The URL does not use a recognized protocol."},
    {12007, u"The server name or address could not be resolved."},
    {12009, u"A request to query or set an option specified an invalid value."},
    {12017, u"The operation was canceled."},
    {12019, u"The requested operation cannot be carried out because the handle supplied is not in the correct state."},
    {12029, u"A connection with the server could not be established."},
    {12030, u"The connection with the server was terminated abnormally."},
    {12031, u"The connection with the server was reset."},
    {12037, u"The date in the certificate is invalid or has expired."},
    {12038, u"The host name in the certificate is invalid or does not match."},
    {12044, u"The server requests client authentication."},
    {12045, u"The certificate authority is invalid or incorrect."},
    {12152, u"The server returned an invalid or unrecognized response."},
    {12153, u"The supplied header is invalid."},
    {12157, u"An error occurred in the secure channel support."},
    {12175, u"A security error occurred."},
    {12183, u"The size of the response headers exceeds the limit."},
};

}  // namespace

// Reading does not clear the code: it stays until the thread's next SetLastError, so a value read
// after a call that succeeded may stem from an earlier failure.
uint32_t LastError()
{
    return tLastError;
}

// Takes any number, with or without a row in the table; zero puts the thread back in its starting
// state.
void SetLastError(uint32_t code)
{
    tLastError = code;
}

// Scans from the first row and stops at the match: code 5 is met at the sixth row and gives
// "Access is denied.", while 7 has no row and runs through the whole table.
const char16_t* KnownErrorText(uint32_t code)
{
    for (const TextRow& row : kTexts)
        if (row.code == code)
            return row.text;
    // Null can only mean an unknown code, since each row holds a text; 0 is a known code and gets
    // the success text.
    return nullptr;
}

// Never returns null, so the result can be printed without a check. A caller that keeps the text
// of a code without a row must copy it, for the next such code on the same thread writes over it.
const char16_t* ErrorText(uint32_t code)
{
    // Known codes leave here without touching the buffer, so the text of an earlier unknown code
    // survives them.
    if (const char16_t* text = KnownErrorText(code))
        return text;
    // The longest text takes 26 units: 14 for the prefix, 10 digits for 4294967295, the full stop
    // and the terminator. Nothing below checks the bound, so a longer prefix must still fit within
    // 40.
    thread_local char16_t tUnknown[40];
    static const char16_t kPrefix[] = u"Unknown error ";
    // The next free place in the buffer throughout: 14 once the prefix is copied without its
    // terminator, so the digits follow its last space directly.
    std::size_t n = 0;
    for (; kPrefix[n]; ++n)
        tUnknown[n] = kPrefix[n];
    // Division yields the lowest digit first, so the digits are parked here and reversed
    // afterwards; ten places suffice for any 32-bit value.
    char16_t digits[10];
    std::size_t d = 0;
    // The body runs before the test, so at least one digit is written. For 1234 the array receives
    // 4, 3, 2, 1 and d ends at 4.
    do
    {
        digits[d++] = char16_t(u'0' + code % 10);
        code /= 10;
    } while (code);
    // d stands one past the last digit stored, hence the decrement before the read: 1234 is copied
    // from digits[3] down to digits[0] into places 14 to 17.
    while (d)
        tUnknown[n++] = digits[--d];
    tUnknown[n++] = u'.';
    // Needed on each call because the buffer keeps the previous text: without it, 7 after 1234
    // would read "Unknown error 7.34."
    tUnknown[n] = 0;
    return tUnknown;
}

}  // namespace Quenstrel::Platform
