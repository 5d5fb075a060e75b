#include "app/QtPrompts.h"

#include "app/CommandSpec.h"

#include <QApplication>
#include <QDateTime>
#include <QFileDialog>
#include <QHeaderView>
#include <QLocale>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPushButton>
#include <QScreen>
#include <QTreeView>

namespace mistrand {

namespace {

// The answers to the question asked when the window is closed during a save.
constexpr const char* kStopSavingText = QT_TRANSLATE_NOOP("Prompts", "保存を中止して終了");
constexpr const char* kWaitForSaveText = QT_TRANSLATE_NOOP("Prompts", "保存の完了を待つ");

QString Caption() {
    return QCoreApplication::translate(kWindowContext, kAppName);
}

void FitFileDialogColumns(QFileDialog& dialog) {
    // Qt sizes the size, type and date columns for short English texts; the Japanese ones
    // ("バイト", "JPEG 画像", "2026/12/31 23:59") are wider and would be cut off.
    auto* view = dialog.findChild<QTreeView*>();
    if (view == nullptr) {
        return;
    }
    const QFontMetrics metrics(view->font());
    const auto widest = [&metrics](const QStringList& texts) {
        int width = 0;
        for (const QString& text : texts) {
            width = std::max(width, metrics.horizontalAdvance(text));
        }
        return width;
    };
    const QLocale locale = QLocale::system();
    // Qt's own word, from Qt's catalogue (not one of the program's texts to translate).
    static constexpr char kFolder[] = "Folder";
    QStringList types = {QCoreApplication::translate("QFileDialog", kFolder)};
    for (const char* mime : {"image/png", "image/jpeg", "image/gif", "image/bmp", "image/tiff"}) {
        types << QMimeDatabase().mimeTypeForName(QString::fromLatin1(mime)).comment();
    }
    const QStringList columns[] = {
        {locale.formattedDataSize(999), locale.formattedDataSize(1023 * 1024 + 1000),
         locale.formattedDataSize(qint64{1023} * 1024 * 1024 + 1000 * 1024)},
        types,
        {locale.toString(QDateTime(QDate(2026, 12, 31), QTime(23, 59)), QLocale::ShortFormat)},
    };
    QHeaderView* header = view->header();
    // Room for the item's margins and the header's sort arrow.
    const int padding = metrics.averageCharWidth() * 3;
    for (int column = 1; column <= 3 && column < header->count(); ++column) {
        QStringList texts = columns[column - 1];
        texts << view->model()->headerData(column, Qt::Horizontal).toString();
        header->resizeSection(column,
                              std::max(header->sectionSize(column), widest(texts) + padding));
    }
}

QSize FileDialogSize(const QFileDialog& dialog) {
    // The columns side by side with a name column of some forty characters and the list of
    // places, within the screen the dialog opens on.
    const QFontMetrics metrics(dialog.font());
    int columns = 0;
    if (const auto* view = dialog.findChild<QTreeView*>()) {
        for (int column = 1; column < view->header()->count(); ++column) {
            columns += view->header()->sectionSize(column);
        }
    }
    QSize size(std::max(columns + metrics.averageCharWidth() * 70, dialog.sizeHint().width()),
               std::max(metrics.height() * 34, dialog.sizeHint().height()));
    if (const QScreen* screen = dialog.screen()) {
        size = size.boundedTo(screen->availableGeometry().size() * 9 / 10);
    }
    return size;
}

// A dialog's owner: the window when it is on screen. Before the window first shows (a
// picture given at start-up that cannot be opened) the dialog stands on its own rather than
// being tied to a window nobody sees.
QWidget* Owner(QWidget* parent) {
    return parent != nullptr && parent->isVisible() ? parent : nullptr;
}

// While the wait cursor is up (a long load or save that ends in a question), the pointer
// over the dialog is the normal arrow.
class ArrowOverDialog {
public:
    ArrowOverDialog() : m_pushed(QApplication::overrideCursor() != nullptr) {
        if (m_pushed) {
            QApplication::setOverrideCursor(Qt::ArrowCursor);
        }
    }
    ~ArrowOverDialog() {
        if (m_pushed) {
            QApplication::restoreOverrideCursor();
        }
    }
    ArrowOverDialog(const ArrowOverDialog&) = delete;
    ArrowOverDialog& operator=(const ArrowOverDialog&) = delete;

private:
    bool m_pushed;
};

std::optional<std::string> RunFileDialog(QWidget* parent, const FileDialogRequest& request,
                                         bool save) {
    const ArrowOverDialog arrow;
    QFileDialog dialog(Owner(parent), Caption());
    // Qt's own dialog: its texts are in the program's language, and what it remembers
    // stays in the program's private settings instead of the desktop's.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    FitFileDialogColumns(dialog);
    dialog.resize(FileDialogSize(dialog));
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    QStringList filters;
    for (const std::string& filter : request.nameFilters) {
        filters << QString::fromStdString(filter);
    }
    dialog.setNameFilters(filters);
    if (request.filterIndex >= 0 && request.filterIndex < filters.size()) {
        dialog.selectNameFilter(filters[request.filterIndex]);
    }
    if (!request.defaultExtension.empty()) {
        dialog.setDefaultSuffix(QString::fromStdString(request.defaultExtension));
    }
    if (!request.proposedName.empty()) {
        dialog.selectFile(QString::fromStdString(request.proposedName));
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles().first().toStdString();
}

} // namespace

MessageAnswer QtPrompts::ShowMessage(const std::string& text, MessageButtons buttons) {
    const ArrowOverDialog arrow;
    const QString body = QString::fromStdString(text);
    if (buttons == MessageButtons::Ok) {
        QMessageBox::warning(Owner(m_parent), Caption(), body, QMessageBox::Ok);
        return MessageAnswer::Ok;
    }
    if (buttons == MessageButtons::StopOrWait) {
        QMessageBox box(QMessageBox::Question, Caption(), body, QMessageBox::NoButton,
                        Owner(m_parent));
        QPushButton* stop = box.addButton(QCoreApplication::translate("Prompts", kStopSavingText),
                                          QMessageBox::DestructiveRole);
        QPushButton* wait = box.addButton(QCoreApplication::translate("Prompts", kWaitForSaveText),
                                          QMessageBox::RejectRole);
        // Waiting loses nothing: it is what Enter and Esc choose.
        box.setDefaultButton(wait);
        box.setEscapeButton(wait);
        box.exec();
        if (box.clickedButton() == stop) {
            return MessageAnswer::Stop;
        }
        return box.clickedButton() == wait ? MessageAnswer::Wait : MessageAnswer::Cancel;
    }
    switch (QMessageBox::question(Owner(m_parent), Caption(), body,
                                  QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                                  QMessageBox::Yes)) {
    case QMessageBox::Yes:
        return MessageAnswer::Yes;
    case QMessageBox::No:
        return MessageAnswer::No;
    default:
        return MessageAnswer::Cancel;
    }
}

std::optional<std::string> QtPrompts::AskSavePath(const FileDialogRequest& request) {
    return RunFileDialog(m_parent, request, true);
}

std::optional<std::string> QtPrompts::AskOpenPath(const FileDialogRequest& request) {
    return RunFileDialog(m_parent, request, false);
}

void QtPrompts::BeginWaitCursor() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

void QtPrompts::EndWaitCursor() {
    QApplication::restoreOverrideCursor();
}

} // namespace mistrand
