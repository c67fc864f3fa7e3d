#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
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

    void push_back(T row)
    {
        std::vector<T> copy = rows();
        copy.push_back(std::move(row));
        m_rows = std::make_shared<const std::vector<T>>(std::move(copy));
    }
    void clear() { m_rows.reset(); }

private:
    std::shared_ptr<const std::vector<T>> m_rows;
};

} // namespace kav::db
