#pragma once

#include <cstddef>
#include <memory>
#include <new>

#if defined(__unix__)
#include <sys/mman.h>
#endif

namespace kav {

// Gives every allocation its own pages from the system and hands them back at once on
// release. For short-lived buffers of a large read: glibc keeps freed heap memory until
// a trim, so those buffers would otherwise stay in the process beside the result built
// from them. Elsewhere it is the ordinary heap.
template <typename T> struct MappedAllocator {
    using value_type = T;

    MappedAllocator() = default;
    template <typename U> MappedAllocator(const MappedAllocator<U> &) noexcept {}

    T *allocate(std::size_t n)
    {
#if defined(__unix__)
        void *p = mmap(nullptr, n * sizeof(T), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        return static_cast<T *>(p);
#else
        return std::allocator<T>().allocate(n);
#endif
    }

    void deallocate(T *p, std::size_t n) noexcept
    {
#if defined(__unix__)
        munmap(p, n * sizeof(T));
#else
        std::allocator<T>().deallocate(p, n);
#endif
    }

    friend bool operator==(const MappedAllocator &, const MappedAllocator &)
    {
        return true;
    }
};

} // namespace kav
