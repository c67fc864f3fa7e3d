/*
 * Lets a caller pick and order students of a shared overview list without copying them. The
 * selection holds the list by shared ownership and beside it an array of pointers to chosen
 * elements; adding and sorting change only that array. Its iterators walk the array but hand out
 * the records themselves, so range loops and algorithms see plain overviews. Because the list is
 * const and kept alive here, the pointers stay valid as long as the selection exists.
 */
#pragma once

#include "core/database/store/overview_types.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>
#include <vector>

namespace kav {

using SharedOverviews = std::shared_ptr<const std::vector<StudentOverview>>;

// Some students of a shared overview list, in the order they were added. It
// keeps the list alive and points into it: a figure or a dialog never copies
// the records.
class OverviewSelection {
public:
    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = StudentOverview;
        using difference_type = std::ptrdiff_t;
        using pointer = const StudentOverview *;
        using reference = const StudentOverview &;

        const_iterator() = default;
        // Takes a position in the pointer array, not a record.
        explicit const_iterator(const StudentOverview *const *at)
            : m_at(at)
        {}
        reference operator*() const { return **m_at; }
        pointer operator->() const { return *m_at; }
        reference operator[](difference_type n) const { return *m_at[n]; }
        const_iterator &operator++() { return ++m_at, *this; }
        const_iterator operator++(int) { return const_iterator(m_at++); }
        const_iterator &operator--() { return --m_at, *this; }
        const_iterator operator--(int) { return const_iterator(m_at--); }
        const_iterator &operator+=(difference_type n) { return m_at += n, *this; }
        const_iterator &operator-=(difference_type n) { return m_at -= n, *this; }
        friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
        friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
        friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
        // The distance counts selected students, not places in the shared list.
        friend difference_type operator-(const_iterator a, const_iterator b) { return a.m_at - b.m_at; }
        friend auto operator<=>(const const_iterator &, const const_iterator &) = default;

    private:
        // Null for a default iterator, which must be given a position before it is dereferenced.
        const StudentOverview *const *m_at = nullptr;
    };

    OverviewSelection() = default;
    // The selection starts empty even when the list is not; add() fills it.
    explicit OverviewSelection(SharedOverviews list)
        : m_list(std::move(list))
    {}
    // `items` point into `list`.
    OverviewSelection(SharedOverviews list, std::vector<const StudentOverview *> items)
        : m_list(std::move(list))
        , m_items(std::move(items))
    {}

    // `overview` is an element of the list given at construction.
    void add(const StudentOverview &overview) { m_items.push_back(&overview); }
    // `less` compares records and must be a strict ordering. Students it holds equal may change
    // places.
    template <typename Less> void sort(Less less)
    {
        std::sort(m_items.begin(), m_items.end(),
                  [&less](const StudentOverview *a, const StudentOverview *b) { return less(*a, *b); });
    }

    std::size_t size() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }
    // The index is not checked; it must be below size().
    const StudentOverview &operator[](std::size_t i) const { return *m_items[i]; }
    const_iterator begin() const { return const_iterator(m_items.data()); }
    // Adding may move the array, so iterators taken before an add() must not be used after it.
    const_iterator end() const { return const_iterator(m_items.data() + m_items.size()); }

private:
    SharedOverviews m_list;
    std::vector<const StudentOverview *> m_items;
};

} // namespace kav
