#pragma once

#include <thread>

namespace kav::host {

// The first text drawn reads the font configuration and builds Qt's font list on the main
// thread; these do it ahead, on threads of their own. fontconfig guards its configuration
// with a lock; Qt's font database does not guard every reader (looking up a family reads the
// list while another thread may be building it), so nothing else may touch fonts until the
// font list warm-up has ended.

// Reads the font configuration; started before the application object exists.
class FontConfigWarmUp {
public:
    FontConfigWarmUp();
    ~FontConfigWarmUp();
    FontConfigWarmUp(const FontConfigWarmUp &) = delete;
    FontConfigWarmUp &operator=(const FontConfigWarmUp &) = delete;

    void wait();

private:
    std::thread m_thread;
};

// Builds Qt's font list once the GUI application object exists, after the configuration
// (two threads reading it at once would both do the work). Ends before the application
// object: declare it after that, and wait for it before the first font is asked for.
class FontListWarmUp {
public:
    explicit FontListWarmUp(FontConfigWarmUp &configuration);
    ~FontListWarmUp();
    void wait();
    FontListWarmUp(const FontListWarmUp &) = delete;
    FontListWarmUp &operator=(const FontListWarmUp &) = delete;

private:
    std::thread m_thread;
};

} // namespace kav::host
