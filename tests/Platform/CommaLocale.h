// A host locale whose decimal point is a comma, for the tests that numbers keep the C form
// whatever the process sets. Built into a temporary folder with localedef, since a machine may
// have no German locale installed.
#pragma once

#include <chrono>
#include <clocale>
#include <string>

#include "ChildProcess.h"

// Builds the German locale into dir and selects it for the whole process. "" on success, else
// why it cannot be had here (the test then skips).
inline std::string SelectCommaLocale(const TestSupport::TempDir& dir)
{
    TestSupport::ChildProcess localedef("/usr/bin/localedef", {"-i", "de_DE", "-f", "UTF-8", dir.File("de_DE.UTF-8")});
    const TestSupport::ChildResult built = localedef.Wait(std::chrono::seconds(120));
    if (!localedef.Started() || !built.exited || built.exitCode > 1)
        return "no German locale can be built here";
    TestSupport::SetEnv("LOCPATH", dir.Path());
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
        return "the German locale cannot be loaded";
    return "";
}
