// Helpers shared by the string tests: readable output of UTF-16 text and a recorder of failed
// checks (through cDebug's test seam) so that a test can see an assertion text and go on.
#pragma once

#include <string>
#include <vector>

#include "Base/Debug.h"
#include "Base/String.h"
#include "Platform/CodePage.h"

namespace StringTest
{

inline std::string U8(const char16_t* text) { return Quenstrel::Platform::Utf16ToUtf8(text); }
inline std::string U8(const std::u16string& text) { return Quenstrel::Platform::Utf16ToUtf8(text); }

// Installs a failure handler for its lifetime and keeps every failed check's full text.
class FailureRecorder
{
public:
    FailureRecorder() : mPrevious(Quenstrel::Common::cDebug::SetFailureHandler(&Record)) { Texts().clear(); }
    ~FailureRecorder() { Quenstrel::Common::cDebug::SetFailureHandler(mPrevious); }
    FailureRecorder(const FailureRecorder&) = delete;
    FailureRecorder& operator=(const FailureRecorder&) = delete;

    size_t Count() const { return Texts().size(); }
    // True when some failed check showed this expression.
    bool Saw(const std::u16string& expression) const
    {
        for (const auto& text : Texts())
            if (text.find(u"Expression: " + expression) != std::u16string::npos)
                return true;
        return false;
    }
    void Reset() { Texts().clear(); }

private:
    static std::vector<std::u16string>& Texts()
    {
        static std::vector<std::u16string> texts;
        return texts;
    }
    static void Record(const char16_t* text) { Texts().push_back(text); }

    Quenstrel::Common::cDebug::FailureHandler mPrevious;
};

}  // namespace StringTest
