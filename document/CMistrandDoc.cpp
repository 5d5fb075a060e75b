/*
 * Answers what the output looks like for the current settings and turns each command into a step
 * of the settings history. The picture is either whole in m_composer or, while m_loading is set,
 * present only as a reduction in m_reduced, so the queries check m_loading first. Calls that need
 * exact pixels go through CompletePicture, which can block and can leave the document without a
 * picture. A command copies the current settings, changes the copy and hands it to PushSettings;
 * OutputChanged then moves the version on, which outdates the last copy and tells views to redraw.
 */
#include "document/CMistrandDoc.h"

#include "framework/IPrompts.h"

#include <algorithm>
#include <vector>

namespace mistrand {

CMistrandDoc::CMistrandDoc() = default;

CMistrandDoc::~CMistrandDoc() {
    // A picture still being decoded is waited for here, while the document is whole.
    DropLoading();
    m_ahead.reset();
}

void CMistrandDoc::DeleteContents() {
    // Only the history goes: the picture stays until another one is installed.
    m_history.Reset();
    OutputChanged();
    CDocument::DeleteContents();
}

std::pair<std::int32_t, std::int32_t> CMistrandDoc::SourceSize() const {
    // Source() is null during a load, so the size comes from the one noted when the load was
    // installed.
    if (m_loading != nullptr) {
        return m_loadingSize;
    }
    const CBitmapHolder* source = Source();
    return source != nullptr ? std::pair{source->m_width, source->m_height}
                             : std::pair<std::int32_t, std::int32_t>{0, 0};
}

OutputState CMistrandDoc::GetOutputState() const {
    if (!HasSource()) {
        return OutputState::NoSource;
    }
    // From the picture's size, which is known while it is still being decoded.
    const auto [width, height] = SourceSize();
    return OutputComposer::StateFor(width, height, CurrentSettings());
}

std::pair<std::int32_t, std::int32_t> CMistrandDoc::GetOutputSize() const {
    if (!HasSource()) {
        return {0, 0};
    }
    const auto [width, height] = SourceSize();
    return OutputComposer::SizeFor(width, height, CurrentSettings());
}

bool CMistrandDoc::IsOutputCurrent() const {
    return m_loading == nullptr && m_composer.IsCurrent(CurrentSettings());
}

std::shared_ptr<const imaging::Bitmap> CMistrandDoc::GetOutput() {
    if (!CompletePicture()) {
        return nullptr;
    }
    // No wait cursor when the output is already made or there is nothing to compose.
    if (IsOutputCurrent() || GetOutputState() == OutputState::NoSource) {
        return m_composer.Compose(CurrentSettings());
    }
    const CWaitCursor wait(Prompts());
    return m_composer.Compose(CurrentSettings());
}

namespace {

// The most pixels a stand-in's picture has: a preview at a large zoom still follows the
// slider, a little softer until the movement ends.
constexpr std::int64_t kReducedPixels = 8'000'000;

} // namespace

std::shared_ptr<const imaging::Bitmap> CMistrandDoc::GetReducedOutput(const CMsrData& settings,
                                                                      int halvings) {
    if (m_loading != nullptr) {
        return m_reduced.Compose(settings); // the reduced decode is all there is yet
    }
    const CBitmapHolder* source = Source();
    if (source == nullptr) {
        return nullptr;
    }
    // Halves further until the reduction fits the limit. A 12000 x 8000 picture asked for at 1
    // halving gives 6000 x 4000, 24 million pixels, so it goes to 2: 3000 x 2000, 6 million. The
    // product is taken in 64 bits so that large sides cannot overflow it.
    halvings = std::max(halvings, 0);
    while (true) {
        const auto [width, height] = HalvedSize(source->m_width, source->m_height, halvings);
        if (std::int64_t{width} * height <= kReducedPixels || (width == 1 && height == 1)) {
            break;
        }
        ++halvings;
    }
    // The reduction is kept between calls, so moving a slider at one zoom repeats only the
    // composing.
    if (!m_reduced.HasPicture() || m_reduced.Halvings() != halvings) {
        if (!m_reduced.TakeReduction(*source, halvings)) {
            return nullptr;
        }
    }
    return m_reduced.Compose(settings);
}

std::unique_ptr<imaging::RowSource> CMistrandDoc::GetOutputRows(bool opaque) {
    if (!CompletePicture()) {
        return nullptr;
    }
    return m_composer.Rows(CurrentSettings(), opaque);
}

std::shared_ptr<const imaging::ColorProfile> CMistrandDoc::SourceProfile() const {
    if (m_loading != nullptr) {
        return m_reduced.HasPicture() ? m_reduced.Picture()->Profile() : nullptr;
    }
    return Source() != nullptr ? Source()->Profile() : nullptr;
}

std::int32_t CMistrandDoc::MaxEdgeWidth() const {
    const auto [width, height] = SourceSize();
    // Integer division rounds down: 101 x 61 gives 30, and a side of one pixel gives 0.
    return std::min(width, height) / 2;
}

void CMistrandDoc::DropColorProfile() {
    // The full decode must be in first; taken in later, it would bring its profile back. The
    // reduction carries the profile too, so it is cleared and made again when next asked for.
    CompletePicture();
    m_composer.DropProfile();
    m_reduced.Clear();
    OutputChanged();
}

std::optional<std::uint32_t> CMistrandDoc::GetOutputCorner() {
    const std::unique_ptr<imaging::RowSource> rows = GetOutputRows(false);
    if (rows == nullptr) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> row(static_cast<std::size_t>(rows->Width()) * 4);
    rows->ReadRows(0, 1, row.data(), row.size());
    // The row's bytes run blue, green, red, alpha: 10 20 30 FF in hex becomes 0xFF302010.
    return std::uint32_t{row[3]} << 24 | std::uint32_t{row[2]} << 16 | std::uint32_t{row[1]} << 8 |
           row[0];
}

bool CMistrandDoc::IsOutputOpaque() {
    // This comes before Source() is looked at below, because reading the corner completes a
    // picture still being decoded.
    const std::optional<std::uint32_t> corner = GetOutputCorner();
    if (corner && *corner >> 24 != 0xFF) {
        return false;
    }
    // The corner is the most transparent pixel a mask makes, but the picture's own
    // transparency can be anywhere; over an opaque edge colour it never shows.
    const CMsrData& settings = CurrentSettings();
    return !(settings.m_keepAlpha && Source() != nullptr && Source()->HasOwnAlpha() &&
             settings.m_color >> 24 != 0xFF);
}

void CMistrandDoc::SetSourcePicture(std::shared_ptr<CBitmapHolder> holder) {
    // Ends the old load first, or its late notice could put the old picture over this one.
    DropLoading();
    OutputChanged();
    m_composer.SetSource(std::move(holder));
    // Without this, a request for the same number of halvings would be answered from the previous
    // picture.
    m_reduced.Clear();
    // A new picture starts where the last one composed left off.
    m_history.Reset(m_composer.SeedSettings());
}

bool CMistrandDoc::TakeAcquiredPicture(CAcquiredPicture picture) {
    // Asked before anything is touched, so a cancel leaves the document as it was.
    if (!picture || !SaveModified()) {
        return false;
    }
    OnNewDocument();
    if (picture.reduced != nullptr && picture.load != nullptr) {
        SetReducedPicture(std::move(*picture.reduced), std::move(picture.load));
    } else {
        SetSourcePicture(std::move(picture.holder));
    }
    SendInitialUpdate();
    SetModifiedFlag(m_history.IsModified());
    SetTitle(GetTitle());
    return true;
}

void CMistrandDoc::OutputChanged() {
    ++m_outputVersion;
    m_lastCopy.reset();
}

void CMistrandDoc::FinishChange() {
    // The version moves before the signal, so a view comparing versions in its handler sees the
    // new one.
    OutputChanged();
    emit Changed();
    SetModifiedFlag(m_history.IsModified());
    SetTitle(GetTitle());
}

void CMistrandDoc::PushSettings(const CMsrData& next) {
    if (!HasSource()) {
        return;
    }
    m_history.Push(next);
    FinishChange();
}

void CMistrandDoc::SetShape(Shape shape) {
    // Returning here also keeps the output version, and with it the last copy.
    if (CurrentSettings().m_shape == shape) {
        return;
    }
    CMsrData next = CurrentSettings();
    next.m_shape = shape;
    PushSettings(next);
}

void CMistrandDoc::SetEdgeWidth(std::int32_t width) {
    CMsrData next = CurrentSettings();
    next.m_width = width;
    PushSettings(next);
}

void CMistrandDoc::SetMarginsAndColor(const Margins& margins, std::uint32_t color) {
    // Both go into one snapshot, so a single undo takes back margins and colour together.
    CMsrData next = CurrentSettings();
    next.m_margins = margins;
    next.m_color = color;
    PushSettings(next);
}

void CMistrandDoc::SetKeepAlpha(bool keep) {
    if (CurrentSettings().m_keepAlpha == keep) {
        return;
    }
    CMsrData next = CurrentSettings();
    next.m_keepAlpha = keep;
    PushSettings(next);
}

void CMistrandDoc::OnEdgeColor() {
    if (!HasSource() || !m_edgeColorDialog) {
        return;
    }
    // The dialog edits a copy, so cancelling it leaves the history alone.
    CMsrData fields = CurrentSettings();
    if (!m_edgeColorDialog(fields)) {
        return;
    }
    SetMarginsAndColor(fields.m_margins, fields.m_color);
}

void CMistrandDoc::Undo() {
    // At the end of the history nothing is signalled and the output version stays.
    if (m_history.CanUndo()) {
        m_history.Undo();
        FinishChange();
    }
}

void CMistrandDoc::Redo() {
    if (m_history.CanRedo()) {
        m_history.Redo();
        FinishChange();
    }
}

} // namespace mistrand
