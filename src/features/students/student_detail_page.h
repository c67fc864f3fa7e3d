#pragma once

#include "core/database/schema/student_tables.h"

#include <QFrame>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QPair>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QLabel;
class QScrollArea;
class QStackedWidget;
class QTabBar;
class QToolButton;

namespace kav {

class ProviderScope;
class StudentFinanceTab;

// Opens the card of a student as a full page over the navigator of `context`; the card
// follows the store, so a change made anywhere shows on it. Returns at once.
void showStudentDetail(QWidget *context, const QString &studentId);

// One label/value card of the identity tab: title row with icon and the optional delete and
// edit buttons, a divider, then the lines in the given order ("-" stands for a missing value).
class StudentInfoCard : public QFrame {
    Q_OBJECT
public:
    static constexpr int cardWidth = 390;

    struct Options {
        std::function<void()> onDelete;
        QString title;
        QIcon icon;
        QList<QPair<QString, QString>> entries;
        std::function<void()> onEdit;
        QString objectName;
    };

    explicit StudentInfoCard(Options options, QWidget *parent = nullptr);

    // Whether `options` would build this same card (name, title, line labels and buttons),
    // so that rebind can show it in place.
    bool fits(const Options &options) const;
    // Shows the values and calls of `options`, which fits this card.
    void rebind(Options options);

    QString title() const { return m_options.title; }
    const QList<QPair<QString, QString>> &entries() const { return m_options.entries; }
    // The value of a line; none when the card has no such line.
    std::optional<QString> value(const QString &label) const;
    QToolButton *deleteButton() const { return m_delete; }
    QToolButton *editButton() const { return m_edit; }

private:
    Options m_options;
    QList<QLabel *> m_values;
    QToolButton *m_delete = nullptr;
    QToolButton *m_edit = nullptr;
};

// The first tab of the card: the student's and the family's data, shown again from the
// student, its guardians and the school and profession lists whenever one changes; a card
// that stays (same person, same lines) shows its new values in place.
class StudentIdentityTab : public QWidget {
    Q_OBJECT
public:
    StudentIdentityTab(ProviderScope &scope, db::Student student, QWidget *parent = nullptr);

    void setStudent(const db::Student &student);
    // The cards in the order shown.
    QList<StudentInfoCard *> cards() const;
    QLabel *nameLabel() const { return m_name; }
    QLabel *gradeLabel() const { return m_grade; }
    QLabel *avatar() const { return m_avatar; }

    QCoro::Task<> _editGuardian(db::Guardian guardian);
    // Opens the student dialog for this student.
    void editStudent();
    QCoro::Task<> _deleteGuardian(db::Guardian guardian);

private:
    void rebuild();

    ProviderScope &m_scope;
    db::Student m_student;
    QString m_studentId;
    QLabel *m_avatar;
    QLabel *m_name;
    QLabel *m_grade;
    QWidget *m_cards;
};

// The student card: a page pushed with a student id alone. It shows a spinner until the
// student is read, the error's text, "Öğrenci bulunamadı." for a missing or hidden student,
// or the tabs.
class StudentDetailPage : public QWidget {
    Q_OBJECT
public:
    enum class Shown { Loading, Error, Missing, Card };

    StudentDetailPage(ProviderScope &scope, QString studentId, QWidget *parent = nullptr);

    const QString &studentId() const { return m_studentId; }
    Shown shown() const { return m_shown; }
    QString messageText() const;
    QTabBar *tabBar() const { return m_tabs; }
    QToolButton *backButton() const { return m_back; }
    StudentIdentityTab *identityTab() const { return m_identity; }
    // Shows the tab of that index.
    void selectTab(int index);

private:
    void onStudent();
    void addTabs();
    // Builds the tab of that index if it has not been shown before.
    void buildTab(int index);

    ProviderScope &m_scope;
    QString m_studentId;
    // The student as last delivered, for a tab built later.
    db::Student m_student;
    Shown m_shown = Shown::Loading;
    QToolButton *m_back;
    QTabBar *m_tabs;
    QStackedWidget *m_states;
    QLabel *m_message;
    QStackedWidget *m_tabPages;
    StudentIdentityTab *m_identity = nullptr;
    StudentFinanceTab *m_finance = nullptr;
    // The stand-ins of the tabs not yet shown, with what builds each.
    QHash<QWidget *, std::function<QWidget *()>> m_unbuilt;
};

} // namespace kav
