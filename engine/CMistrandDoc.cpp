/*
 * Turns a source picture and the current entry of an undo history into an output with margins and
 * a masked edge, and carries out the commands that edit it. An edit changes the history, then
 * FinishChange raises m_outputVersion and updates the views. GetOutput composes a whole bitmap and
 * keeps it, while GetOutputRows composes bands as they are read unless the kept bitmap is current.
 * Both go through PrepareComposition before composing, because the mask lives in the alpha bytes
 * of m_source and must match the settings first.
 */
#include "engine/CMistrandDoc.h"

#include "engine/EdgeMask.h"
#include "framework/IPrompts.h"
#include "imaging/Drawing.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

std::shared_ptr<CUndoBuffer> FreshHistory() {
    auto history = std::make_shared<CUndoBuffer>();
    history->Reset();
    return history;
}

// Output size in 64 bits: margins are any int, so the sum can leave the int range.
std::pair<std::int64_t, std::int64_t> OutputExtent(const CBitmapHolder& source,
                                                   const CMsrData& settings) {
    // The first term is widened, so the whole sum is done in 64 bits: a left margin of 2147483647
    // and a width of 100 give 2147483747 instead of overflowing.
    return {std::int64_t{settings.m_left} + source.m_width + settings.m_right,
            std::int64_t{settings.m_top} + source.m_height + settings.m_bottom};
}

std::int32_t ClampToInt(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

} // namespace

CMistrandDoc::CMistrandDoc()
    : m_history(FreshHistory()), m_lastSettings(std::make_shared<CMsrData>()) {}

CMistrandDoc::~CMistrandDoc() = default;

void CMistrandDoc::DeleteContents() {
    // Only the history goes: the picture stays until another one is installed.
    m_history = FreshHistory();
    ++m_outputVersion;
    CDocument::DeleteContents();
}

OutputState CMistrandDoc::GetOutputState() const {
    const std::shared_ptr<CMsrData> current = m_history->Current();
    if (m_source == nullptr || m_source->m_bitmap == nullptr || current == nullptr) {
        return OutputState::NoSource;
    }
    const auto [width, height] = OutputExtent(*m_source, *current);
    // The size is tested before it is narrowed; GetOutputRows casts it to int only after Ready.
    return imaging::IsAcceptableSize(width, height) ? OutputState::Ready : OutputState::Unusable;
}

std::pair<std::int32_t, std::int32_t> CMistrandDoc::GetOutputSize() const {
    const std::shared_ptr<CMsrData> current = m_history->Current();
    if (m_source == nullptr || current == nullptr) {
        return {0, 0};
    }
    const auto [width, height] = OutputExtent(*m_source, *current);
    return {ClampToInt(width), ClampToInt(height)};
}

bool CMistrandDoc::IsOutputCurrent() const {
    const std::shared_ptr<CMsrData> current = m_history->Current();
    // An unusable result counts as current too, so GetOutput returns null for the same settings
    // without trying again. Settings are compared by value, not by pointer.
    return current != nullptr && m_outputSettings != nullptr && (m_output || m_outputUnusable) &&
           *current == *m_outputSettings;
}

std::shared_ptr<const imaging::Bitmap> CMistrandDoc::GetOutput() {
    const std::shared_ptr<CMsrData> current = m_history->Current();
    if (IsOutputCurrent()) {
        return m_output;
    }
    if (m_source == nullptr || m_source->m_bitmap == nullptr || current == nullptr) {
        return nullptr;
    }
    CWaitCursor wait(Prompts());
    // A copy, because the history's current entry can be written in place, as PrepareNewSource
    // does; a shared entry would compare equal to itself whatever had changed in it.
    m_outputSettings = current->Copy();

    // A previous output nobody else holds and of the same size is reused: its pages are
    // already mapped, and a fresh 100 MB canvas costs more in page faults than in drawing.
    std::shared_ptr<imaging::Bitmap> previous = std::move(m_output);
    const auto [width, height] = OutputExtent(*m_source, *current);
    m_outputUnusable = !imaging::IsAcceptableSize(width, height);
    if (!m_outputUnusable) {
        // After the move above, a count of 1 means that only this function holds the bitmap. One
        // that a caller still holds is left alone, so its pixels do not change while in use.
        if (previous != nullptr && previous.use_count() == 1 && previous->Width() == width &&
            previous->Height() == height) {
            m_output = std::move(previous);
        } else {
            // Let go before the new canvas is requested, so that two need not exist at once when
            // nobody else holds the old one.
            previous.reset();
            m_output = imaging::Bitmap::CreateUninitialised(
                static_cast<int>(width), static_cast<int>(height), imaging::PixelFormat::Argb32);
            m_outputUnusable = m_output == nullptr;
        }
    }
    // Runs even when there is no canvas, so m_lastSettings and the width ratio still follow the
    // settings.
    PrepareComposition(*current);
    if (m_output != nullptr) {
        m_output->SetProfile(m_source->Profile());
        imaging::ComposeOnColor(*m_output, current->m_color, *m_source->m_bitmap, current->m_left,
                                current->m_top);
    }
    return m_output;
}

