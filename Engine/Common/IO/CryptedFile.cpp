#include "IO/CryptedFile.h"

#include <cstring>

#include "Base/Debug.h"
#include "Base/Exception.h"
#include "Base/TextManager.h"
#include "Base/Utils.h"
#include "IO/Aes128.h"
#include "IO/FileStream.h"
#include "IO/Path.h"
#include "IO/RiffRW.h"
#include "Multithreading/CriticalSection.h"
#include "Platform/FileSystem.h"
#include "Platform/Random.h"

namespace Quenstrel::Common
{

namespace
{

constexpr unsigned kFormType = RiffFourCC("QNCR");
constexpr unsigned kSizeChunk = RiffFourCC("SIZE");
constexpr unsigned kDataChunk = RiffFourCC("DATA");
constexpr int kBlock = cAes128::kBlockSize;

struct sFileKey
{
    unsigned char mBytes[cCryptedFile::kFileKeySize];
};

// The file key every build has used so far: files written with it must keep opening.
constexpr sFileKey kDefaultFileKey = {{0x48, 0x0F, 0xF0, 0xE8, 0x86, 0x3B, 0xDD, 0x4B, 0x5E, 0x63, 0x6F,
                                       0xAA, 0x03, 0xF6, 0x0E, 0x66, 0x4E, 0xDD, 0x08, 0x28, 0x96, 0xF7,
                                       0xC6, 0x25, 0xFB, 0x56, 0xB5, 0xF8, 0x98, 0x5F, 0xE8, 0x60}};

cCriticalSection sFileKeyLock;
sFileKey sCurrentFileKey = kDefaultFileKey;  // constant-initialised: usable by any static

// The key and vector of one file, wiped when they go.
struct sKeyMaterial
{
    unsigned char mBytes[32];

    // From the file name of pPath (the units' low bytes), the file key and the caller's key.
    sKeyMaterial(const cString& pPath, const unsigned char* pKey)
    {
        const cString name = cPath::FileNameWithExt(pPath);
        if (name.Length() == 0)
            throw cMessageException(u"Invalid encrypted file name");
        cBlockLocker lock(sFileKeyLock);
        for (int i = 0; i < 32; ++i)
        {
            unsigned char b = uint8_t(name[i % name.Length()]) ^ sCurrentFileKey.mBytes[i];
            if (pKey)
                b ^= pKey[i % 16];
            mBytes[i] = b;
        }
    }
    ~sKeyMaterial() { cAes128::Wipe(mBytes, sizeof mBytes); }
    sKeyMaterial(const sKeyMaterial&) = delete;
    sKeyMaterial& operator=(const sKeyMaterial&) = delete;

