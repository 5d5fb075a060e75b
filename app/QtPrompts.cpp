#include "app/QtPrompts.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

namespace {

const QString& Caption() {
    static const QString caption = QString::fromUtf8("ミストランド");
    return caption;
}

std::optional<std::string> RunFileDialog(QWidget* parent, const CFileDialogRequest& request,
                                         bool save) {
    QFileDialog dialog(parent, Caption());
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    const QStringList filters = ConvertFilter(request.filter);
    dialog.setNameFilters(filters);
    if (request.filterIndex >= 1 && request.filterIndex <= filters.size()) {
        dialog.selectNameFilter(filters[request.filterIndex - 1]);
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

QStringList ConvertFilter(const std::string& filter) {
    const QStringList parts = QString::fromStdString(filter).split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].isEmpty()) {
            break;
        }
        QString label = parts[i];
        const qsizetype paren = label.lastIndexOf(QLatin1Char('('));
        if (paren > 0) {
            label = label.left(paren).trimmed();
        }
        QString patterns = parts[i + 1];
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        filters << label + QStringLiteral(" (") + patterns + QLatin1Char(')');
    }
    return filters;
}

MessageAnswer CQtPrompts::ShowMessage(const std::string& text, MessageButtons buttons) {
    QString body = QString::fromStdString(text);
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (buttons == MessageButtons::Ok) {
        QMessageBox::warning(m_parent, Caption(), body, QMessageBox::Ok);
        return MessageAnswer::Ok;
    }
    switch (QMessageBox::question(m_parent, Caption(), body,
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

std::optional<std::string> CQtPrompts::AskSavePath(const CFileDialogRequest& request) {
    return RunFileDialog(m_parent, request, true);
}

std::optional<std::string> CQtPrompts::AskOpenPath(const CFileDialogRequest& request) {
    return RunFileDialog(m_parent, request, false);
}

void CQtPrompts::BeginWaitCursor() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

void CQtPrompts::EndWaitCursor() {
    QApplication::restoreOverrideCursor();
}
