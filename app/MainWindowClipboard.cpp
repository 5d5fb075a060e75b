// The window's clipboard commands: Copy and Paste.

#include "app/MainWindow.h"

#include "app/CommandSpec.h"
#include "document/Document.h"
#include "framework/UserPrompts.h"
#include "io/PictureTransfer.h"
#include "view/QtImageForm.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace mistrand {

namespace {

constexpr const char* kCannotCopyText =
    QT_TRANSLATE_NOOP("MainWindow", "画像をクリップボードにコピーできません。");

} // namespace

void MainWindow::OnEditCopy() {
    if (m_document == nullptr || !m_document->HasSource()) {
        return;
    }
    bool cancelled = false;
    const std::optional<CopiedOutput> copy = m_document->PrepareCopy(GetTempPngPath(), &cancelled);
    if (cancelled) {
        return; // the user stopped it: the clipboard keeps what it had
    }
    if (!copy) {
        // Margins that leave no picture to copy.
        m_document->Prompts().ShowMessage(
            QCoreApplication::translate(kWindowContext, kCannotCopyText).toStdString(),
            MessageButtons::Ok);
        return;
    }
    std::unique_ptr<QMimeData> data = MakeCopyMimeData(*copy);
    AddQtImageForm(*data, copy->output);
    QGuiApplication::clipboard()->setMimeData(data.release());
}

void MainWindow::OnEditPaste() {
    if (m_document == nullptr) {
        return;
    }
    // Paste may have been enabled before the clipboard was ever asked: what it answers now
    // decides its state from here on.
    m_clipboardOffersPicture = ClipboardOffersPicture();
    UpdateCommands();
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    const QMimeData nothing;
    std::string reason;
    AcquiredPicture picture =
        m_document->ReadPicture(data != nullptr ? *data : nothing, ReadQtImageForm, reason);
    if (picture) {
        m_document->TakeAcquiredPicture(std::move(picture));
    } else {
        ShowRefusal(kPasteRefusedText, QString::fromStdString(reason));
    }
}

bool MainWindow::ClipboardOffersPicture() {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    return data != nullptr && OffersPictureForm(*data);
}

void MainWindow::CleanUpTempPng() {
    // Without a file there is nothing to clean up, and the clipboard (whose owner may be a
    // program that does not answer) is not asked.
    const std::string path = ExistingTempPngPath();
    if (!path.empty()) {
        mistrand::CleanUpTempPng(QGuiApplication::clipboard()->mimeData(), path);
    }
    RemoveEmptyTempPngFolder(); // nothing is left behind once the file is gone
}

} // namespace mistrand
