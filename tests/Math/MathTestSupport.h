// Shared pieces of the math tests: seeded random values, matrices and quaternions, and
// comparisons of the library's types with plain float arrays of a reference (glm, Eigen, a
// python child) within a tolerance relative to the reference's magnitude.
#pragma once

#include <cmath>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "Math/Matrix.h"

namespace MathTest
{

using namespace Quenstrel::Common;

class Random
{
public:
    Random() : mEngine(TestSupport::TestSeed()) {}
    float Uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(mEngine); }
    cVector3 Vector(float range) { return {Uniform(-range, range), Uniform(-range, range), Uniform(-range, range)}; }
    cMatrix4 Matrix(float range)
    {
        cMatrix4 m;
        for (auto& row : m.m)
            for (float& e : row)
                e = Uniform(-range, range);
        return m;
    }
    cQuaternion UnitQuaternion()
    {
        cQuaternion q(Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1));
        return q.Normalized();
    }
    uint32_t Bits() { return uint32_t(mEngine()); }
    std::mt19937& Engine() { return mEngine; }

private:
    std::mt19937 mEngine;
};

// |a - b| within tol · max(1, |b|), b the reference.
inline ::testing::AssertionResult Near(const float* ours, const float* ref, int n, float tol)
{
    for (int i = 0; i < n; ++i)
    {
        float scale = std::fabs(ref[i]) > 1.0f ? std::fabs(ref[i]) : 1.0f;
        if (!(std::fabs(ours[i] - ref[i]) <= tol * scale))
            return ::testing::AssertionFailure()
                   << "element " << i << ": " << ours[i] << " against " << ref[i] << " (tolerance " << tol * scale << ")";
    }
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult Near(const cMatrix4& ours, const cMatrix4& ref, float tol)
{
    return Near(ours, ref, 16, tol);
}

// q and -q are one rotation.
inline ::testing::AssertionResult SameRotation(const cQuaternion& a, const cQuaternion& b, float tol)
{
    if (Near(a, b, 4, tol))
        return ::testing::AssertionSuccess();
    cQuaternion n = -b;
    return Near(a, n, 4, tol);
}

// Runs a python3 script (numpy and scipy available) with input on its standard input and
// returns its standard output; a failure fails the calling test.
inline std::string RunPython(const std::string& script, const std::string& input)
{
    TestSupport::ChildProcess python("/usr/bin/python3", {"-c", script});
    EXPECT_TRUE(python.Started());
    python.WriteStdin(input);
    python.CloseStdin();
    TestSupport::ChildResult result = python.Wait(std::chrono::seconds(120));
    EXPECT_TRUE(result.exited && result.exitCode == 0) << python.StdErr();
    return python.StdOut();
}

}  // namespace MathTest

// Printers for the failure messages, found by argument-dependent lookup.
namespace Quenstrel::Common
{

inline std::ostream& operator<<(std::ostream& out, const cVector3& v)
{
    return out << "(" << v.x << ", " << v.y << ", " << v.z << ")";
}

inline std::ostream& operator<<(std::ostream& out, const cQuaternion& q)
{
    return out << "(" << q.x << ", " << q.y << ", " << q.z << ", " << q.w << ")";
}

inline std::ostream& operator<<(std::ostream& out, const cRotation& r)
{
    return out << "(" << r.yaw << ", " << r.pitch << ", " << r.roll << ")";
}

inline std::ostream& operator<<(std::ostream& out, const cMatrix4& m)
{
    out << "[";
    for (int i = 0; i < 4; ++i)
        out << (i ? "; " : "") << m.m[i][0] << " " << m.m[i][1] << " " << m.m[i][2] << " " << m.m[i][3];
    return out << "]";
}

}  // namespace Quenstrel::Common
