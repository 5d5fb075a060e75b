#pragma once

#include "imaging/Bitmap.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <utility>

namespace mistrand::imaging {

// The rows of a picture handed out a band at a time, so that a writer never needs the
// whole picture in memory at once (a composed output can be made band by band as it is
// written).
class RowSource {
public:
    virtual ~RowSource() = default;
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    // Whether the alpha bytes count: formats that keep alpha write it only then.
    virtual bool HasAlpha() const = 0;
    // Rows first ... first + count - 1 as 32-bit pixels (blue, green, red, alpha; alpha is
    // 255 when HasAlpha is false), `stride` bytes apart. Called from several threads at
    // once, for different rows.
    virtual void ReadRows(int first, int count, std::uint8_t* out, std::size_t stride) const = 0;
    // The colour profile the rows' numbers are in; null when unknown (taken as sRGB).
    // Writers carry it into the files that can hold one.
    virtual std::shared_ptr<const ColorProfile> Profile() const { return nullptr; }
    // A hint from the writer: no row above `row` will be asked for again, so a source that
    // makes its rows in order can let them go. Sources that hold their rows ignore it.
    virtual void ReleaseBefore(int /*row*/) const {}
};

// The rows of a bitmap; with `opaque` its alpha is left out of what is written.
class BitmapRows : public RowSource {
public:
    explicit BitmapRows(const Bitmap& bitmap, bool opaque = false)
        : m_bitmap(bitmap), m_opaque(opaque || bitmap.Format() != PixelFormat::Argb32) {}
    int Width() const override { return m_bitmap.Width(); }
    int Height() const override { return m_bitmap.Height(); }
    bool HasAlpha() const override { return !m_opaque; }
    void ReadRows(int first, int count, std::uint8_t* out, std::size_t stride) const override;
    std::shared_ptr<const ColorProfile> Profile() const override { return m_bitmap.Profile(); }

private:
    const Bitmap& m_bitmap;
    bool m_opaque;
};

// BitmapRows that keep their bitmap alive.
class SharedBitmapRows : public RowSource {
public:
    SharedBitmapRows(std::shared_ptr<const Bitmap> bitmap, bool opaque = false)
        : m_bitmap(std::move(bitmap)), m_rows(*m_bitmap, opaque) {}
    int Width() const override { return m_rows.Width(); }
    int Height() const override { return m_rows.Height(); }
    bool HasAlpha() const override { return m_rows.HasAlpha(); }
    void ReadRows(int first, int count, std::uint8_t* out, std::size_t stride) const override {
        m_rows.ReadRows(first, count, out, stride);
    }
    std::shared_ptr<const ColorProfile> Profile() const override { return m_rows.Profile(); }

private:
    std::shared_ptr<const Bitmap> m_bitmap;
    BitmapRows m_rows;
};

// The rows of another source, counting every row handed out: how far a writer has come.
class CountedRows : public RowSource {
public:
    CountedRows(const RowSource& rows, std::atomic<std::int64_t>& count)
        : m_rows(rows), m_count(count) {}
    int Width() const override { return m_rows.Width(); }
    int Height() const override { return m_rows.Height(); }
    bool HasAlpha() const override { return m_rows.HasAlpha(); }
    void ReadRows(int first, int count, std::uint8_t* out, std::size_t stride) const override {
        m_rows.ReadRows(first, count, out, stride);
        m_count.fetch_add(count, std::memory_order_relaxed);
    }
    std::shared_ptr<const ColorProfile> Profile() const override { return m_rows.Profile(); }
    void ReleaseBefore(int row) const override { m_rows.ReleaseBefore(row); }

private:
    const RowSource& m_rows;
    std::atomic<std::int64_t>& m_count;
};

// The rows of another source, which it owns until the writer says it is past the last row
// (ReleaseBefore(Height()) or beyond): the source is then destroyed and `released` called,
// once, so that whoever holds the memory the rows were read from can let it go while the
// encoder goes on. A row asked for after that comes out zero; no writer asks for one.
class ReleasingRows : public RowSource {
public:
    ReleasingRows(std::unique_ptr<RowSource> rows, std::function<void()> released);
    int Width() const override { return m_width; }
    int Height() const override { return m_height; }
    bool HasAlpha() const override { return m_hasAlpha; }
    void ReadRows(int first, int count, std::uint8_t* out, std::size_t stride) const override;
    std::shared_ptr<const ColorProfile> Profile() const override { return m_profile; }
    void ReleaseBefore(int row) const override;
    // Whether the rows have been let go.
    bool Released() const;

private:
    // Width, height, alpha and profile are kept: they are asked for after the rows go.
    int m_width;
    int m_height;
    bool m_hasAlpha;
    std::shared_ptr<const ColorProfile> m_profile;
    mutable std::shared_mutex m_mutex; // shared by reads, owned by the release
    mutable std::unique_ptr<RowSource> m_rows;
    mutable std::function<void()> m_released;
};

} // namespace mistrand::imaging