namespace {

// The output composed a band at a time: the edge colour, then the masked source over it.
class CComposedRows : public imaging::RowSource {
public:
    // Colour and margins are copied, but the picture is held by reference: it must outlive these
    // rows, and its alpha must keep the mask made for them until they are read.
    CComposedRows(const imaging::Bitmap& source, const CMsrData& settings, int width, int height,
                  bool opaque)
        : m_source(source), m_color(settings.m_color), m_left(settings.m_left),
          m_top(settings.m_top), m_width(width), m_height(height), m_opaque(opaque) {}
    int Width() const override { return m_width; }
    int Height() const override { return m_height; }
    // Only reports the caller's choice; ReadRows writes 4 bytes per pixel either way.
    bool HasAlpha() const override { return !m_opaque; }
    std::shared_ptr<const imaging::ColorProfile> Profile() const override {
        return m_source.Profile();
    }
    void ReadRows(int first, int count, std::uint8_t* out, std::size_t stride) const override {
        // A view over the caller's buffer, so the band is composed straight into it. The source is
        // shifted up by the band's first row: with a top margin of 20, a band starting at row 100
        // places it at -80, and the band begins with source row 80.
        const auto band = imaging::Bitmap::View(m_width, count, static_cast<int>(stride),
                                                imaging::PixelFormat::Argb32, out);
        if (band != nullptr) {
            imaging::ComposeOnColor(*band, m_color, m_source, m_left,
                                    static_cast<int>(std::int64_t{m_top} - first));
        }
    }

private:
    const imaging::Bitmap& m_source;
    std::uint32_t m_color;
    std::int32_t m_left;
    std::int32_t m_top;
    int m_width;
    int m_height;
    bool m_opaque;
};

} // namespace

std::unique_ptr<imaging::RowSource> CMistrandDoc::GetOutputRows(bool opaque) {
    if (GetOutputState() != OutputState::Ready) {
        return nullptr;
    }
    if (IsOutputCurrent()) {
        return std::make_unique<imaging::SharedBitmapRows>(m_output, opaque);
    }
    const std::shared_ptr<CMsrData> current = m_history->Current();
    // The mask is written now, not when rows are read. m_output and m_outputSettings stay as they
    // are, and no full canvas is allocated.
    PrepareComposition(*current);
    const auto [width, height] = OutputExtent(*m_source, *current);
    return std::make_unique<CComposedRows>(*m_source->m_bitmap, *current, static_cast<int>(width),
                                           static_cast<int>(height), opaque);
}

std::shared_ptr<const imaging::ColorProfile> CMistrandDoc::SourceProfile() const {
    return m_source != nullptr ? m_source->Profile() : nullptr;
}

std::int32_t CMistrandDoc::MaxEdgeWidth() const {
    // Half the smaller side, rounded down: 800 x 601 gives 300.
    return m_source != nullptr ? std::min(m_source->m_width, m_source->m_height) / 2 : 0;
}

void CMistrandDoc::DropColorProfile() {
    if (m_source == nullptr || m_source->m_bitmap == nullptr) {
        return;
    }
    // IsOutputCurrent compares settings only and cannot notice a profile change, so the kept
    // output is changed along with the source, and the version is raised.
    m_source->m_bitmap->SetProfile(nullptr);
    if (m_output != nullptr) {
        m_output->SetProfile(nullptr);
    }
    ++m_outputVersion;
}

