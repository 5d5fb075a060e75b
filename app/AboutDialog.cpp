/*
 * Builds the whole box once, in the constructor, as a grid of labels beside a picture with a
 * button row beneath. The widgets are children of the dialog, which deletes them. OK ends the
 * dialog, while the other button only emits HomepageRequested, so the caller has to connect that
 * signal for it to have any effect.
 */
#include "app/AboutDialog.h"

#include "app/CommandSpec.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

namespace mistrand {

AboutDialog::AboutDialog(const QIcon& icon, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QCoreApplication::translate("AboutDialog", "バージョン情報"));
    auto* layout = new QGridLayout(this);
    auto* picture = new QLabel(this);
    picture->setPixmap(icon.pixmap(32, 32));
    layout->addWidget(picture, 0, 0, 3, 1, Qt::AlignTop);
    layout->addWidget(new QLabel(QCoreApplication::translate(kWindowContext, kAppName), this), 0,
                      1);
    // The bit count comes from this build's pointer size: 8 bytes give 64, 4 bytes give 32.
    m_version = new QLabel(QCoreApplication::translate("AboutDialog", "Version %1 %2bit版")
                               .arg(QString::fromLatin1(kVersionText))
                               .arg(sizeof(void*) * 8),
                           this);
    m_version->setObjectName(QStringLiteral("version"));
    layout->addWidget(m_version, 1, 1);
    layout->addWidget(new QLabel(QString::fromUtf8("Copyright © Quillmoor"), this), 2, 1);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(QDialogButtonBox::Ok);
    ok->setDefault(true);
    // ActionRole keeps the button box from accepting or rejecting on this button.
    QPushButton* homepage = buttons->addButton(
        QCoreApplication::translate("AboutDialog", "ホームページ"), QDialogButtonBox::ActionRole);
    homepage->setObjectName(QStringLiteral("homepage"));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(homepage, &QPushButton::clicked, this, &AboutDialog::HomepageRequested);
    layout->addWidget(buttons, 3, 0, 1, 2);
}

QString AboutDialog::VersionLine() const {
    return m_version->text();
}

} // namespace mistrand
