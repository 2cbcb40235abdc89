// Base64 between bytes and UTF-16 text: the standard alphabet, "=" padding, no line breaks.
// The plugin sends its button images as text made by EncodeS. Decoding accepts "=" anywhere in
// a group of four and completes a short last group with "="; anything outside the alphabet
// (a character above 'z' included) makes the text invalid. The tables are filled before any
// caller runs and never change, so every function may be called from any thread.
#pragma once

#include "Base/Array.h"
#include "Base/String.h"
#include "Platform/Platform.h"

namespace Quenstrel::Common
{

class QUENSTREL_COMMON_API cBase64
{
public:
    // The alphabet, and for each character code from '+' (43) to 'z' (122), at code - 43, its
    // place in the alphabet or 255.
    static const char* sEncodeTbl;
    static unsigned char sDecodeTbl[80];
    static int sDecodeTableInitialized;

    // Writes 4 characters for every started group of 3 bytes, without a terminator; returns the
    // number of characters, 0 for a size below 1.
    static int Encode(const unsigned char* pData, int pSize, char16_t* pOut);
    // The same text as a string; the empty string for a size below 1.
    static cString EncodeS(const unsigned char* pData, int pSize);
    // The number of bytes the text decodes to, or -1 when it is not Base64 (groups before the
    // bad one may already be written). With pOut null it only counts.
    static int Decode(const char16_t* pText, int pLength, unsigned char* pOut);
    static int DecodeS(const cString& pText, unsigned char* pOut) { return Decode(pText, pText.Length(), pOut); }
    // Sets pOut's count to the byte count and decodes into it; false (pOut unchanged) for a text
    // that is not Base64.
    static bool DecodeS(const cString& pText, tArray<unsigned char>& pOut);

private:
    static void EncodeBlock(const unsigned char* pIn, char16_t* pOut, int pCount);
    static int DecodeBlock(const char16_t* pIn, unsigned char* pOut);
    static int InitDecodeTable();
};

}  // namespace Quenstrel::Common
