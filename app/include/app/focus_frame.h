#pragma once

// A plainly visible frame around the control that has the keyboard focus.
// It shows while the user moves the focus with the keyboard (Tab, the arrow
// keys, a shortcut) and hides when a click moves it, so that a pointer user
// sees the window as designed. The frame is a sibling of the focused control,
// drawn over its edges and transparent to the pointer; the window owns it.
// Being a focus frame (a QFocusFrame, whose own following of a widget it does
// not use), it is decoration to assistive technology, not a control.

#include <QFocusFrame>
#include <QPointer>

namespace strandel {

class FocusFrame final : public QFocusFrame {
    Q_OBJECT

public:
    explicit FocusFrame(QWidget* window);

    // Shows the frame around `control` whenever it takes the focus by keyboard.
    void watch(QWidget* control);
    // The control the frame stands around while it shows.
    QWidget* target() const { return isVisible() ? m_target.data() : nullptr; }

    // The frame's line width and its distance from the control, in pixels.
    static constexpr int kLineWidth = 2;
    static constexpr int kGap = 1;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void follow();
    QColor lineColour() const;

    QPointer<QWidget> m_target;
    bool m_byKeyboard = false;
};

}  // namespace strandel