std::optional<std::uint32_t> CMistrandDoc::GetOutputCorner() {
    const std::unique_ptr<imaging::RowSource> rows = GetOutputRows(false);
    if (rows == nullptr) {
        return std::nullopt;
    }
    // ReadRows fills whole rows, so the buffer holds a full one although only its first pixel is
    // used.
    std::vector<std::uint8_t> row(static_cast<std::size_t>(rows->Width()) * 4);
    rows->ReadRows(0, 1, row.data(), row.size());
    // Bytes lie as blue, green, red, alpha: 10 20 30 FF in hex becomes 0xFF302010.
    return std::uint32_t{row[3]} << 24 | std::uint32_t{row[2]} << 16 | std::uint32_t{row[1]} << 8 |
           row[0];
}

void CMistrandDoc::PrepareComposition(const CMsrData& current) {
    // Recorded when composing, not when editing: the next picture starts from the last settings
    // that were composed.
    m_lastSettings = current.Copy();
    const std::int32_t smaller = std::min(m_source->m_width, m_source->m_height);
    if (smaller > 0) {
        // Keeps the edge width relative to the picture: 50 on a smaller side of 1000 is 0.05. A
        // side of zero leaves the earlier ratio and avoids the division.
        m_widthRatio = static_cast<double>(current.m_width) / smaller;
    }
    ApplyMask(current);
}

void CMistrandDoc::ApplyMask(const CMsrData& current) {
    // The mask depends on shape and width alone, so a change of margins or colour does not rebuild
    // it.
    if (m_maskSettings != nullptr && m_maskSettings->m_shape == current.m_shape &&
        m_maskSettings->m_width == current.m_width) {
        return;
    }
    if (current.m_shape != 0) {
        BuildEllipseMask(*m_source, current.m_width);
    } else {
        BuildRectangleMask(*m_source, current.m_width, m_squares);
    }
    m_maskSettings = current.Copy();
}

void CMistrandDoc::SetSourcePicture(std::shared_ptr<CBitmapHolder> holder) {
    // Must precede PrepareNewSource, which writes the starting settings into this history's
    // current entry.
    m_history = FreshHistory();
    ++m_outputVersion;
    m_source = std::move(holder);
    // The kept output and the mask record are matched by settings alone. Left in place, they would
    // pass for the new picture whenever its settings were equal, and its mask would never be
    // written.
    m_output.reset();
    m_outputSettings.reset();
    m_maskSettings.reset();
    m_outputUnusable = false;
    PrepareNewSource();
}

bool CMistrandDoc::TakeAcquiredPicture(std::shared_ptr<CBitmapHolder> holder) {
    // Asked before anything is replaced, so a refusal leaves the present picture and history as
    // they were.
    if (!SaveModified()) {
        return false;
    }
    OnNewDocument();
    SetSourcePicture(std::move(holder));
    SendInitialUpdate();
    SetModifiedFlag(m_history->IsModified());
    SetTitle(GetTitle());
    return true;
}

void CMistrandDoc::PrepareNewSource() {
    m_squares.clear();
    if (m_source == nullptr) {
        return;
    }
    const std::int32_t W = m_source->m_width;
    const std::int32_t H = m_source->m_height;
    m_squares = BuildSquareTable(W, H);
    // Shape, margins and colour carry over, while the width is scaled by the ratio: 0.05 on a 3000
    // x 2000 picture gives 100. The result overwrites the current entry instead of being pushed,
    // so it adds no undo step.
    auto seed = m_lastSettings->Copy();
    // Rounded half away from zero; the ratio is unbounded (negative margins allow wide
    // bands), so the product is kept inside int before converting.
    const double scaled = std::round(std::min(W, H) * m_widthRatio);
    seed->m_width = static_cast<std::int32_t>(
        std::clamp(scaled, static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                   static_cast<double>(std::numeric_limits<std::int32_t>::max())));
    *m_history->Current() = *seed->Clamped(W, H);
}

void CMistrandDoc::FinishChange(CView* sender) {
    // Raised before the views are updated, so a view that compares versions during the update sees
    // the new one.
    ++m_outputVersion;
    UpdateAllViews(sender);
    SetModifiedFlag(m_history->IsModified());
    SetTitle(GetTitle());
}

