#pragma once
// Fixed sizes of the forms were designed for an 8-point font at 96 pixels per
// inch. DesignScale is how much larger the widget's font is where it shows
// (its point size and the screen's logical resolution), never less than 1:
// a larger application font or a screen of more pixels per inch grows the
// designed sizes with it. (Device pixel ratios are Qt's own: logical sizes
// need no change for them.) GUI thread only.

#include <QSize>

class QWidget;

double DesignScale(const QWidget* widget, double designedPointSize = 8);
// The designed size times DesignScale, rounded.
QSize DesignSize(const QWidget* widget, QSize designed, double designedPointSize = 8);
