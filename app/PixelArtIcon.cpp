#include "app/PixelArtIcon.h"

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOption>

#include <algorithm>
#include <cmath>

namespace mistrand {

namespace {

// The size a picture of `natural` size takes in a box of `box`: as large as fits with its
// proportions, rounded to whole pixels (a 16 x 15 picture at 150 % is 24 x 23).
QSize FittedSize(const QSize& natural, const QSize& box) {
    if (natural.isEmpty() || box.isEmpty()) {
        return {};
    }
    const double scale =
        std::min(double(box.width()) / natural.width(), double(box.height()) / natural.height());
    const int width = std::clamp(int(std::lround(natural.width() * scale)), 1, box.width());
    const int height = std::clamp(int(std::lround(natural.height() * scale)), 1, box.height());
    return {width, height};
}

// Qt's own icons are drawn from one picture scaled smoothly, which blurs a picture of a few
// pixels; this one hands out a sharp picture for every size asked.
class PixelArtIconEngine : public QIconEngine {
public:
    explicit PixelArtIconEngine(QImage picture) : m_picture(std::move(picture)) {}

    QIconEngine* clone() const override { return new PixelArtIconEngine(m_picture); }
    bool isNull() override { return m_picture.isNull(); }
    QString key() const override { return QStringLiteral("mistrand-pixel-art"); }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override { return {m_picture.size()}; }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        return FittedSize(m_picture.size(), size);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override {
        QPixmap pixmap = QPixmap::fromImage(ScalePixelArt(m_picture, size));
        if (mode == QIcon::Normal || mode == QIcon::Active || pixmap.isNull()) {
            return pixmap;
        }
        // The style greys a disabled picture pixel by pixel, which keeps its edges hard.
        QStyleOption option;
        option.palette = QApplication::palette();
        QStyle* style = QApplication::style();
        return style != nullptr ? style->generatedIconPixmap(mode, pixmap, &option) : pixmap;
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override {
        // `size` is in device pixels already.
        QPixmap scaled = pixmap(size, mode, state);
        scaled.setDevicePixelRatio(scale);
        return scaled;
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        const qreal ratio =
            painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1.0;
        const QSize device(int(std::lround(rect.width() * ratio)),
                           int(std::lround(rect.height() * ratio)));
        QPixmap picture = pixmap(device, mode, state);
        if (picture.isNull()) {
            return;
        }
        picture.setDevicePixelRatio(ratio);
        // Centred in the box, at whole device pixels.
        const QSizeF logical = picture.deviceIndependentSize();
        const QPointF corner(rect.x() + (rect.width() - logical.width()) / 2,
                             rect.y() + (rect.height() - logical.height()) / 2);
        painter->drawPixmap(
            QPointF(std::round(corner.x() * ratio) / ratio, std::round(corner.y() * ratio) / ratio),
            picture);
    }

private:
    QImage m_picture;
};

} // namespace

QImage ScalePixelArt(const QImage& picture, const QSize& size) {
    const QSize fitted = FittedSize(picture.size(), size);
    if (fitted.isEmpty()) {
        return {};
    }
    const QImage source = picture.convertToFormat(QImage::Format_ARGB32);
    if (fitted == source.size()) {
        return source;
    }
    QImage scaled(fitted, QImage::Format_ARGB32);
    // Device pixel x lies in picture pixel x * width / fitted width: a pixel of the picture
    // covers whole device pixels only, so no colour is ever mixed.
    for (int y = 0; y < fitted.height(); ++y) {
        const int sourceY = int(std::int64_t{y} * source.height() / fitted.height());
        const auto* in = reinterpret_cast<const QRgb*>(source.constScanLine(sourceY));
        auto* out = reinterpret_cast<QRgb*>(scaled.scanLine(y));
        for (int x = 0; x < fitted.width(); ++x) {
            out[x] = in[std::int64_t{x} * source.width() / fitted.width()];
        }
    }
    return scaled;
}

QIcon MakePixelArtIcon(const QString& resource) {
    return QIcon(new PixelArtIconEngine(QImage(resource)));
}

} // namespace mistrand
