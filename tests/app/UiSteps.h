#pragma once

#include "app/MainWindow.h"
#include "view/PreviewView.h"

#include <QCoreApplication>
#include <QRect>
#include <QSize>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>

#include <gtest/gtest.h>

namespace mistrand::testsupport {

// Sizes the window so that its preview's client area is exactly cx x cy logical pixels,
// whatever the bars and the scroll bars take.
inline void SizePreviewClient(MainWindow& frame, int cx, int cy) {
    PreviewView* view = frame.View();
    frame.resize(cx + 300, cy + 300);
    QCoreApplication::processEvents();
    const QSize extra = frame.size() - view->viewport()->size();
    frame.resize(cx + extra.width(), cy + extra.height());
    QCoreApplication::processEvents();
    ASSERT_EQ(view->viewport()->size(), QSize(cx, cy));
}

// Where the slider draws its thumb when it stands at `value`: where a user presses to drag it.
inline QRect SliderThumbRect(const QSlider& slider, int value) {
    QStyleOptionSlider option;
    option.initFrom(&slider);
    option.orientation = slider.orientation();
    option.minimum = slider.minimum();
    option.maximum = slider.maximum();
    option.sliderPosition = value;
    option.sliderValue = value;
    option.singleStep = slider.singleStep();
    option.pageStep = slider.pageStep();
    option.tickPosition = slider.tickPosition();
    option.upsideDown = false;
    return slider.style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle,
                                          &slider);
}

} // namespace mistrand::testsupport
