#pragma once

#include <QLabel>

#include <array>

namespace kav {

// A word-wrapped label that remembers its last heights for a width. Layouts ask a wrapped
// label's height for the same width many times (each nested box for its minimum and its
// height), and QLabel lays its text out again for every question. It shows a stored text
// bounded (shownText), whatever its length.
class WrapLabel : public QLabel {
public:
    explicit WrapLabel(const QString &text = {}, QWidget *parent = nullptr);

    // QLabel's is not virtual: a text set through a QLabel pointer is not bounded here.
    void setText(const QString &text);

    int heightForWidth(int width) const override;

protected:
    // A style, font or frame change can move the heights without touching what is compared.
    bool event(QEvent *event) override;

private:
    struct Kept {
        int width = -1;
        int height = 0;
    };
    // What a height depends on besides the width.
    struct Input {
        QString text;
        QFont font;
        QMargins margins;
        int indent = 0;
        int margin = 0;
        int frame = 0;
        bool wrap = false;
        Qt::TextFormat format = Qt::AutoText;
        bool operator==(const Input &) const = default;
    };
    Input input() const;

    mutable std::array<Kept, 4> m_kept;
    mutable int m_next = 0;
    mutable Input m_keptFor;
};

} // namespace kav
