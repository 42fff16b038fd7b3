#include "window/WindowGeometry.h"

#include <algorithm>
#include <cmath>

#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QString>

namespace {

// 96 dots per inch, in the dots per metre a QImage takes.
constexpr int kDesignedDotsPerMetre = 3780;

int ScaledEdge(int edge, double factor) {
    return static_cast<int>(std::lround(edge * factor));
}

// The place of a span of `length` starting near `wanted` within [low, low + room).
int Clamped(int wanted, int length, int low, int room) {
    if (length >= room) return low;
    return std::clamp(wanted, low, low + room - length);
}

}  // namespace

DialogUnits DialogUnits::Of(const QFont& font, const QPaintDevice* shown) {
    // Windows' dialog base units: the average width of the letters, and the line height.
    static const QString letters =
        QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
    QImage designedAt(1, 1, QImage::Format_RGB32);
    designedAt.setDotsPerMeterX(kDesignedDotsPerMetre);
    designedAt.setDotsPerMeterY(kDesignedDotsPerMetre);
    const QFontMetricsF designed(font, &designedAt);
    const QFontMetricsF now(font, shown);
    const double width = designed.horizontalAdvance(letters);
    const double height = designed.height();
    if (width <= 0 || height <= 0) return {};
    return {now.horizontalAdvance(letters) / width, now.height() / height};
}

QRect DialogUnits::Scaled(const QRect& designed) const {
    const int left = ScaledEdge(designed.x(), x);
    const int top = ScaledEdge(designed.y(), y);
    const int right = ScaledEdge(designed.x() + designed.width(), x);
    const int bottom = ScaledEdge(designed.y() + designed.height(), y);
    return {left, top, right - left, bottom - top};
}

WindowFit FitOnScreen(const QSize& content, const QPoint& wanted, const QRect& available,
                      const QMargins& frame, int scrollBar) {
    const int frameWidth = frame.left() + frame.right();
    const int frameHeight = frame.top() + frame.bottom();
    const int maxWidth = std::max(1, available.width() - frameWidth);
    const int maxHeight = std::max(1, available.height() - frameHeight);
    // A scroll bar takes room across the other way, which may call for the other bar too.
    bool vertical = content.height() > maxHeight;
    bool horizontal = content.width() + (vertical ? scrollBar : 0) > maxWidth;
    if (horizontal && !vertical) vertical = content.height() + scrollBar > maxHeight;
    const QSize client(std::min(content.width() + (vertical ? scrollBar : 0), maxWidth),
                       std::min(content.height() + (horizontal ? scrollBar : 0), maxHeight));
    const QPoint topLeft(
        Clamped(wanted.x(), client.width() + frameWidth, available.left(), available.width()),
        Clamped(wanted.y(), client.height() + frameHeight, available.top(), available.height()));
    return {client, topLeft};
}
