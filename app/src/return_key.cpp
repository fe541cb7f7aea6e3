/*
 * Makes a button act on Return or Enter: PressOnReturn installs an event filter, owned by the
 * button, that clicks it on an unmodified key press and swallows that press.
 */
#include "app/return_key.h"

#include <QAbstractButton>
#include <QKeyEvent>

namespace strandel {

namespace {

class ReturnPresses final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress)
            return QObject::eventFilter(watched, event);
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool returnKey = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // Keypad Enter carries KeypadModifier, so only that modifier is masked off; Shift+Return
        // and the like pass on untouched.
        if (!returnKey || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return QObject::eventFilter(watched, event);
        // The cast holds because PressOnReturn installs this filter only on a QAbstractButton.
        auto* button = static_cast<QAbstractButton*>(watched);
        // Holding the key down presses the button once, as holding Space does.
        if (!key->isAutoRepeat() && button->isEnabled())
            button->click();
        // Consumed even when disabled or repeating, so the key never reaches other handling.
        return true;
    }
};

}  // namespace

void PressOnReturn(QAbstractButton* button) {
    button->installEventFilter(new ReturnPresses(button));
}

}  // namespace strandel