void CMistrandDoc::SetShape(std::int32_t shape) {
    // Choosing the shape already set adds no undo step.
    if (m_history->Current()->m_shape == shape) {
        return;
    }
    m_history->Push()->m_shape = shape;
    FinishChange(nullptr);
}

void CMistrandDoc::SetEdgeWidth(std::int32_t width, CView* sender) {
    m_history->Push()->m_width = width;
    FinishChange(sender);
}

void CMistrandDoc::SetMarginsAndColor(const CMsrData& fields, CView* sender) {
    // Only these five fields are set; shape and width stay as Push returned them.
    const std::shared_ptr<CMsrData> next = m_history->Push();
    next->m_left = fields.m_left;
    next->m_top = fields.m_top;
    next->m_right = fields.m_right;
    next->m_bottom = fields.m_bottom;
    next->m_color = fields.m_color;
    FinishChange(sender);
}

void CMistrandDoc::OnEdgeColor() {
    if (m_source == nullptr || !m_edgeColorDialog) {
        return;
    }
    // The dialog edits a copy, so cancelling it leaves the history without a new entry.
    CMsrData fields = *m_history->Current();
    if (!m_edgeColorDialog(fields)) {
        return;
    }
    SetMarginsAndColor(fields, nullptr);
}

void CMistrandDoc::Undo() {
    // Nothing is recomposed here; GetOutput finds out by comparing the settings. OnCommand has
    // already checked CanUndo through OnUpdateCommandUI.
    m_history->Undo();
    FinishChange(nullptr);
}

void CMistrandDoc::Redo() {
    m_history->Redo();
    FinishChange(nullptr);
}

bool CMistrandDoc::OnUpdateCommandUI(int id, CCmdUI& ui) {
    const bool hasSource = m_source != nullptr;
    switch (id) {
    case cmd::ID_SHAPE_RECTANGLE:
    case cmd::ID_SHAPE_ELLIPSE:
        ui.Enable(hasSource);
        ui.SetRadio(m_history->Current()->m_shape == (id == cmd::ID_SHAPE_ELLIPSE ? 1 : 0));
        return true;
    case cmd::ID_EDIT_UNDO:
        ui.Enable(m_history->CanUndo());
        return true;
    case cmd::ID_EDIT_REDO:
        ui.Enable(m_history->CanRedo());
        return true;
    case cmd::ID_FILE_SAVE_AS:
    case cmd::ID_EDIT_COPY:
    case cmd::ID_EDGE_COLOR:
        ui.Enable(hasSource);
        return true;
    default:
        return false;
    }
}

bool CMistrandDoc::HandlesCommand(int id) const {
    // Keep this in step with the switch in OnCommand. ID_EDIT_COPY is left out: its enabled state
    // is answered here, but OnCommand does not carry it out. The edge colour counts only when a
    // dialog was supplied.
    return id == cmd::ID_SHAPE_RECTANGLE || id == cmd::ID_SHAPE_ELLIPSE ||
           id == cmd::ID_EDIT_UNDO || id == cmd::ID_EDIT_REDO || id == cmd::ID_FILE_SAVE_AS ||
           (id == cmd::ID_EDGE_COLOR && m_edgeColorDialog);
}

bool CMistrandDoc::OnCommand(int id) {
    // A command that is disabled in the menu does nothing when it arrives another way
    // (an accelerator, a script).
    CCmdUI state;
    // A disabled command is reported as handled. ID_EDIT_COPY therefore ends here without a
    // picture, while with one it reaches the default case and returns false.
    if (OnUpdateCommandUI(id, state) && !state.enabled) {
        return true;
    }
    switch (id) {
    case cmd::ID_SHAPE_RECTANGLE:
        SetShape(0);
        return true;
    case cmd::ID_SHAPE_ELLIPSE:
        SetShape(1);
        return true;
    case cmd::ID_EDIT_UNDO:
        Undo();
        return true;
    case cmd::ID_EDIT_REDO:
        Redo();
        return true;
    case cmd::ID_FILE_SAVE_AS:
        SaveOutputAs();
        return true;
    case cmd::ID_EDGE_COLOR:
        OnEdgeColor();
        return true;
    default:
        return false;
    }
}
