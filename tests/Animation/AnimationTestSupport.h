// Shared pieces of the curve tests: a linear key that knows its predecessor, a key that records
// its deletion, curves built from point lists, and a python child for the references.
#pragma once

#include <chrono>
#include <cmath>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Animation/Curve.h"
#include "ChildProcess.h"

namespace AnimationTest
{

using namespace Quenstrel::Common;

// Linear from the previous key's time and value to its own; the first key is flat.
class LinearKey : public tCurveKey<double>
{
public:
    LinearKey(double prevTime, double prevValue, double time, double value) : mPrevTime(prevTime), mPrevValue(prevValue)
    {
        mTime = time;
        mValue = value;
    }
    double ValueAt(double t) const override
    {
        if (mTime == mPrevTime)
            return mValue;
        return mPrevValue + (mValue - mPrevValue) * (t - mPrevTime) / (mTime - mPrevTime);
    }

private:
    double mPrevTime, mPrevValue;
};

// Appends its id to a log when deleted.
class LoggingKey : public LinearKey
{
public:
    LoggingKey(std::vector<int>* log, int id, double time) : LinearKey(time, id, time, id), mLog(log), mId(id) {}
    ~LoggingKey() override { mLog->push_back(mId); }

private:
    std::vector<int>* mLog;
    int mId;
};

inline void AddPoints(tCurve<double>& curve, const std::vector<std::pair<double, double>>& points)
{
    for (size_t i = 0; i < points.size(); ++i)
    {
        const auto& prev = points[i ? i - 1 : 0];
        curve.InsertKey(new LinearKey(prev.first, prev.second, points[i].first, points[i].second));
    }
}

inline std::vector<double> ReadNumbers(const std::string& text)
{
    std::istringstream in(text);
    std::vector<double> numbers;
    std::string word;
    while (in >> word)
        numbers.push_back(std::stod(word));
    return numbers;
}

// Runs a python3 script (numpy and scipy available) with input on its standard input; a failure
// fails the calling test.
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

}  // namespace AnimationTest
