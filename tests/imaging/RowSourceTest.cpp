// ReleasingRows: the rows of a source it owns, let go once the writer is past the last one.

#include "imaging/RowSource.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using namespace mistrand;

namespace {

// Rows whose value is their number, noting the hints they get and when they are destroyed.
class NotingRows : public imaging::RowSource {
public:
    NotingRows(std::vector<int>& hints, bool& destroyed)
        : m_hints(hints), m_destroyed(destroyed),
          m_profile(imaging::ColorProfile::FromIcc(testsupport::DisplayP3Profile(),
                                                   imaging::ColorModel::Rgb)) {}
    ~NotingRows() override { m_destroyed = true; }
    int Width() const override { return 3; }
    int Height() const override { return 5; }
    bool HasAlpha() const override { return true; }
    void ReadRows(int first, int count, std::uint8_t* out, std::size_t stride) const override {
        for (int y = 0; y < count; ++y) {
            std::fill_n(out + static_cast<std::size_t>(y) * stride, 12,
                        static_cast<std::uint8_t>(first + y + 1));
        }
    }
    std::shared_ptr<const imaging::ColorProfile> Profile() const override { return m_profile; }
    void ReleaseBefore(int row) const override { m_hints.push_back(row); }

private:
    std::vector<int>& m_hints;
    bool& m_destroyed;
    std::shared_ptr<const imaging::ColorProfile> m_profile;
};

TEST(ReleasingRows, LetsGoOfItsSourceOnceWhenTheWriterIsPastTheLastRow) {
    std::vector<int> hints;
    bool destroyed = false;
    int released = 0;
    bool sourceGoneFirst = false;
    auto source = std::make_unique<NotingRows>(hints, destroyed);
    const auto profile = source->Profile();
    ASSERT_NE(profile, nullptr);
    const imaging::ReleasingRows rows(std::move(source), [&] {
        // The call lets go of the memory the source reads: the source is gone by then.
        sourceGoneFirst = destroyed;
        ++released;
    });
    std::vector<std::uint8_t> band(2 * 12);
    rows.ReadRows(3, 2, band.data(), 12);
    EXPECT_EQ(band[0], 4);
    EXPECT_EQ(band[23], 5);

    // Hints within the picture go on to the source, which stays.
    rows.ReleaseBefore(0);
    rows.ReleaseBefore(4);
    EXPECT_EQ(hints, (std::vector<int>{0, 4}));
    EXPECT_FALSE(destroyed);
    EXPECT_FALSE(rows.Released());
    EXPECT_EQ(released, 0);

    // Past the last row (or beyond it): the source is gone before the call, and only once.
    rows.ReleaseBefore(5);
    EXPECT_TRUE(destroyed);
    EXPECT_TRUE(sourceGoneFirst);
    EXPECT_TRUE(rows.Released());
    EXPECT_EQ(released, 1);
    rows.ReleaseBefore(9);
    EXPECT_EQ(released, 1);
    EXPECT_EQ(hints, (std::vector<int>{0, 4})); // the source never heard the last ones

    // What the writer asks of the picture still holds; a row read after all is zero.
    EXPECT_EQ(rows.Width(), 3);
    EXPECT_EQ(rows.Height(), 5);
    EXPECT_TRUE(rows.HasAlpha());
    EXPECT_EQ(rows.Profile(), profile);
    rows.ReadRows(0, 2, band.data(), 12);
    EXPECT_EQ(band, std::vector<std::uint8_t>(24, 0));
}

} // namespace
