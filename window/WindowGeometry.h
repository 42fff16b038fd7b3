// The window's geometry on the screen it is shown on: its designed pixels (those of its
// 8-point font at 96 dpi) turned into pixels of that font as this screen shows it, and the
// size and place that keep the whole window on the screen's available area.
#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

class QFont;
class QPaintDevice;

// Dialog units: how much wider and taller the font is where it is shown than it was
// designed at (96 dpi), applied to every designed coordinate.
struct DialogUnits {
    double x = 1.0;
    double y = 1.0;

    // The font's metrics on `shown` (a widget, on its screen) relative to its metrics at 96 dpi.
    static DialogUnits Of(const QFont& font, const QPaintDevice* shown);

    // Edges are scaled, not sizes, so that controls designed to line up still do.
    QRect Scaled(const QRect& designed) const;
    QSize Scaled(const QSize& designed) const { return Scaled(QRect(QPoint(), designed)).size(); }
};

struct WindowFit {
    QSize client;    // the window's inner size: the content's, or less with scroll bars
    QPoint topLeft;  // of the frame
};

// Fits a window whose content is `content` and whose frame adds `frame` into `available`,
// as near `wanted` (the frame's top-left) as it can be. Where the content is too big, the
// window takes what there is and its content scrolls: a scroll bar is `scrollBar` wide.
WindowFit FitOnScreen(const QSize& content, const QPoint& wanted, const QRect& available,
                      const QMargins& frame, int scrollBar);
