#pragma once
// The text field of a file group: one line with the file name, its middle left out when the name
// is wider than the field, optionally followed by a state text ("[running]"), in a highlight
// colour or the normal text colour. The field's preferred width does not depend on the name, so
// a long path never widens the window.
#include <QColor>
#include <QFrame>
#include <QString>

class TFileNameField : public QFrame {
    Q_OBJECT
public:
    explicit TFileNameField(QWidget *parent = nullptr);

    void SetFileName(const QString &name);
    // State text shown after the name and a blank; empty for none.
    void SetStateText(const QString &text);
    // Name and state in the highlight colour instead of the normal text colour.
    void SetHighlighted(bool on);

    QString FileName() const { return Name; }
    QString StateText() const { return State; }
    bool Highlighted() const { return HighlightOn; }
    // What is drawn at the current width, e.g. "/data/…/test.tra [running]".
    QString DisplayedText() const;
    QColor TextColour() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    static QColor HighlightColour() { return QColor(128, 0, 128); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString Name;
    QString State;
    bool HighlightOn = false;
};
