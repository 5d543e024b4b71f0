#pragma once
// A flat tool button that repeats its click while it is held down: the first repeat after 400 ms,
// then every 100 ms, and one more click when it is released over the button.
#include <QToolButton>

class QTimer;

enum TTimeBtnStateFlag : unsigned {
    tbFocusRect = 1u << 0,  // draw a focus rectangle
    tbAllowTimer = 1u << 1, // repeat while held
};

class TTimerSpeedButton : public QToolButton {
    Q_OBJECT
public:
    explicit TTimerSpeedButton(QWidget *parent = nullptr);

    unsigned TimeBtnState() const { return FTimeBtnState; }
    void SetTimeBtnState(unsigned state);
    // The repeat timer, once a press created it (for tests); null before.
    QTimer *RepeatTimer() const { return FTimer; }

    static constexpr int FirstRepeatMs = 400;
    static constexpr int RepeatMs = 100;

public slots:
    // One tick of the repeat timer.
    void TimerExpired();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    unsigned FTimeBtnState = 0;
    QTimer *FTimer = nullptr;
};
