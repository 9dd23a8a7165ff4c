// A command's own window that stands in for the module's waiting window while
// one of its calls runs long (the object search's progress window with its
// Cancel).
#pragma once

#include <chrono>

class LongCallPresenter
{
public:
    virtual ~LongCallPresenter() = default;
    // `function` has run for `elapsed`; called at each turn of the wait. The
    // presenter keeps its window current; true when the user chose to abandon
    // the module.
    virtual bool Waiting(const char* function, std::chrono::steady_clock::duration elapsed) = 0;
};
