#pragma once

#include "core/widgets/searchable_dropdown.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QAction;
class QBoxLayout;
class QPushButton;

namespace kav {

class Navigator;
class TextController;

// Chooses one entry of a lookup list (a school, a profession, a service) by id: picked
// from the list or typed, a typed name selecting the one entry of that name (compared
// trimmed, spaces collapsed, Turkish lower case). With `onCreate`, an add button creates
// a new entry under the typed name through a small dialog and selects it at once.
class ReferencePicker : public QWidget {
    Q_OBJECT
public:
    using Id = std::optional<QString>;
    struct Options {
        QString label;
        // Entry id and name, in the order offered.
        SearchableDropdown::Entries options;
        Id value;
        std::function<void(const Id &)> onChanged;
        // Creates an entry of the name and gives its id (or an existing one's); none: no add button.
        std::function<QCoro::Task<QString>(QString)> onCreate;
        // The add button's text and the create dialog's title; none: label + " Ekle".
        std::optional<QString> createLabel;
        // The field's error for the resolved id, or none.
        std::function<std::optional<QString>(const Id &)> validator;
        std::function<void(const QString &)> onTextChanged;
    };

    static constexpr int addBesideMinWidth = 340;

    explicit ReferencePicker(Options options, QWidget *parent = nullptr);

    // The caller's new list and selection (a stream re-emitted, another record loaded).
    void update(const SearchableDropdown::Entries &options, const Id &value);
    const Id &value() const { return m_value; }
    // Resolves the typed text and reports a changed selection; gives the selection.
    Id commitSelection();
    // Commits, then shows the validator's error; true when there is none.
    bool validate();

    // Trimmed, white space runs as one space, "İ" as "i" and "I" as "ı", the rest in lower case.
    static QString normalized(const QString &name);
    // The created entries first (in creation order), then the caller's; a caller's name wins.
    SearchableDropdown::Entries mergedEntries() const;

    SearchableDropdown *field() const { return m_field; }
    QAction *clearAction() const { return m_clear; }
    QPushButton *addButton() const { return m_add; }
    bool addBeside() const { return m_addBeside; }
    QString createTitle() const;

    // Opens the create dialog on the navigator that shows the picker.
    QCoro::Task<> create();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    Id resolvedValue() const;
    QString nameOf(const Id &id, bool createdToo) const;
    void report(const Id &id);
    void onTyped(const QString &text);
    void placeAddButton();

    Options m_options;
    Id m_value;
    SearchableDropdown *m_field;
    QAction *m_clear;
    QPushButton *m_add = nullptr;
    QBoxLayout *m_box;
    SearchableDropdown::Entries m_created;
    QString m_lastText;
    bool m_commitScheduled = false;
    bool m_addBeside = true;
};

// The required grade of a student, kept as text in the caller's controller: one of the
// fourteen grades picked from the list, or any text typed; only a blank one is refused.
class StudentGradeField : public QWidget {
    Q_OBJECT
public:
    explicit StudentGradeField(TextController *controller, QWidget *parent = nullptr);

    static const QStringList &grades();
    // "Sınıf zorunludur." for a blank text.
    static std::optional<QString> gradeError(const QString &text);

    bool validate();
    SearchableDropdown *field() const { return m_field; }

private:
    QPointer<TextController> m_controller;
    SearchableDropdown *m_field;
};

} // namespace kav
