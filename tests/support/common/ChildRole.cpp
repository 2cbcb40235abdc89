/*
 * Starts the running test binary again with a filter for one test and passes the role in an
 * environment variable, which the child reads back.
 */
#include "ChildRole.h"

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace TestSupport
{

namespace
{

constexpr const char* kRoleVariable = "QUENSTREL_TEST_CHILD_ROLE";

}  // namespace

std::unique_ptr<ChildProcess> StartChildRole(const std::string& entry, const std::string& role,
                                             const ChildProcess::Env& env)
{
    ChildProcess::Env all = ChildRoleEnvironment(role);
    all.insert(all.end(), env.begin(), env.end());
    return std::make_unique<ChildProcess>(SelfProgram(), std::vector<std::string>{"--gtest_filter=" + entry}, all);
}

ChildProcess::Env ChildRoleEnvironment(const std::string& role)
{
    return {{kRoleVariable, role}};
}

std::string ChildRole()
{
    const char* role = std::getenv(kRoleVariable);
    return role ? role : "";
}

std::string SelfProgram()
{
    // The link names the running binary whatever the current folder or argv[0] is.
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

}  // namespace TestSupport
