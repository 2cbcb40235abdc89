// The tests' one recorder of failed checks: it installs cDebug's test handler for one scope, so
// that a failed check is recorded instead of ending the test program, and the previous handler
// comes back at the end of the scope, also when an assertion of the test returns early.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "Base/Debug.h"

namespace TestSupport
{

// Installs a handler of the test's own for one scope (one that looks at the process while the
// fatal path runs, say); the previous one comes back at the end of the scope.
class FailureHandlerScope
{
public:
    explicit FailureHandlerScope(Quenstrel::Common::cDebug::FailureHandler handler)
        : mPrevious(Quenstrel::Common::cDebug::SetFailureHandler(handler))
    {
    }
    ~FailureHandlerScope() { Quenstrel::Common::cDebug::SetFailureHandler(mPrevious); }
    FailureHandlerScope(const FailureHandlerScope&) = delete;
    FailureHandlerScope& operator=(const FailureHandlerScope&) = delete;

private:
    Quenstrel::Common::cDebug::FailureHandler mPrevious;
};

class FailureRecorder
{
public:
    FailureRecorder() : mScope(&Record) { Reset(); }
    FailureRecorder(const FailureRecorder&) = delete;
    FailureRecorder& operator=(const FailureRecorder&) = delete;

    std::vector<std::u16string> Failures() const
    {
        std::lock_guard<std::mutex> lock(Mutex());
        return Texts();
    }
    size_t Count() const { return Failures().size(); }
    // The text of failure i (in order of failing).
    std::u16string Text(size_t i) const { return Failures().at(i); }
    // True when some failed check showed this expression.
    bool Saw(const std::u16string& expression) const
    {
        for (const auto& text : Failures())
            if (text.find(u"Expression: " + expression) != std::u16string::npos)
                return true;
        return false;
    }
    void Reset()
    {
        std::lock_guard<std::mutex> lock(Mutex());
        Texts().clear();
    }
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

    FailureHandlerScope mScope;
};

}  // namespace TestSupport
