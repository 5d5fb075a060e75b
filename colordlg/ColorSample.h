#pragma once

#include "imaging/Bitmap.h"

#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace mistrand {

// The colour sample of the edge colour dialog: the whole field in the edge colour, laid
// over the preview's checkerboard when it is not opaque. Drawn into a kept buffer that
// only grows, then shown in one piece. It takes no input.
class ColorSample : public QWidget {
public:
    explicit ColorSample(QWidget* parent = nullptr);
    ~ColorSample() override;

    // The owner's setting.
    void SetColor(std::uint32_t argb);
    // The two colours of the checkerboard (opaque ARGB): `clear` in the corner cell.
    void SetCheckerColors(std::uint32_t clear, std::uint32_t cell);

    // What the last paint drew, the client size of it being the sample.
    const imaging::Bitmap* Offscreen() const { return m_offscreen.get(); }

    std::uint32_t Color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::uint32_t m_color = 0xFFFFFFFFu;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> m_checker;
    std::unique_ptr<imaging::Bitmap> m_offscreen;
};

} // namespace mistrand
