/*
 * Keeps the settings history, the picture and the composed output in step. A settings command
 * copies the current settings, changes its fields and hands them to PushSettings, which adds a
 * history step and ends in FinishChange, as Undo and Redo do. Output is composed on request:
 * GetOutput and GetOutputRows first have CompletePicture bring in the whole picture, while the
 * size and state queries work from the known dimensions without waiting.
 */
#include "document/Document.h"

#include "framework/UserPrompts.h"
#include "imaging/PixelMemory.h"

#include <algorithm>
#include <vector>

namespace mistrand {

Document::Document() = default;

Document::~Document() {
    // A picture still being decoded is waited for here, while the document is whole.
    m_picture.SetWhole(nullptr);
    m_ahead.reset();
}

void Document::DeleteContents() {
    // Only the history goes: the picture stays until another one is installed.
    m_history.Reset();
    OutputChanged();
    DocumentBase::DeleteContents();
}

OutputState Document::GetOutputState() const {
    if (!HasSource()) {
        return OutputState::NoSource;
    }
    // From the picture's size, which is known while it is still being decoded.
    const auto [width, height] = SourceSize();
    return OutputComposer::StateFor(width, height, CurrentSettings());
}

std::pair<std::int32_t, std::int32_t> Document::GetOutputSize() const {
    if (!HasSource()) {
        return {0, 0};
    }
    const auto [width, height] = SourceSize();
    return OutputComposer::SizeFor(width, height, CurrentSettings());
}

bool Document::IsOutputCurrent() const {
    return m_picture.IsComplete() && m_composer.IsCurrent(CurrentSettings());
}

std::shared_ptr<const imaging::Bitmap> Document::GetOutput() {
    if (!CompletePicture()) {
        return nullptr;
    }
    // A current output or a missing source leaves nothing to compose, so the wait cursor is not
    // shown.
    if (IsOutputCurrent() || GetOutputState() == OutputState::NoSource) {
        return m_composer.Compose(CurrentSettings());
    }
    const WaitCursor wait(Prompts());
    return m_composer.Compose(CurrentSettings());
}

std::shared_ptr<const imaging::Bitmap> Document::GetReducedOutput(const EffectSettings& settings,
                                                                  int halvings) {
    return m_picture.StandIn(settings, halvings);
}

std::unique_ptr<imaging::RowSource> Document::GetOutputRows(bool opaque) {
    if (!CompletePicture()) {
        return nullptr;
    }
    return m_composer.Rows(CurrentSettings(), opaque);
}

std::int32_t Document::MaxEdgeWidth() const {
    const auto [width, height] = SourceSize();
    // Integer division rounds down: a 301 x 205 picture allows 102.
    return std::min(width, height) / 2;
}

void Document::DropColorProfile() {
    CompletePicture();
    m_picture.DropProfile();
    OutputChanged();
}

std::optional<std::uint32_t> Document::GetOutputCorner() {
    // Going through the row source means a single pixel does not cost a full-size output when none
    // is current.
    const std::unique_ptr<imaging::RowSource> rows = GetOutputRows(false);
    if (rows == nullptr) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> row(static_cast<std::size_t>(rows->Width()) * 4);
    rows->ReadRows(0, 1, row.data(), row.size());
    // The bytes lie as blue, green, red, alpha: 10 20 30 FF in hexadecimal becomes 0xFF302010.
    return std::uint32_t{row[3]} << 24 | std::uint32_t{row[2]} << 16 | std::uint32_t{row[1]} << 8 |
           row[0];
}

bool Document::IsOutputOpaque() {
    const std::optional<std::uint32_t> corner = GetOutputCorner();
    if (corner && *corner >> 24 != 0xFF) {
        return false;
    }
    // The corner is the most transparent pixel a mask makes, but the picture's own
    // transparency, when it is kept, can be anywhere and shows whatever the edge colour.
    return !(CurrentSettings().keepAlpha && Source() != nullptr && Source()->HasOwnAlpha());
}

void Document::SetSourcePicture(std::shared_ptr<SourcePicture> holder) {
    OutputChanged();
    m_picture.SetWhole(std::move(holder));
    // A new picture starts where the last one composed left off.
    m_history.Reset(m_composer.SeedSettings());
}

bool Document::TakeAcquiredPicture(AcquiredPicture picture) {
    // The empty check comes first, so a picture that brings nothing never raises the save
    // question.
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
    RefreshModified();
    return true;
}

void Document::ReleasePicture() {
    m_picture.SetWhole(nullptr);
    OutputChanged();
    // Freed pixel memory is kept for the next picture of the same size; here the encoder
    // is to have it instead.
    imaging::ReleaseKeptPixels();
}

void Document::OutputChanged() {
    // The number only rises, so an undo that returns to earlier settings still gets a new version
    // and views comparing numbers redraw.
    ++m_outputVersion;
    m_lastCopy.reset();
}

void Document::FinishChange() {
    // Must come before the signal: a view that compares versions in its slot would otherwise find
    // the old number and skip drawing.
    OutputChanged();
    emit Changed();
    RefreshModified();
}

void Document::RefreshModified() {
    SetModifiedFlag(m_history.IsModified());
    // The text stays the same; it is set again so that the caption shows the mark just changed.
    SetTitle(GetTitle());
}

void Document::PushSettings(const EffectSettings& next) {
    if (!HasSource()) {
        return;
    }
    m_history.Push(next);
    FinishChange();
}

void Document::SetShape(Shape shape) {
    if (CurrentSettings().shape == shape) {
        return;
    }
    // A copy, because CurrentSettings refers to the history's own snapshot, which undo needs
    // unchanged.
    EffectSettings next = CurrentSettings();
    next.shape = shape;
    PushSettings(next);
}

void Document::SetEdgeWidth(std::int32_t width) {
    // Unlike SetShape, this does not compare with the current value, so with a picture each call
    // adds an undo step, even for the same width.
    EffectSettings next = CurrentSettings();
    next.width = width;
    PushSettings(next);
}

void Document::SetMarginsAndColor(const Margins& margins, std::uint32_t color) {
    EffectSettings next = CurrentSettings();
    next.margins = margins;
    next.color = color;
    PushSettings(next);
}

void Document::SetKeepAlpha(bool keep) {
    if (CurrentSettings().keepAlpha == keep) {
        return;
    }
    EffectSettings next = CurrentSettings();
    next.keepAlpha = keep;
    PushSettings(next);
}

void Document::OnEdgeColor() {
    if (!HasSource() || !m_edgeColorDialog) {
        return;
    }
    // The dialog works on a copy, so cancelling it leaves the document and its history untouched.
    EffectSettings fields = CurrentSettings();
    if (!m_edgeColorDialog(fields)) {
        return;
    }
    // Only the margins and colour are taken from the copy; the other fields come from the settings
    // current at this moment.
    SetMarginsAndColor(fields.margins, fields.color);
}

void Document::Undo() {
    // At the end of the history nothing is signalled and the version stays, so views do not redraw
    // and the last copy remains usable.
    if (m_history.CanUndo()) {
        m_history.Undo();
        FinishChange();
    }
}

void Document::Redo() {
    if (m_history.CanRedo()) {
        m_history.Redo();
        FinishChange();
    }
}

} // namespace mistrand
