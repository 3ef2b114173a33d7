#pragma once
// Every sleep of a background loop, and every reading of the time of day, goes through a Clock, so
// tests replace it and never wait for real.
#include <chrono>
#include <thread>

namespace corvane {

class Clock {
public:
    virtual ~Clock() = default;
    virtual void sleep_for(std::chrono::milliseconds duration) = 0;
    virtual std::chrono::system_clock::time_point now() { return std::chrono::system_clock::now(); }
};

class SystemClock final : public Clock {
public:
    void sleep_for(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace corvane
