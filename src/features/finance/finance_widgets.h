#pragma once

// The small pieces every finance view shares: the method list, the paging bar,
// the compact record card and the views' line icons. Amounts are shown with
// `financeMoney` (core/formatters/display_text.h).

#include "core/database/store/finance_report.h" // financeMethodLabel
#include "core/widgets/pager.h"
#include "core/widgets/record_card.h"

#include <QColor>
#include <QIcon>
#include <QList>
#include <QString>

#include <functional>

class QLabel;
class QToolButton;

namespace kav {

// The stored methods the finance filters offer, in their order.
inline const QStringList kFinanceMethods = {QStringLiteral("cash"), QStringLiteral("card"),
                                            QStringLiteral("eft_havale")};

enum class FinanceIcon { download, filterOff, search, edit, remove, error, card, chat };

// Our own line outline of the icon in one colour.
QIcon financeIcon(FinanceIcon icon, const QColor &color);

// The paging bar of a finance list. It keeps no state: it shows what it is given and
// asks its owner for another page or page size through the callbacks.
class FinancePagination : public Pager {
    Q_OBJECT
public:
    FinancePagination(int total, int page, int pageSize, std::function<void(int)> onPage,
                      std::function<void(int)> onPageSize, QWidget *parent = nullptr);

    struct Requests {
        std::function<void(int)> onPage;
        std::function<void(int)> onPageSize;
    };
    // The answers of a list that keeps its page and page size in `page` and `pageSize`
    // (which outlive them): another page sets the page, another size sets the size and
    // the first page, then `changed` shows them.
    static Requests keeping(int &page, int &pageSize, std::function<void()> changed);
    // The one pager of such a list. Kept across pages, it keeps the focus.
    static FinancePagination *over(int &page, int &pageSize, std::function<void()> changed, QWidget *parent);
};

// A compact card of one finance record: title, subtitle, the amount as money and actions.
class FinanceRecordCard : public RecordCard {
    Q_OBJECT
public:
    FinanceRecordCard(const QString &title, const QString &subtitle, qint64 amountCents, QList<QWidget *> actions,
                      std::function<void()> onTap, QWidget *parent = nullptr);

    qint64 amountCents() const { return m_amountCents; }

private:
    qint64 m_amountCents;
};

// A word-wrapped label named by its text.
QLabel *financeLabel(const QString &text, QWidget *parent);

// A 32×32 icon button whose tooltip is also its accessible name.
QToolButton *financeIconButton(FinanceIcon icon, const QString &tooltip, const QString &objectName, QWidget *parent);

} // namespace kav
