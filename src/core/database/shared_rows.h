#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace kav::db {

// A list of rows that a watched query published, held instead of copied: screens
// that compute from several large lists take them as they are. A list of its own
// (tests, small inputs) is made from a vector or a braced list; changing it copies
// the rows first, so a shared list is never changed under its other holders.
template <typename T> class SharedRows {
public:
    SharedRows() = default;
    SharedRows(std::shared_ptr<const std::vector<T>> rows)
        : m_rows(std::move(rows))
    {}
    SharedRows(std::vector<T> rows)
        : m_rows(std::make_shared<const std::vector<T>>(std::move(rows)))
    {}
    SharedRows(std::initializer_list<T> rows)
        : SharedRows(std::vector<T>(rows))
    {}

    // A copy shares the list; only a list made by `edit()` is changed in place.
    SharedRows(const SharedRows &other)
        : m_rows(other.m_rows)
    {}
    SharedRows(SharedRows &&other) noexcept
        : m_rows(std::move(other.m_rows))
        , m_own(std::exchange(other.m_own, nullptr))
    {}
    SharedRows &operator=(const SharedRows &other)
    {
        m_rows = other.m_rows;
        m_own = nullptr;
        return *this;
    }
    SharedRows &operator=(SharedRows &&other) noexcept
    {
        m_rows = std::move(other.m_rows);
        m_own = std::exchange(other.m_own, nullptr);
        return *this;
    }

    const std::vector<T> &rows() const
    {
        static const std::vector<T> none;
        return m_rows ? *m_rows : none;
    }
    auto begin() const { return rows().begin(); }
    auto end() const { return rows().end(); }
    std::size_t size() const { return rows().size(); }
    bool empty() const { return rows().empty(); }
    const T &operator[](std::size_t i) const { return rows()[i]; }
    const T &front() const { return rows().front(); }
    const T &back() const { return rows().back(); }

    // The list itself, to be held beside other views of it.
    const std::shared_ptr<const std::vector<T>> &shared() const { return m_rows; }

    friend bool operator==(const SharedRows &a, const SharedRows &b)
    {
        return a.m_rows == b.m_rows || a.rows() == b.rows();
    }

    // The rows to change in place: copied first unless this alone holds a list it made.
    std::vector<T> &edit()
    {
        if (!m_own || m_rows.use_count() != 1) {
            auto own = std::make_shared<std::vector<T>>(rows());
            m_own = own.get();
            m_rows = std::move(own);
        }
        return *m_own;
    }
    void push_back(T row) { edit().push_back(std::move(row)); }
    void clear()
    {
        m_rows.reset();
        m_own = nullptr;
    }

private:
    std::shared_ptr<const std::vector<T>> m_rows;
    // The list when this made it changeable (never one published by a query).
    std::vector<T> *m_own = nullptr;
};

} // namespace kav::db