    const unsigned char* Key() const { return mBytes; }
    const unsigned char* Iv() const { return mBytes + 16; }
};

void PutUint(cStream& pStream, unsigned pValue)
{
    const unsigned char bytes[4] = {uint8_t(pValue), uint8_t(pValue >> 8), uint8_t(pValue >> 16), uint8_t(pValue >> 24)};
    pStream.Write(bytes, sizeof(bytes));
}

[[noreturn]] void InvalidSize()
{
    throw cMessageException(u"Invalid encrypted data size");
}

// Writes the encrypted form of the bytes to pTarget, keyed by the file name of pKeyPath.
void WriteCrypted(const cString& pTarget, const cString& pKeyPath, const void* pData, int pLength, const unsigned char* pKey)
{
    QASSERT(pLength >= 0 && (pData || pLength == 0));
    if (pLength < 0 || (!pData && pLength > 0))
        pLength = 0;
    const sKeyMaterial material(pKeyPath, pKey);
    const unsigned plain = unsigned(pLength);
    const unsigned padded = (plain + (kBlock - 1)) / kBlock * kBlock;  // below 2^31 + 16: no wrap
    tArray<unsigned char> buffer;
    buffer.SetCount(int(padded));
    if (padded)
    {
        std::memset(&buffer[0], 0, padded);
        std::memcpy(&buffer[0], pData, plain);
        cAes128(material.Key()).EncryptCbc(&buffer[0], padded, material.Iv());
    }

    cFileStream file;
    file.Create(pTarget, true);
    cRiffWriter writer(file, kFormType);
    writer.Descend(kSizeChunk);
    PutUint(writer, plain);
    writer.Ascend();
    writer.Descend(kDataChunk);
    if (padded)
        writer.Write(&buffer[0], padded);
    writer.Finish();
    file.CloseChecked();
}

// The content of the encrypted form in pFile from its position 0, keyed by the file name of
// pKeyPath.
void ReadCrypted(cStream& pFile, const cString& pKeyPath, tArray<unsigned char>& pBytes, const unsigned char* pKey)
{
    unsigned formType = 0;
    cRiffReader reader(pFile, formType, kFormType);
    reader.DescendChk(kSizeChunk);
    unsigned char lengthBytes[4];
    reader.Read(lengthBytes, sizeof lengthBytes, u"block");
    const unsigned plain = unsigned(lengthBytes[0]) | (unsigned(lengthBytes[1]) << 8) | (unsigned(lengthBytes[2]) << 16) |
                           (unsigned(lengthBytes[3]) << 24);
    reader.Ascend();
    if (plain == 0)
    {
        pBytes.SetCount(0);
        return;
    }
    reader.DescendChk(kDataChunk);
    const unsigned size = reader.Size();
    // Checked before anything is allocated: the chunk must hold whole blocks, all of them in
    // the file, and at least the plain length.
    const unsigned fileSize = pFile.Size();
    const unsigned position = pFile.Position();
    const unsigned left = position < fileSize ? fileSize - position : 0;
    if (size == 0 || size % kBlock != 0 || size > left || plain > size || size > 0x7FFFFFFFu)
        InvalidSize();
    pBytes.SetCount(int(size));
    reader.Read(&pBytes[0], size, u"block");
    {
        const sKeyMaterial material(pKeyPath, pKey);
        cAes128(material.Key()).DecryptCbc(&pBytes[0], size, material.Iv());
    }
    pBytes.SetCount(int(plain));
}

// The content of the encrypted file pSource, keyed by the file name of pKeyPath.
void ReadCrypted(const cString& pSource, const cString& pKeyPath, tArray<unsigned char>& pBytes, const unsigned char* pKey)
{
    cFileStream file;
    file.Open(pSource, true, true);
    ReadCrypted(file, pKeyPath, pBytes, pKey);
}

// Whether the held file is in the encrypted form, by the test of cRiffReader::IsRiffFile; the
// position goes back to 0.
bool HeldIsCrypted(cFileStream& pFile)
{
    if (pFile.Size() < 12)
        return false;
    unsigned char header[12];
    pFile.Read(header, sizeof header, u"block");
    pFile.SetPosition(0);
    auto word = [&](int pAt) {
        return unsigned(header[pAt]) | (unsigned(header[pAt + 1]) << 8) | (unsigned(header[pAt + 2]) << 16) |
               (unsigned(header[pAt + 3]) << 24);
    };
    return word(0) == RiffFourCC("RIFF") && word(8) == kFormType;
}

// The whole held file from position 0, refused as cFileStream::ReadAll refuses a file too
// large for an array. The size is 32-bit: a byte left behind it shows a file of 4 GiB or more.
void ReadHeld(cFileStream& pFile, tArray<unsigned char>& pBytes)
{
    const unsigned size = pFile.Size();
    if (size > 0x7FFFFFFFu)
        pFile.Fail(cTextManager::Instance()->GetText(u"cFileStream_FileTooLarge"));
    pBytes.SetCount(int(size));
    if (size)
        pFile.Read(&pBytes[0], size, u"block");
    unsigned char more;
    if (pFile.Read(&more, 1) != 0)
        pFile.Fail(cTextManager::Instance()->GetText(u"cFileStream_FileTooLarge"));
}

// The file under the exclusive share mode, for the whole of a conversion: no other handle can
// then write into the file that is about to be replaced, and one that has it open already makes
// the conversion fail with the sharing violation (32) before anything is written.
void HoldExclusively(cFileStream& pFile, const cString& pPath)
{
    pFile.Open(pPath, false, true);
}

bool SameBytes(const tArray<unsigned char>& pA, const tArray<unsigned char>& pB)
{
    return pA.Count() == pB.Count() && (pA.Count() == 0 || std::memcmp(&pA[0], &pB[0], size_t(pA.Count())) == 0);
}

// A new name beside pPath for the converted file.
cString TemporaryPath(const cString& pPath)
{
    uint32_t random[2];
    Platform::RandomBytes(random, sizeof random);
    return pPath + cUtils::FmtStr(u".%08X%08X.tmp", random[0], random[1]);
}

// Writes the converted form with pWrite to a file beside pPath, checks it with pCheck, and moves
// it over pPath; on any failure the temporary file is removed and pPath stays.
template <class Write, class Check>
void ReplaceChecked(const cString& pPath, Write pWrite, Check pCheck)
{
    const cString temporary = TemporaryPath(pPath);
    try
    {
        pWrite(temporary);
        // On the disk before it takes the name: a crash must never leave a cut file there.
        {
            cFileStream written;
            written.Open(temporary, false, true);
            if (!written.Flush())
                throw cLastErrorException();
            written.CloseChecked();
        }
        pCheck(temporary);
        if (!Platform::ReplaceFile(temporary.View(), pPath.View()))
            throw cLastErrorException();
    }
    catch (...)
    {
        Platform::RemoveFile(temporary.View());
        throw;
    }
}

}  // namespace

void cCryptedFile::SetFileKey(const unsigned char* pKey)
{
    cBlockLocker lock(sFileKeyLock);
    std::memcpy(sCurrentFileKey.mBytes, pKey ? pKey : kDefaultFileKey.mBytes, sizeof sCurrentFileKey.mBytes);
}

bool cCryptedFile::IsCrypted(const cString& pPath)
{
    return cRiffReader::IsRiffFile(pPath, kFormType);
}

void cCryptedFile::ReadAll(const cString& pPath, tArray<unsigned char>& pBytes, const unsigned char* pKey)
{
    if (!IsCrypted(pPath))
    {
        cFileStream::ReadAll(pPath, pBytes);
        return;
    }
    ReadCrypted(pPath, pPath, pBytes, pKey);
}

void cCryptedFile::WriteAll(const cString& pPath, const tArray<unsigned char>& pBytes, const unsigned char* pKey)
{
    WriteCrypted(pPath, pPath, pBytes.Count() ? &pBytes[0] : nullptr, pBytes.Count(), pKey);
}

void cCryptedFile::WriteAll(const cString& pPath, const void* pData, int pLength, const unsigned char* pKey)
{
    WriteCrypted(pPath, pPath, pData, pLength, pKey);
}

void cCryptedFile::EnsureCrypted(const cString& pPath)
{
    if (IsCrypted(pPath))
        return;
    cFileStream original;
    HoldExclusively(original, pPath);
    if (HeldIsCrypted(original))  // converted before the hold was had
        return;
    tArray<unsigned char> plain;
    ReadHeld(original, plain);
    // The temporary file is keyed by the final name, so it reads back as the file will.
    ReplaceChecked(
        pPath,
        [&](const cString& pTemporary) {
            WriteCrypted(pTemporary, pPath, plain.Count() ? &plain[0] : nullptr, plain.Count(), nullptr);
        },
        [&](const cString& pTemporary) {
            tArray<unsigned char> again;
            ReadCrypted(pTemporary, pPath, again, nullptr);
            if (!SameBytes(plain, again))
                throw cMessageException(u"Encryption bug");
        });
    original.Close();  // the replaced file, never written through this handle
}

void cCryptedFile::EnsureDecrypted(const cString& pPath)
{
    if (!IsCrypted(pPath))
        return;
    cFileStream original;
    HoldExclusively(original, pPath);
    if (!HeldIsCrypted(original))  // converted before the hold was had
        return;
    tArray<unsigned char> content;
    ReadCrypted(original, pPath, content, nullptr);
    ReplaceChecked(
        pPath, [&](const cString& pTemporary) { cFileStream::WriteAll(pTemporary, content); },
        [&](const cString& pTemporary) {
            tArray<unsigned char> again;
            cFileStream::ReadAll(pTemporary, again);
            if (!SameBytes(content, again))
                throw cMessageException(u"Encryption bug");
        });
    original.Close();
}

}  // namespace Quenstrel::Common
