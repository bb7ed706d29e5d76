/*
 * Scales designed sizes by comparing the widget's actual font size and vertical logical DPI with
 * the 8-point, 96-dpi design.
 */
#include "display/qt/DesignScale.h"

#include <QFontInfo>
#include <QWidget>

#include <algorithm>

double DesignScale(const QWidget* widget, double designedPointSize)
{
    if (!widget || designedPointSize <= 0)
        return 1;
    // The size the font really got (a pixel-sized font has no point size).
    const double points = QFontInfo(widget->font()).pointSizeF();
    const int dpi = widget->logicalDpiY();
    if (!(points > 0) || dpi <= 0)
        return 1;
    // Example: a 10-point font at 120 dpi gives 1200 / 768 ≈ 1.56. A 7-point font at 96 dpi gives
    // 0.875, which is raised to 1.
    return std::max(1.0, points * dpi / (designedPointSize * 96.0));
}

QSize DesignSize(const QWidget* widget, QSize designed, double designedPointSize)
{
    const double scale = DesignScale(widget, designedPointSize);
    return QSize(qRound(designed.width() * scale), qRound(designed.height() * scale));
}
