// Installs cDebug's test handler for one scope, so that failed checks are recorded instead of
// ending the test program; the previous handler comes back at the end of the scope.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "Base/Debug.h"

namespace TestSupport
{

class FailureRecorder
{
public:
    FailureRecorder() : mPrevious(Quenstrel::Common::cDebug::SetFailureHandler(&Record))
    {
        std::lock_guard<std::mutex> lock(Mutex());
        Texts().clear();
    }
    ~FailureRecorder() { Quenstrel::Common::cDebug::SetFailureHandler(mPrevious); }
    FailureRecorder(const FailureRecorder&) = delete;
    FailureRecorder& operator=(const FailureRecorder&) = delete;

    std::vector<std::u16string> Failures() const
    {
        std::lock_guard<std::mutex> lock(Mutex());
        return Texts();
    }
    size_t Count() const { return Failures().size(); }
    // The last recorded text as UTF-8 (ASCII is all the checks write), or "" when none.
    std::string Last() const
    {
        const auto all = Failures();
        return all.empty() ? std::string() : std::string(all.back().begin(), all.back().end());
    }

private:
    static void Record(const char16_t* text)
    {
        std::lock_guard<std::mutex> lock(Mutex());
        Texts().push_back(text);
    }
    static std::mutex& Mutex()
    {
        static std::mutex mutex;
        return mutex;
    }
    static std::vector<std::u16string>& Texts()
    {
        static std::vector<std::u16string> texts;
        return texts;
    }

    Quenstrel::Common::cDebug::FailureHandler mPrevious;
};

}  // namespace TestSupport
