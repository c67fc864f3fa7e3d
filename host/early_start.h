#pragma once

#include <thread>

namespace kav::host {

// The first text drawn reads the font configuration and builds Qt's font list on the main
// thread; these do it ahead, on threads of their own. Both are safe there: fontconfig guards
// its configuration and Qt its font database with a lock.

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
// object: declare it after that.
class FontListWarmUp {
public:
    explicit FontListWarmUp(FontConfigWarmUp &configuration);
    ~FontListWarmUp();
    FontListWarmUp(const FontListWarmUp &) = delete;
    FontListWarmUp &operator=(const FontListWarmUp &) = delete;

private:
    std::thread m_thread;
};

} // namespace kav::host
