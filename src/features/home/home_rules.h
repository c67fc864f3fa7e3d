#pragma once

// What the dashboard derives from the branch's overviews and payments at each rebuild.

#include "core/database/schema/payment_tables.h"
#include "core/database/schema/reference_tables.h"
#include "core/database/store/overview_types.h"
#include "features/home/grade_chart_rules.h"

#include <QDateTime>
#include <QString>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>
#include <optional>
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
        friend difference_type operator-(const_iterator a, const_iterator b) { return a.m_at - b.m_at; }
        friend auto operator<=>(const const_iterator &, const const_iterator &) = default;

    private:
        const StudentOverview *const *m_at = nullptr;
    };

    OverviewSelection() = default;
    explicit OverviewSelection(SharedOverviews list)
        : m_list(std::move(list))
    {}

    // `overview` is an element of the list given at construction.
    void add(const StudentOverview &overview) { m_items.push_back(&overview); }
    template <typename Less> void sort(Less less)
    {
        std::sort(m_items.begin(), m_items.end(),
                  [&less](const StudentOverview *a, const StudentOverview *b) { return less(*a, *b); });
    }

    std::size_t size() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }
    const StudentOverview &operator[](std::size_t i) const { return *m_items[i]; }
    const_iterator begin() const { return const_iterator(m_items.data()); }
    const_iterator end() const { return const_iterator(m_items.data() + m_items.size()); }

private:
    SharedOverviews m_list;
    std::vector<const StudentOverview *> m_items;
};

inline const QString kNoGradeLabel = QStringLiteral("Sınıfı belirtilmemiş");
inline const QString kFallbackBranchName = QStringLiteral("Vexa Merkez");

// The students of each figure point into the overview list they were derived from.
struct HomeFigures {
    OverviewSelection continuing;
    OverviewSelection registeredToday;
    // Students with a payment today, in overview order.
    OverviewSelection paidTodayStudents;
    // Every payment of today, deposits included.
    qint64 paidTodayCents = 0;
    GradeCounts gradeCounts;
    OverviewSelection finishedWithBalance;
    // Largest due first; equal dues by id.
    OverviewSelection currentDebtors;
    qint64 currentDebtCents = 0;
};

// `now` is the local date and time of the rebuild; no overviews count as an empty list.
HomeFigures homeFigures(const SharedOverviews &overviews, const std::vector<db::Payment> &payments,
                        const QDateTime &now);
// The grade a student is counted under: the trimmed grade, or "Sınıfı belirtilmemiş".
QString homeGradeLabel(const std::optional<QString> &gradeLevel);
// The continuing students counted under that grade label.
OverviewSelection continuingOfGrade(const SharedOverviews &overviews, const QString &label);
// The name of the branch with that id (the last one when several match), else "Vexa Merkez".
QString homeBranchName(const std::vector<db::Branche> &branches, const QString &branchId);
// "Öğrenci", "Anne", "Baba", else "Veli".
QString recipientLabel(const QString &recipientType);
// First name, a blank and last name, trimmed.
QString studentFullName(const StudentOverview &overview);

// Width of a figure card in a row `width` wide: three, two or one per row.
double statCardWidth(double width);
// Columns of the sections row at that text scale and width: 3, 2 or 1.
int sectionColumns(double textScale, double width);

} // namespace kav
