#pragma once

#include <QProxyStyle>

namespace strandel {

// Draws a frame as a classic etched rectangle with its title set into the top
// border line, so controls placed a little below the frame's top edge sit
// inside the border and clear of the title. Every other element is drawn by
// the application's style; a style sheet on the frame still takes precedence.
class FrameStyle final : public QProxyStyle {
    Q_OBJECT

public:
    using QProxyStyle::QProxyStyle;

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                         SubControl subControl, const QWidget* widget = nullptr) const override;
};

}  // namespace strandel
