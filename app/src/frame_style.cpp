/*
 * Draws a group box without a check box as an etched frame whose top line runs through the middle
 * of the title's text height, with the title set on a window-coloured patch over that line.
 * subControlRect places the frame, label and contents, and drawComplexControl paints from the
 * rectangles it returns, so the two stay in step. Other controls, and checkable group boxes, go to
 * the proxied style.
 */
#include "app/frame_style.h"

#include <qdrawutil.h>
#include <QPainter>
#include <QStyleOptionGroupBox>

namespace strandel {

namespace {

// The title starts this far from the frame's left edge and keeps this much
// room to the border line on either side.
constexpr int kTitleIndent = 6;
constexpr int kTitlePadding = 2;

}  // namespace

QRect FrameStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                                 SubControl subControl, const QWidget* widget) const {
    const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
    if (control != CC_GroupBox || box == nullptr || (box->subControls & SC_GroupBoxCheckBox) != 0)
        return QProxyStyle::subControlRect(control, option, subControl, widget);
    const QFontMetrics& metrics = box->fontMetrics;
    // Half the font height; with a height of 16 the frame's top line sits 8 pixels below the box's
    // top.
    const int lineY = metrics.height() / 2;
    switch (subControl) {
        case SC_GroupBoxFrame:
            return box->rect.adjusted(0, lineY, 0, 0);
        case SC_GroupBoxLabel: {
            // An empty rectangle tells drawComplexControl there is no title to paint.
            if (box->text.isEmpty())
                return {};
            const int width =
                metrics.horizontalAdvance(box->text, Qt::TextShowMnemonic) + 2 * kTitlePadding;
            // The width is capped so the title keeps the indent on both sides: a box 100 wide with
            // text 200 wide gets 88.
            return {box->rect.left() + kTitleIndent, box->rect.top(),
                    qMin(width, box->rect.width() - 2 * kTitleIndent), metrics.height()};
        }
        case SC_GroupBoxContents:
            // Contents start below the full title height, 2 pixels in from the sides and bottom.
            return box->rect.adjusted(2, metrics.height(), -2, -2);
        default:
            return QProxyStyle::subControlRect(control, option, subControl, widget);
    }
}

void FrameStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                    QPainter* painter, const QWidget* widget) const {
    const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
    if (control != CC_GroupBox || box == nullptr || (box->subControls & SC_GroupBoxCheckBox) != 0) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    const QRect frame = subControlRect(control, option, SC_GroupBoxFrame, widget);
    // Etched: a dark line with a light line inside and below it.
    qDrawShadeRect(painter, frame.adjusted(0, 0, -1, -1), box->palette, true, 1, 0);
    const QRect label = subControlRect(control, option, SC_GroupBoxLabel, widget);
    if (label.isEmpty())
        return;
    // Painted after the frame, so this fill hides the border line behind the title.
    painter->fillRect(label, box->palette.brush(QPalette::Window));
    drawItemText(painter, label, Qt::AlignCenter | Qt::TextShowMnemonic, box->palette,
                 (box->state & State_Enabled) != 0, box->text, QPalette::WindowText);
}

}  // namespace strandel
