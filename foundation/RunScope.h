#pragma once

// A span of work that ends once and never goes on again (a robot run, made
// in the live layer). State a lower layer keeps on behalf of such a span
// holds the span and counts only while it goes on, so it ends with it on
// whichever path the span ends, with nothing to clear. Any thread.

class RunScope {
public:
    virtual ~RunScope() = default;
    // Never waits.
    virtual bool GoesOn() const = 0;
};
