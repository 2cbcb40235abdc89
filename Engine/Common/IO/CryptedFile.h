// cCryptedFile keeps a whole file's bytes encrypted on disk: a RIFF container of form type
// "QNCR" holding the plain length (chunk "SIZE") and the AES-128 CBC ciphertext of the content,
// zero-padded to whole blocks (chunk "DATA"). Reading a file that is not in this form returns
// its bytes as they are, so callers read encrypted and plain files alike.
//
// The key and the initialization vector come from 32 bytes of key material built for each file:
// byte i is the low byte of the file name's unit (i modulo its length) XOR byte i of the file
// key XOR, when the caller gives one, byte (i modulo 16) of the caller's 16-byte key. A file
// thus decrypts only under the name it was written with. The file key is a process-wide
// setting (SetFileKey) whose default is the value every earlier build used, so existing files
// still open; a host that wants files no other build reads sets its own. Key material is wiped
// after use. A wrong name or key is not detected: it gives wrong bytes of the plain length.
//
// Threads: no state is shared but the file key, which a host sets before files are read or
// written; calls for different files may run at once. A writer, and a conversion, hold their
// file exclusively.
#pragma once

#include "Base/Array.h"
#include "Base/String.h"
#include "Platform/Platform.h"

namespace Quenstrel::Common
{

class QUENSTREL_COMMON_API cCryptedFile
{
public:
    cCryptedFile() = delete;

    static constexpr int kFileKeySize = 32;

    // Replaces the file key by 32 bytes; null restores the default.
    static void SetFileKey(const unsigned char* pKey);

    // Whether the file is in the encrypted form; throws cLastErrorException when it cannot be
    // opened.
    static bool IsCrypted(const cString& pPath);

    // The content, decrypted when the file is in the encrypted form, else its bytes as they
    // are. pKey: 16 bytes or null. Throws cLastErrorException when the file cannot be opened,
    // cRiffException or cStreamException for a broken container, and cMessageException
    // "Invalid encrypted data size" when the sizes disagree with each other or with the file,
    // or "Invalid encrypted file name" for a path without a file name; nothing is allocated
    // for sizes the file cannot hold.
    static void ReadAll(const cString& pPath, tArray<unsigned char>& pBytes, const unsigned char* pKey = nullptr);
    // Writes the bytes in the encrypted form; throws when the file cannot be created or a write
    // falls short.
    static void WriteAll(const cString& pPath, const tArray<unsigned char>& pBytes, const unsigned char* pKey = nullptr);
    // pLength bytes from pData (null with a length of 0 writes an empty content).
    static void WriteAll(const cString& pPath, const void* pData, int pLength, const unsigned char* pKey = nullptr);

    // Converts a plain file to the encrypted form (without caller key); nothing for one that is
    // already encrypted. The new form is written beside the file, read back and compared, and
    // only then moved over it: on any failure the file stays as it was ("Encryption bug" when
    // the reading differs). The file is held under the exclusive share mode from its reading
    // until the new form has its name, so no other handle writes into the file being replaced:
    // a file that another handle has open fails with cLastErrorException of the sharing
    // violation (32), and one that cannot be written with 5.
    static void EnsureCrypted(const cString& pPath);
    // Converts an encrypted file (written without caller key) back to plain bytes, in the same
    // safe way and under the same hold; nothing for a plain file.
    static void EnsureDecrypted(const cString& pPath);
};

}  // namespace Quenstrel::Common
