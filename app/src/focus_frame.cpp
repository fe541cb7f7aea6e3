/*
 * Draws a ring around whichever watched control holds the focus, but only when the focus got there
 * from the keyboard. watch makes the frame an event filter on each control. eventFilter records
 * how the focus arrived and which control has it, then calls follow. follow moves the frame into
 * the target's parent, sizes it around the target and shows it, or hides it. paintEvent draws four
 * bars in lineColour, which is worked out again on each paint.
 */
#include "app/focus_frame.h"

#include "app/colours.h"

#include <QFocusEvent>
#include <QPainter>

namespace strandel {

namespace {

// A frame around a control needs this contrast to its surroundings.
constexpr double kFrameContrast = 3.0;

}  // namespace

FocusFrame::FocusFrame(QWidget* window) : QFocusFrame(window) {
    setObjectName(QStringLiteral("FocusFrame"));
    // Clicks pass through the frame to the controls under it; it stays hidden until a keyboard
    // focus shows it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    hide();
}

void FocusFrame::watch(QWidget* control) {
    control->installEventFilter(this);
}

bool FocusFrame::eventFilter(QObject* watched, QEvent* event) {
    auto* control = qobject_cast<QWidget*>(watched);
    switch (event->type()) {
        case QEvent::FocusIn: {
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            // Coming back to the window keeps the way the focus last moved.
            if (reason == Qt::MouseFocusReason || reason == Qt::PopupFocusReason)
                m_byKeyboard = false;
            else if (reason != Qt::ActiveWindowFocusReason)
                m_byKeyboard = true;
            m_target = control;
            follow();
            break;
        }
        case QEvent::FocusOut:
            // A FocusOut from a control that is no longer the target must not hide the frame
            // around the new one.
            if (control == m_target)
                hide();
            break;
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
            // Geometry and visibility changes are followed only while the target still holds the
            // focus.
            if (control == m_target && control->hasFocus())
                follow();
            break;
        default:
            break;
    }
    return QFocusFrame::eventFilter(watched, event);
}

void FocusFrame::follow() {
    if (m_target.isNull() || !m_byKeyboard || !m_target->isVisible()) {
        hide();
        return;
    }
    // The target's geometry is in its parent's coordinates, so the frame must share that parent.
    if (parentWidget() != m_target->parentWidget())
        setParent(m_target->parentWidget());
    // The frame reaches past the control by the line plus a gap on every side.
    const int margin = kLineWidth + kGap;
    setGeometry(m_target->geometry().adjusted(-margin, -margin, margin, margin));
    // Raised above its siblings so the control does not cover the ring.
    raise();
    show();
    update();
}

QColor FocusFrame::lineColour() const {
    // The accent colour where it stands out from the surface, else the text colour.
    const QPalette& colours = parentWidget()->palette();
    const QColor surface = colours.color(parentWidget()->backgroundRole());
    const QColor accent = colours.color(QPalette::Highlight);
    if (contrastRatio(accent, surface) >= kFrameContrast)
        return accent;
    return colours.color(parentWidget()->foregroundRole());
}

void FocusFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QColor colour = lineColour();
    const QRect outer = rect();
    painter.fillRect(outer.left(), outer.top(), outer.width(), kLineWidth, colour);
    // QRect::bottom() is height - 1, so the + 1 makes the bar end on the last pixel row.
    painter.fillRect(outer.left(), outer.bottom() - kLineWidth + 1, outer.width(), kLineWidth,
                     colour);
    painter.fillRect(outer.left(), outer.top(), kLineWidth, outer.height(), colour);
    painter.fillRect(outer.right() - kLineWidth + 1, outer.top(), kLineWidth, outer.height(),
                     colour);
}

}  // namespace strandel
