// Helpers shared by the string tests: readable output of UTF-16 text, and the tests' recorder of
// failed checks so that a test can see an assertion text and go on.
#pragma once

#include <string>

#include "FailureRecorder.h"
#include "Base/String.h"
#include "Platform/CodePage.h"

namespace StringTest
{

inline std::string U8(const char16_t* text) { return Quenstrel::Platform::Utf16ToUtf8(text); }
inline std::string U8(const std::u16string& text) { return Quenstrel::Platform::Utf16ToUtf8(text); }

using TestSupport::FailureRecorder;

}  // namespace StringTest
