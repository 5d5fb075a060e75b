#pragma once

#include "app/MainWindow.h"
#include "view/PreviewView.h"

#include <QCoreApplication>
#include <QSize>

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

} // namespace mistrand::testsupport
