// Running the test program itself again as a child process that plays one role: for a test
// that needs a whole process of its own (a fatal error, an exit code, a process-wide setting).
// The test program holds one entry test per role family, which skips itself in a normal run:
//
//   TEST(cDebugChild, Entry)
//   {
//       const std::string role = TestSupport::ChildRole();
//       if (role.empty())
//           GTEST_SKIP() << "runs only as a child of the cDebug tests";
//       if (role == "assert") ...
//   }
//
// and a test starts it with StartChildRole("cDebugChild.Entry", "assert"). One thread drives the
// child, as with ChildProcess.
#pragma once

#include <memory>
#include <string>

#include "ChildProcess.h"

namespace TestSupport
{

// This program again, running only the test `entry` (suite.name), with the role in the child's
// environment; `env` adds or overrides variables.
std::unique_ptr<ChildProcess> StartChildRole(const std::string& entry, const std::string& role,
                                             const ChildProcess::Env& env = {});

// The environment entry that gives a child its role, for a child started through another
// program (a debugger, a tracer) with ChildProcess itself.
ChildProcess::Env ChildRoleEnvironment(const std::string& role);

// In a child started so: its role. In a normal run: "".
std::string ChildRole();

// The path of the running program.
std::string SelfProgram();

}  // namespace TestSupport
